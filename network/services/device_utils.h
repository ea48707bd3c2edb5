// The device id that the application reports for this machine.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace lumiqo::DeviceUtils {

// This machine's id for the application (see platform::deviceId); nothing when there is none.
asio::awaitable<std::optional<std::string>> desktopDeviceId();

// Where deviceId() asks. A tool window plugs in its call to the main window; the main window
// leaves it unset, so that it answers desktopDeviceId() itself.
using DeviceIdSource = std::function<asio::awaitable<std::optional<std::string>>()>;
// Replaces the source; an empty function restores desktopDeviceId(). Callable from any thread.
void setDeviceIdSource(DeviceIdSource source);

// The id the main window answers: the source's answer, or desktopDeviceId() without a source.
asio::awaitable<std::optional<std::string>> deviceId();

}  // namespace lumiqo::DeviceUtils
