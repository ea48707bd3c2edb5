// The program's main window: the app's main window with the program's glue, holding the project
// the app was started from and what the app hands over with its window.
#pragma once

#include "runner/app_host.h"
#include "runner/app_library.h"
#include "runner/win32_window.h"

namespace lumiqo::runner {

class ViewHostWindow : public Win32Window {
 public:
  // The logical start-up rectangle and title of the main window.
  static constexpr LogicalPoint kOrigin{10, 10};
  static constexpr LogicalSize kSize{980, 680};
  static constexpr const wchar_t* kTitle = L"Lumiqo";

  // What the app hands over with its window.
  struct AppCalls {
    LumiqoReloadFonts reloadFonts = nullptr;
    void* context = nullptr;
  };

  explicit ViewHostWindow(AppLibrary project);
  ~ViewHostWindow() override;

  // The one object of the process that the app's hand-over reaches (nullptr outside the program's
  // run of the app).
  static ViewHostWindow* current();

  // Takes the app's main window, placed and watched as Win32Window::CreateScaled says, and turns
  // on the quit message at its destruction. False when the window could not be taken.
  bool Adopt(HWND window, AppCalls calls);
  // The app's first frame: the window shows in its normal state unless it is visible already.
  void OnFirstFrame();

  const AppLibrary& project() const { return project_; }

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool OnCreated() override;
  void OnDestroyed() override;

 private:
  AppLibrary project_;
  // Set from the hand-over until the window is destroyed.
  AppCalls app_;
};

}  // namespace lumiqo::runner
