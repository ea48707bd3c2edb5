#include "platform/windows/window_frame.h"

#include <dwmapi.h>

namespace lumiqo::platform::win {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers do not name.
constexpr DWORD kImmersiveDarkModeAttribute = 20;
// MDT_EFFECTIVE_DPI of GetDpiForMonitor.
constexpr int kEffectiveDpi = 0;
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
}  // namespace

unsigned monitorDpiNearest(POINT point) {
  HMONITOR monitor = ::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
  // Looked up by name at run time: Windows 7 and 8 have no per-monitor DPI.
  static const auto getDpiForMonitor = []() -> GetDpiForMonitorFunction {
    HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shcore == nullptr) return nullptr;
    return reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  if (getDpiForMonitor != nullptr && monitor != nullptr) {
    UINT dpiX = 0, dpiY = 0;
    if (SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &dpiX, &dpiY)) && dpiX != 0) return dpiX;
  }
  HDC screen = ::GetDC(nullptr);
  int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96u;
}

std::optional<std::uint32_t> readAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  LSTATUS status =
      ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool setDarkFrame(HWND window, bool dark) {
  BOOL flag = dark ? TRUE : FALSE;
  return SUCCEEDED(::DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &flag, sizeof(flag)));
}

}  // namespace lumiqo::platform::win
