// The objects of a tool window's process that its screen reaches, owned by the ToolWindow and
// handed by reference to the screen it makes (and by the screen to the parts it builds).
#pragma once

#include <cstddef>
#include <memory>

namespace lumiqo::ui::widgets {
class FileDialogs;
class GlobalKeyboard;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class EngineHandle;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::windows {

class WindowBus;

// The engine a tool window edits its rule and script stores on and sends its requests from: made
// (one loop, the user's folders) and started when a screen first asks, then shared; it lives
// while someone holds it. Given one, that one is lent out instead (never owned).
class ToolEngine {
 public:
  explicit ToolEngine(EngineHandle* existing = nullptr) : existing_(existing) {}
  std::shared_ptr<EngineHandle> get();

 private:
  EngineHandle* existing_;
  std::weak_ptr<EngineHandle> made_;
};

struct ToolContext {
  WindowBus& bus;                     // this window's window messages
  widgets::GlobalKeyboard& keyboard;  // the window's key handlers
  widgets::FileDialogs& dialogs;      // the file dialogs
  ToolEngine& engine;                 // the stores' engine, made at the first use
  Seams& seams;                       // the way outside: clipboard, launcher, folders, version
  // The most of a response the request editor receives and of a body the body viewer shows, in
  // bytes (the setting "bodyLimit").
  std::size_t bodyLimit = std::size_t{64} << 20;
};

}  // namespace lumiqo::ui::windows
