// The script window's rules: its own copy of the script store (the engine's, used on the engine
// loop) as a store window (store_window_model.h), every change the user makes, and the save that
// follows: 1.5 s
// after the first change of a burst the window writes script.json itself and then asks the main
// window to reload ("refreshScript"). A save still pending when the window closes runs at once.
// Also the script exchange file: Export writes it, Import reads it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "network/components/manager/script_manager.h"
#include "ui/tools/editor_model.h"
#include "ui/tools/store_window_model.h"
#include "ui/core/scheduler.h"
#include "ui/core/syntax_problem.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

// One row of the table.
struct ScriptRow {
  // The store's entry: its identity only, read and changed on the engine loop alone.
  std::shared_ptr<ScriptItem> object;
  // What the table shows (a copy taken on the engine loop).
  ScriptItem script;
};

// One script of an exchange file, read and checked.
struct ImportedScript {
  std::shared_ptr<ScriptItem> item;
  std::string text;
};

class ScriptModel : public StoreWindowModel {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSaveDelay{1500};
  // How long a save made at the window's close waits for the main window's answer.
  static constexpr std::chrono::milliseconds kCloseAnswerLimit{1000};
  static constexpr const char* kExchangeFileName = "corvala-scripts.json";

  ScriptModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, windows::WindowBus* bus = nullptr,
              Scheduler& scheduler = Scheduler::qt(), QObject* parent = nullptr);
  ~ScriptModel() override;

  // Loads this window's store: loaded(), or loadFailed() with the reason when script.json does
  // not load (nothing is ever written then).
  void load();
  const std::vector<ScriptRow>& rows() const { return rows_; }

  std::size_t rowCount() const override { return rows_.size(); }
  bool rowEnabled(int index) const override;
  void setEnabled(bool on) override;
  void setRowEnabled(int index, bool on) override;
  void enableStatus(bool flag) override;
  // Asks "Are you sure about this operation?" and deletes from the highest position down.
  void removeRows(std::vector<int> positions) override;
  // The row menu's Delete: at once.
  void removeRow(int index) override;
  void exportRows(std::vector<int> positions) override;
  void importFile() override;

  // The script's text for the editor (nothing when it cannot be read).
  void scriptText(int index, std::function<void(std::optional<QString> text)> done);
  // The editor's Save: a new script (no object) is added enabled at the end with a new file; an
  // existing one takes the name and URL and, when the text changed, its file is rewritten. `done`
  // gets false when the store refused it (the dialog stays open).
  void saveScript(std::shared_ptr<ScriptItem> object, QString name, QString url, QString text,
                  std::function<void(bool saved)> done);

  // Compiles the text in this window's script engine without running it: its first syntax error,
  // or nothing.
  void checkSyntax(const QString& text, std::function<void(std::optional<SyntaxProblem>)> answer);

  // Schedules the save of script.json and the "refreshScript" message.
  void refreshScript();
  bool savePending() const { return save_.pending(); }
  // Runs a pending save now and waits up to `answerLimit` for the main window's answer (the
  // window closes).
  void saveNow(std::chrono::milliseconds answerLimit = kCloseAnswerLimit);
  // Takes the store's rows again.
  void reloadRows();

  // Reads an exchange file's JSON (a list of scripts, or one): the scripts up to the first that
  // cannot be read, and that one's failure (if any).
  static std::vector<ImportedScript> readExchange(const Json& file, std::optional<std::string>& failure);

 Q_SIGNALS:
  // A save wrote script.json (true) or failed (false).
  void saved(bool ok);

 private:
  void save(bool atClose, std::chrono::milliseconds answerLimit);
  void addImported(std::shared_ptr<std::vector<ImportedScript>> scripts, std::optional<std::string> failure);

  std::vector<ScriptRow> rows_;
  DebouncedSave save_;
};

}  // namespace lumiqo::ui::tools
