// The JavaScript page (start object {"name": "JavaScript"}): a scratch pad whose code runs in a
// realm of the window's script engine that keeps its globals from run to run; the console's
// lines show below the editor, failures in red.
#pragma once

#include <memory>

#include <QPointer>
#include <QTextEdit>

#include "ui/widgets/code_editor.h"
#include "ui/toolbox/javascript_model.h"
#include "ui/toolbox/javascript_runtime.h"
#include "ui/toolbox/toolbox_page.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::toolbox {

class JavaScriptPage final : public ToolboxPage {
 public:
  static constexpr int kCopyToastMs = 3000;

  // Runs on `engine`; without one, on an engine of its own, started when the page first needs it.
  explicit JavaScriptPage(const windows::ToolContext& tools, EngineHandle* engine = nullptr);
  ~JavaScriptPage() override;

  std::string name() const override { return "JavaScript"; }
  JavaScriptModel& state() { return state_; }
  // The page's runtime, opened at the first use.
  JavaScriptRuntime& runtime();
  widgets::CodeEditor* editor() const { return editor_.data(); }

  // The number of runs that have ended (with or without a failure).
  int finishedRuns() const { return finishedRuns_; }

  // The page's buttons, as a user presses them.
  void run();
  void chooseFile();
  void copy();

 protected:
  QWidget* buildPage(QWidget* parent) override;

 private:
  void consoleLog(const nlohmann::ordered_json& call);
  void appendLine(const OutputLine& line);
  void showLines();

  JavaScriptModel state_;
  EngineHandle* engine_;
  std::unique_ptr<EngineHandle> ownEngine_;
  std::unique_ptr<JavaScriptRuntime> runtime_;
  QPointer<widgets::CodeEditor> editor_;
  QPointer<QTextEdit> output_;
  int finishedRuns_ = 0;
};

}  // namespace lumiqo::ui::toolbox
