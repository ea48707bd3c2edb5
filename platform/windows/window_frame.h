// The top-level window's frame: the monitor's scaling and the user's light or dark choice.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace lumiqo::platform::win {

// The DPI of the monitor nearest to `point` (96 at 100 %). Uses the per-monitor value where the
// system has it (Windows 8.1 and later), else the desktop's.
unsigned monitorDpiNearest(POINT point);

// The user's AppsUseLightTheme value, under HKCU in the key
// Software\Microsoft\Windows\CurrentVersion\Themes\Personalize; nothing when it cannot be read.
std::optional<std::uint32_t> readAppsUseLightTheme();

// Sets the window's immersive dark-mode attribute; false when the system refuses it.
bool setDarkFrame(HWND window, bool dark);

}  // namespace lumiqo::platform::win
