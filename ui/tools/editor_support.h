// What the rule and script windows share above their models (editor_model.h holds the rest): the
// questions asked with the shared dialogs over a widget, the scripted answers and button presses
// of the test actions, and the engine a tool window edits its stores on.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/tools/editor_model.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

class WidgetPrompts final : public EditorPrompts {
 public:
  explicit WidgetPrompts(QWidget* context) : context_(context) {}
  void setContext(QWidget* context) { context_ = context; }
  void confirm(const QString& content, std::function<void(bool)> answer) override;
  std::optional<std::filesystem::path> openFile(const QStringList& extensions) override;
  std::optional<std::filesystem::path> saveFile(const QString& proposedName) override;
  void toast(const QString& text, bool top = false) override;
  void toastFailure(const QString& text) override;

 private:
  QPointer<QWidget> context_;
};

namespace editor_actions {
// Answers the confirmation open over `window` (Confirm or Cancel), or, when none is open, the
// next one a screen asks.
void answerConfirmation(QWidget* window, bool accept);
// A pending answer for the next confirmation, taken once.
std::optional<bool> takeConfirmationAnswer();
// Presses the button with that English label in the dialog opened last over `window`, else in
// the window itself. Fails with std::runtime_error when there is none (or it is disabled).
void pressButton(QWidget* window, const QString& englishLabel);
}  // namespace editor_actions

// Marks a button with its English label, for the "press" action.
void setEnglishLabel(QWidget* button, const QString& english);

// The engine a tool window edits its rule and script stores on: the process's handle when there
// is one, else one made here (one loop, the user's folders) and started at once. It lives while
// someone holds it.
std::shared_ptr<EngineHandle> toolEngine();

}  // namespace lumiqo::ui::tools
