// The plain part of what the rule and script windows share: the questions they ask the user
// (confirmations, file choices, toasts) behind one interface that the widgets or a test give, the
// window calls they send (each journaled as {"kind":"sent","method","argument"}), the ordered row
// selection of their tables, and their help pages. The widget form of the questions is in
// editor_support.h.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "l10n/app_localizations.h"
#include "ui/windows/window_bus.h"

namespace lumiqo::ui::tools {

// The questions of a screen. The widget form shows the shared dialogs over a widget.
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

// Sends a window call over `bus` and journals it as "sent"; `done` gets the failure (if any) and
// the answer. Without a bus the call fails at once.
void sendWindowCall(windows::WindowBus* bus, int target, const std::string& method, Json argument,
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
