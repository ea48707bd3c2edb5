// The JavaScript page's runtime: one kept realm in the window's script engine, on the engine's
// control loop, with the console bound to the page and the md5 and File bridges. Texts run in
// it one after the other keep their globals. Console lines and each run's outcome come back on
// the UI thread in the order they happened.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include "platform/js/js_engine.h"
#include "ui/widgets/code_editor.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::toolbox {

class JavaScriptRuntime : public QObject {
  Q_OBJECT

 public:
  // How a run ended: nothing for success, else the engine's error text (with the place of a
  // syntax error).
  struct Outcome {
    std::optional<QString> error;
    std::optional<widgets::CodeEditor::SyntaxProblem> syntax;
  };

  // Opens the realm at once (the engine may still be starting).
  explicit JavaScriptRuntime(EngineHandle& engine, QObject* parent = nullptr);
  // Lets the realm go on the engine's loop, which stops its runs.
  ~JavaScriptRuntime() override;

  // Each console call of the realm's code ([level, arguments...]), on the UI thread.
  std::function<void(const nlohmann::ordered_json& call)> onConsoleLog;

  // Runs the text in the realm; `done` follows the run's console lines.
  void run(const QString& source, std::function<void(Outcome)> done);
  // Compiles the text without running it; `answer` gets its first syntax error or nothing.
  void checkSyntax(const QString& source,
                   std::function<void(std::optional<widgets::CodeEditor::SyntaxProblem>)> answer);
  // The engine's limits for the runs (tests shorten them).
  void setLimits(JsLimits limits);

 private:
  struct Slot;
  EngineHandle& engine_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace lumiqo::ui::toolbox
