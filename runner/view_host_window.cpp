#include "runner/view_host_window.h"

#include <iostream>
#include <utility>

#include "runner/native_plugins.h"

namespace lumiqo::runner {

namespace {
ViewHostWindow* currentWindow = nullptr;
}  // namespace

ViewHostWindow::ViewHostWindow(AppLibrary project) : project_(std::move(project)) {
  if (currentWindow == nullptr) currentWindow = this;
}

ViewHostWindow::~ViewHostWindow() {
  app_ = {};
  Teardown();
  if (currentWindow == this) currentWindow = nullptr;
}

ViewHostWindow* ViewHostWindow::current() { return currentWindow; }

bool ViewHostWindow::Adopt(HWND window, AppCalls calls) {
  // CreateScaled first lets go of any window held before, and what came with it.
  if (!CreateScaled(window, kTitle, kOrigin, kSize)) return false;
  app_ = calls;
  SetQuitWhenClosed(true);
  return true;
}

void ViewHostWindow::OnFirstFrame() {
  HWND window = GetHandle();
  if (window != nullptr && !::IsWindowVisible(window)) ShowNormal();
}

bool ViewHostWindow::OnCreated() {
  if (!Win32Window::OnCreated()) return false;
  // Only the main window's engine gets the native plug-ins; tool windows never come here.
  RegisterNativePlugins(nativePlugins(), std::cerr);
  return true;
}

void ViewHostWindow::OnDestroyed() { app_ = {}; }

LRESULT ViewHostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_FONTCHANGE && app_.reloadFonts != nullptr) app_.reloadFonts(app_.context);
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace lumiqo::runner

// ---- the app's hand-over ----

extern "C" __declspec(dllexport) int LumiqoHostMainWindow(void* window, LumiqoReloadFonts reloadFonts, void* context) {
  lumiqo::runner::ViewHostWindow* host = lumiqo::runner::ViewHostWindow::current();
  if (host == nullptr || host->GetHandle() != nullptr) return 0;
  return host->Adopt(static_cast<HWND>(window), {reloadFonts, context}) ? 1 : 0;
}

extern "C" __declspec(dllexport) void LumiqoHostFirstFrame(void) {
  if (lumiqo::runner::ViewHostWindow* host = lumiqo::runner::ViewHostWindow::current()) host->OnFirstFrame();
}
