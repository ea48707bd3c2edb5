// What the rule and script windows share: the questions they ask the user (confirmations, file
// dialogs, toasts) behind one interface that tests replace, the window calls they send (each
// journaled as {"kind":"sent","method","argument"}), and the ordered row selection of their
// tables.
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
#include "ui/windows/window_bus.h"

namespace lumiqo::ui {
class EngineHandle;
class FileDialogs;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

// The questions of a screen. The widget form shows the shared dialogs over `context`.
class EditorPrompts {
 public:
  virtual ~EditorPrompts() = default;
  // A Cancel/Confirm dialog with the default title and `content`; `answer` gets true for Confirm
  // and false for Cancel or a click outside.
  virtual void confirm(const QString& content, std::function<void(bool)> answer) = 0;
  virtual std::optional<std::filesystem::path> openFile(const QStringList& extensions) = 0;
  virtual std::optional<std::filesystem::path> saveFile(const QString& proposedName) = 0;
  // A short notice at the bottom of the window (or at its top).
  virtual void toast(const QString& text, bool top = false) = 0;
  // A failure the user has to read: a notice that stays longer.
  virtual void toastFailure(const QString& text) { toast(text); }
};

// Why an imported file is not read, in the user's words: "<kind>: the JSON is invalid at line N"
// for a text that does not decode, "<kind>: the file cannot be read" without a text.
QString unreadableFileText(const l10n::Text& kind, const std::optional<std::string>& text, const std::exception& e);

// Over the window's file dialogs.
class WidgetPrompts final : public EditorPrompts {
 public:
  WidgetPrompts(QWidget* context, FileDialogs& dialogs) : context_(context), dialogs_(dialogs) {}
  void setContext(QWidget* context) { context_ = context; }
  FileDialogs& dialogs() const { return dialogs_; }
  void confirm(const QString& content, std::function<void(bool)> answer) override;
  std::optional<std::filesystem::path> openFile(const QStringList& extensions) override;
  std::optional<std::filesystem::path> saveFile(const QString& proposedName) override;
  void toast(const QString& text, bool top = false) override;
  void toastFailure(const QString& text) override;

 private:
  QPointer<QWidget> context_;
  FileDialogs& dialogs_;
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

// Sends a window call over `bus` and journals it as "sent"; `done` gets the failure (if any) and
// the answer. Without a bus the call fails at once.
void sendWindowCall(WindowBus* bus, int target, const std::string& method, Json argument,
                    std::function<void(std::exception_ptr, Json)> done = {});

// The selected rows of a table, in the order they were selected.
class TableSelection {
 public:
  const std::vector<int>& rows() const { return rows_; }
  bool contains(int row) const;
  bool empty() const { return rows_.empty(); }
  std::size_t size() const { return rows_.size(); }
  // True when the selection changed.
  bool add(int row);
  bool remove(int row);
  bool toggle(int row);
  bool clear();

 private:
  std::vector<int> rows_;
};

// The help pages the "Use Guide" links open.
namespace guide_pages {
QString rewriteGuide();
QString scriptGuide();
}  // namespace guide_pages

}  // namespace lumiqo::ui::tools
