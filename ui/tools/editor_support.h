// What the rule and script windows share above their models (editor_model.h holds the rest): the
// questions asked with the shared dialogs over a widget, and the scripted answers and button
// presses of the test actions.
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

#include "l10n/app_localizations.h"
#include "ui/tools/editor_model.h"

namespace lumiqo::ui::widgets {
class FileDialogs;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

// Over the window's file dialogs.
class WidgetPrompts final : public EditorPrompts {
 public:
  WidgetPrompts(QWidget* context, widgets::FileDialogs& dialogs) : context_(context), dialogs_(dialogs) {}
  void setContext(QWidget* context) { context_ = context; }
  widgets::FileDialogs& dialogs() const { return dialogs_; }
  void confirm(const QString& content, std::function<void(bool)> answer) override;
  std::optional<std::filesystem::path> openFile(const QStringList& extensions) override;
  std::optional<std::filesystem::path> saveFile(const QString& proposedName) override;
  void toast(const QString& text, bool top = false) override;
  void toastFailure(const QString& text) override;

 private:
  QPointer<QWidget> context_;
  widgets::FileDialogs& dialogs_;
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
// Gives the keyboard focus to the visible field of that object name in the dialog opened last
// over `window`, else in the window, and makes its window the active one (keys from outside
// then reach it). Fails with std::runtime_error when there is none.
void focusField(QWidget* window, const QString& objectName);
}  // namespace editor_actions

// Marks a button with its English label, for the "press" action.
void setEnglishLabel(QWidget* button, const QString& english);
// The English of a text pair (the label the test actions know a control by).
QString englishOf(const l10n::Text& text);

}  // namespace lumiqo::ui::tools
