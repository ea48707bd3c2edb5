// The script editor: the dialog of the script window in which one script's name, address pattern
// and JavaScript text are created or changed. A new script starts from the template that shows
// the script interface. Save changes the window's store and schedules the window's save; Cancel
// changes nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>

#include "ui/widgets/code_editor.h"
#include "ui/widgets/dialogs.h"
#include "ui/tools/script_model.h"

class QLabel;
class QLineEdit;

namespace lumiqo::ui::tools {

class OutlinedField;

// The editor's rules, apart from its widgets.
class ScriptEditModel {
 public:
  // The text a new script starts with (26 lines, no line feed after the last), its comments in
  // the active language.
  static const QString& scriptTemplate();

  // `script` is the row being edited (nothing for a new script), `text` its text (nothing: the
  // template).
  ScriptEditModel(ScriptModel& window, std::optional<ScriptRow> script, std::optional<QString> text);

  bool isNew() const { return !script_; }
  QString name;
  QString url;
  const QString& text() const { return text_; }
  // Both fields hold text (blanks count).
  bool check() const { return !name.isEmpty() && !url.isEmpty(); }
  // Adds or updates the script with `code`; `done` gets false when the store refused it.
  void save(const QString& code, std::function<void(bool saved)> done);
  // "launchUrl" of the script help page to window 0, not awaited.
  void openGuide();
  // The code editor's check, on the window store's script engine.
  void checkSyntax(const QString& code, std::function<void(std::optional<widgets::CodeEditor::SyntaxProblem>)> answer) {
    window_.checkSyntax(code, std::move(answer));
  }
  ScriptModel& window() const { return window_; }

 private:
  ScriptModel& window_;
  std::optional<ScriptRow> script_;
  QString text_;
};

class ScriptEdit : public widgets::DialogCard {
  Q_OBJECT

 public:
  static constexpr int kEditorWidth = 850;
  static constexpr int kEditorHeight = 380;
  static constexpr int kEditorMinimumWidth = 360;
  static constexpr int kGutterWidth = 80;

  // Opens the editor over `context` (a click outside does not close it); `done` gets true after
  // a save, false otherwise.
  static QPointer<widgets::ModalDialog> show(QWidget* context, ScriptModel& window, std::optional<ScriptRow> script,
                                             std::optional<QString> text, std::function<void(bool saved)> done);

  ScriptEdit(ScriptModel& window, std::optional<ScriptRow> script, std::optional<QString> text);
  // Wide enough for the code editor at its full width where the window has room.
  QSize sizeHint() const override;

  ScriptEditModel& state() { return state_; }
  widgets::CodeEditor* editor() const { return editor_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* urlField() const { return url_; }
  // Why the last Save was refused (the script does not compile); hidden when nothing is wrong.
  QLabel* syntaxErrorLabel() const { return syntaxError_; }
  // Checks that the script compiles, then saves it; a script that does not compile is refused
  // with the engine's message in the dialog and its line marked in the editor.
  void save();

 Q_SIGNALS:
  void saved();

 private:
  ScriptEditModel state_;
  QLineEdit* name_;
  QLineEdit* url_;
  OutlinedField* nameBox_;
  OutlinedField* urlBox_;
  widgets::CodeEditor* editor_;
  QLabel* syntaxError_;
  bool saving_ = false;
};

}  // namespace lumiqo::ui::tools
