// The device id that the application reports for this machine.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace lumiqo::DeviceUtils {

// This machine's id for the application (see platform::deviceId); nothing when there is none.
asio::awaitable<std::optional<std::string>> desktopDeviceId();

// The id that the main window answers; until windows exchange messages, desktopDeviceId.
asio::awaitable<std::optional<std::string>> deviceId();

}  // namespace lumiqo::DeviceUtils
