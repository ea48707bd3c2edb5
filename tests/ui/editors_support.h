// Helpers of the rule and script editor tests: a real engine on throw-away folders, questions
// answered by the test, and a window 0 that records the calls reaching it.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/util/file_util.h"
#include "support/temp_dir.h"
#include "ui/windows/window_bus.h"
#include "ui/tools/editor_support.h"
#include "ui/engine/engine_handle.h"
#include "ui/ui_support.h"
#include "ui/tool_support.h"
#include "ui/window_support.h"

namespace editors_test {

using lumiqo::ui::Json;

class FakePrompts final : public lumiqo::ui::tools::EditorPrompts {
 public:
  void confirm(const QString& content, std::function<void(bool)> answer) override {
    asked.push_back(content.toStdString());
    answer(confirmAnswer);
  }
  std::optional<std::filesystem::path> openFile(const QStringList& extensions) override {
    openExtensions = extensions;
    return next(openPaths);
  }
  std::optional<std::filesystem::path> saveFile(const QString& proposedName) override {
    proposed = proposedName.toStdString();
    return next(savePaths);
  }
  void toast(const QString& text, bool top) override {
    toasts.push_back(text.toStdString());
    failures.push_back(false);
    lastTop = top;
  }
  void toastFailure(const QString& text) override {
    toast(text, false);
    failures.back() = true;
  }

  bool confirmAnswer = true;
  std::vector<std::string> asked;
  std::deque<std::filesystem::path> openPaths;
  std::deque<std::filesystem::path> savePaths;
  QStringList openExtensions;
  std::string proposed;
  std::vector<std::string> toasts;
  std::vector<bool> failures;  // per toast: shown as a failure
  bool lastTop = false;

 private:
  static std::optional<std::filesystem::path> next(std::deque<std::filesystem::path>& paths) {
    if (paths.empty()) return std::nullopt;
    auto path = paths.front();
    paths.pop_front();
    return path;
  }
};

// A tool window (id 3) beside window 0, with its own engine on throw-away folders.
class EditorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(settings());
    std::filesystem::create_directories(support());
    main->setMethodHandler(recorder.handler());
  }
  void TearDown() override { engine.reset(); }

  // Starts the engine (after the test has written the files it should load).
  void startEngine() {
    lumiqo::EngineOptions options;
    options.settingsDir = settings();
    options.supportDir = support();
    options.loops = 1;
    engine = std::make_unique<lumiqo::ui::EngineHandle>(options);
    bool started = false;
    QObject::connect(engine.get(), &lumiqo::ui::EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
  }

  template <typename F>
  auto onEngine(F job) {
    return engine->engine().post(std::move(job)).get();
  }

  std::filesystem::path settings() const { return dir / "settings"; }
  std::filesystem::path support() const { return dir / "support"; }

  // The calls window 0 got of `method`, in order.
  std::vector<Json> calls(const std::string& method) const {
    std::vector<Json> out;
    for (const auto& seen : recorder.seen) {
      if (seen.method == method) out.push_back(seen.argument);
    }
    return out;
  }
  bool waitCalls(const std::string& method, std::size_t count) {
    return ui_test::waitUntil([&] { return calls(method).size() >= count; });
  }

  static Json readJson(const std::filesystem::path& path) {
    return Json::parse(lumiqo::files::readText(path).value_or("null"));
  }

  TempDir dir;
  lumiqo::ui::windows::MemoryWindowHub hub;
  std::shared_ptr<lumiqo::ui::windows::MemoryWindowBus> main = hub.connect(0);
  std::shared_ptr<lumiqo::ui::windows::MemoryWindowBus> tool = hub.connect(3);
  // The tool window's keyboard and file dialogs, over its bus.
  ui_test::ToolObjects tools{tool.get()};
  ui_test::RecordingHandler recorder;
  FakePrompts prompts;
  std::unique_ptr<lumiqo::ui::EngineHandle> engine;
};

}  // namespace editors_test
