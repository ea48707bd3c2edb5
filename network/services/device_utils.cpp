#include "network/services/device_utils.h"

#include <mutex>

#include "platform/device_id.h"

namespace lumiqo::DeviceUtils {

namespace {
std::mutex sourceMutex;
DeviceIdSource& sourceSlot() {
  static DeviceIdSource source;
  return source;
}
DeviceIdSource currentSource() {
  std::lock_guard<std::mutex> lock(sourceMutex);
  return sourceSlot();
}
}  // namespace

asio::awaitable<std::optional<std::string>> desktopDeviceId() { co_return platform::deviceId(); }

void setDeviceIdSource(DeviceIdSource source) {
  std::lock_guard<std::mutex> lock(sourceMutex);
  sourceSlot() = std::move(source);
}

asio::awaitable<std::optional<std::string>> deviceId() {
  DeviceIdSource source = currentSource();
  if (source) {
    std::optional<std::string> answer = co_await source();
    co_return answer;
  }
  std::optional<std::string> own = co_await desktopDeviceId();
  co_return own;
}

}  // namespace lumiqo::DeviceUtils
