#include "runner/win32_window.h"

#include "platform/windows/window_frame.h"

namespace lumiqo::runner {

namespace {
// Window properties: the object that watches the window, and Qt's window procedure, kept apart so
// that a message arriving after the object let go still reaches Qt.
constexpr wchar_t kObjectProperty[] = L"LumiqoRunnerWindow";
constexpr wchar_t kToolkitProcProperty[] = L"LumiqoRunnerToolkitProc";
}  // namespace

Win32Window::~Win32Window() { Teardown(); }

bool Win32Window::CreateScaled(HWND window, const std::wstring& title, LogicalPoint origin, LogicalSize size) {
  Teardown();
  if (window == nullptr || !::IsWindow(window)) return false;
  const unsigned dpi = platform::win::monitorDpiNearest(POINT{origin.x, origin.y});
  const PixelRect rect = scaleToDpi(origin, size, dpi);
  if (!Subclass(window)) return false;
  windowHandle_ = window;
  ::SetWindowPos(window, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowTextW(window, title.c_str());
  ApplyThemeFromRegistry(window);
  return OnCreated();
}

bool Win32Window::ShowNormal() {
  if (windowHandle_ == nullptr) return false;
  ::ShowWindow(windowHandle_, SW_SHOWNORMAL);
  return true;
}

void Win32Window::Teardown() {
  OnDestroyed();
  ReleaseSubclass();
  windowHandle_ = nullptr;
}

RECT Win32Window::GetClientArea() const {
  RECT rect{};
  if (windowHandle_ != nullptr) ::GetClientRect(windowHandle_, &rect);
  return rect;
}

void Win32Window::ApplyThemeFromRegistry(HWND window) {
  if (window == nullptr) return;
  if (auto dark = darkFrameFor(platform::win::readAppsUseLightTheme())) platform::win::setDarkFrame(window, *dark);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY: {
      LRESULT result = CallToolkit(window, message, wparam, lparam);
      windowHandle_ = nullptr;
      Teardown();
      if (quitWhenClosed_) ::PostQuitMessage(0);
      return result;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED: ApplyThemeFromRegistry(windowHandle_); break;
    default: break;
  }
  return CallToolkit(window, message, wparam, lparam);
}

LRESULT Win32Window::CallToolkit(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  auto proc = reinterpret_cast<WNDPROC>(::GetPropW(window, kToolkitProcProperty));
  return proc != nullptr ? ::CallWindowProcW(proc, window, message, wparam, lparam)
                         : ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK Win32Window::StaticWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (auto* self = static_cast<Win32Window*>(::GetPropW(window, kObjectProperty))) {
    return self->HandleMessage(window, message, wparam, lparam);
  }
  auto proc = reinterpret_cast<WNDPROC>(::GetPropW(window, kToolkitProcProperty));
  if (message == WM_NCDESTROY) ::RemovePropW(window, kToolkitProcProperty);
  return proc != nullptr ? ::CallWindowProcW(proc, window, message, wparam, lparam)
                         : ::DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::Subclass(HWND window) {
  auto toolkit = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC));
  if (toolkit == nullptr) return false;
  if (!::SetPropW(window, kToolkitProcProperty, reinterpret_cast<HANDLE>(toolkit)) ||
      !::SetPropW(window, kObjectProperty, static_cast<HANDLE>(this))) {
    ::RemovePropW(window, kToolkitProcProperty);
    return false;
  }
  ::SetLastError(0);
  if (::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::StaticWndProc)) == 0 &&
      ::GetLastError() != 0) {
    ::RemovePropW(window, kObjectProperty);
    ::RemovePropW(window, kToolkitProcProperty);
    return false;
  }
  subclassed_ = window;
  toolkitProc_ = toolkit;
  return true;
}

void Win32Window::ReleaseSubclass() {
  if (subclassed_ == nullptr) return;
  HWND window = subclassed_;
  subclassed_ = nullptr;
  if (::IsWindow(window)) {
    ::RemovePropW(window, kObjectProperty);
    // Qt's procedure comes back unless someone replaced ours in the meantime; then ours stays in
    // their chain and passes every message on to Qt.
    auto current = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_WNDPROC));
    if (current == &Win32Window::StaticWndProc) {
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(toolkitProc_));
      ::RemovePropW(window, kToolkitProcProperty);
    }
  }
  toolkitProc_ = nullptr;
}

}  // namespace lumiqo::runner
