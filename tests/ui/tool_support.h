// A tool window's objects for one test: a keyboard and file dialogs of its own, the stores' engine
// (the test's, or one made at the first use), and the bus (the test's, or one on a hub of its
// own).
#pragma once

#include <memory>

#include "ui/core/seams.h"
#include "ui/engine/engine_handle.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/key_handlers.h"
#include "ui/app/tool_context.h"
#include "ui/windows/window_bus.h"

namespace ui_test {

struct ToolObjects {
  // `bus` null: a bus on the objects' own hub; `dialogs` null: Qt's dialogs.
  explicit ToolObjects(lumiqo::ui::windows::WindowBus* bus = nullptr,
                       std::unique_ptr<lumiqo::ui::widgets::FileDialogs> dialogs = nullptr,
                       lumiqo::ui::EngineHandle* engine = nullptr)
      : ownBus(bus ? nullptr : hub.connect()),
        bus(bus ? *bus : *ownBus),
        dialogs(dialogs ? std::move(dialogs) : std::make_unique<lumiqo::ui::widgets::FileDialogs>()),
        engine(engine) {}

  lumiqo::ui::windows::ToolContext context() {
    return lumiqo::ui::windows::ToolContext{bus, keyboard, *dialogs, engine, seams};
  }

  lumiqo::ui::windows::MemoryWindowHub hub;
  std::shared_ptr<lumiqo::ui::windows::MemoryWindowBus> ownBus;
  lumiqo::ui::windows::WindowBus& bus;
  lumiqo::ui::widgets::GlobalKeyboard keyboard;
  std::unique_ptr<lumiqo::ui::widgets::FileDialogs> dialogs;
  lumiqo::ui::windows::ToolEngine engine;
  lumiqo::ui::Seams seams;  // the window's own
};

}  // namespace ui_test
