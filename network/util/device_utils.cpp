#include "network/util/device_utils.h"

#include "platform/device_id.h"

namespace lumiqo::DeviceUtils {

asio::awaitable<std::optional<std::string>> desktopDeviceId() { co_return platform::deviceId(); }

asio::awaitable<std::optional<std::string>> deviceId() { co_return co_await desktopDeviceId(); }

}  // namespace lumiqo::DeviceUtils
