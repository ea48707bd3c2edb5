// The main window's native window as the program sees it. Qt makes, registers, sizes, focuses and
// paints the window; the program takes it once it exists, still hidden, and adds its start-up
// placement on the monitor's scale, the frame that follows the user's light or dark setting, and
// the quit message when the window is destroyed. It sees the window's messages through a subclass
// and hands every one on to Qt.
#pragma once

#include <windows.h>

#include <string>

#include "runner/glue.h"

namespace lumiqo::runner {

class Win32Window {
 public:
  Win32Window() = default;
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Takes `window` and places it, still hidden, at `origin` and `size` in logical pixels times the
  // DPI of the monitor nearest to the origin / 96; titles it, gives its frame the user's
  // brightness, then runs OnCreated. A window held before is let go first. False when `window` is
  // not a window or OnCreated fails.
  bool CreateScaled(HWND window, const std::wstring& title, LogicalPoint origin, LogicalSize size);
  // Shows the window in its normal state.
  bool ShowNormal();
  // Runs OnDestroyed and lets the window go: its messages go straight to Qt again. Qt owns the
  // window and destroys it itself.
  void Teardown();
  // When on, the window's destruction posts the quit message, which ends the thread's event loop.
  void SetQuitWhenClosed(bool quitWhenClosed) { quitWhenClosed_ = quitWhenClosed; }

  HWND GetHandle() const { return windowHandle_; }
  RECT GetClientArea() const;

  // Sets the frame dark or light from the user's AppsUseLightTheme; an unreadable value leaves it.
  static void ApplyThemeFromRegistry(HWND window);

 protected:
  // The base handling: the destroy and the colourisation change; everything goes on to Qt.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  virtual bool OnCreated() { return true; }
  virtual void OnDestroyed() {}

  // Hands a message on to Qt's window procedure.
  LRESULT CallToolkit(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

 private:
  static LRESULT CALLBACK StaticWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  bool Subclass(HWND window);
  void ReleaseSubclass();

  bool quitWhenClosed_ = false;
  HWND windowHandle_ = nullptr;
  // The window whose procedure this object replaced, and Qt's procedure.
  HWND subclassed_ = nullptr;
  WNDPROC toolkitProc_ = nullptr;
};

}  // namespace lumiqo::runner
