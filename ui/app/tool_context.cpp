#include "ui/app/tool_context.h"

#include "ui/engine/engine_handle.h"

namespace lumiqo::ui::windows {

std::shared_ptr<EngineHandle> ToolEngine::get() {
  if (existing_) return std::shared_ptr<EngineHandle>(std::shared_ptr<EngineHandle>(), existing_);
  if (auto held = made_.lock()) return held;
  EngineOptions options;
  options.loops = 1;  // this window carries no connections
  auto engine = std::make_shared<EngineHandle>(std::move(options));
  engine->start();
  made_ = engine;
  return engine;
}

}  // namespace lumiqo::ui::windows
