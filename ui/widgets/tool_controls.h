// Small controls that several tool-window screens share: the selection menu of read-only text
// views, the placement of the rule and script lists' pop-up menus, the wrapper that keeps a tab
// page alive, the decoration of input fields and the common button style.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QIcon>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

namespace lumiqo::ui {
class Clipboard;
}  // namespace lumiqo::ui

namespace lumiqo::ui::widgets {

class LargeTextView;

namespace utils {

// The selection menu of a read-only text view, in this order: Copy (the platform's entry and
// label: copies the selection, toasts "已复制到剪贴板" / "Copied to clipboard", collapses the
// selection), "复制值" / "Copy Value" (collapses the selection, copies the whole text, toasts) and
// Select all (the platform's). The menu belongs to the view; the caller shows it. The copies go
// to `clipboard`, which outlives the view.
QMenu* contextMenu(QPlainTextEdit* view, Clipboard& clipboard);
QMenu* contextMenu(QTextEdit* view, Clipboard& clipboard);
QMenu* contextMenu(LargeTextView* view, Clipboard& clipboard);
// Makes the view open that menu where the platform opens text menus (at the pointer).
void useContextMenu(QPlainTextEdit* view, Clipboard& clipboard);
void useContextMenu(QTextEdit* view, Clipboard& clipboard);
// Collapses the selection to the start of the text (offset 0).
void unSelect(QPlainTextEdit* view);
void unSelect(QTextEdit* view);

struct MenuEntry {
  QString label;
  QVariant value;
  bool enabled = true;
  bool divider = false;  // a dividing line instead of an entry
  static MenuEntry line() { return MenuEntry{{}, {}, true, true}; }
};
// The top-left corner of a pop-up menu of `menu` size for a press at `position` (window
// coordinates): at the pointer, or, with the pressed row's rectangle `row`, at the pointer's x
// just below that row (above it when there is no room below), so the row stays in view; moved as
// needed to lie inside a window of `window` size.
QPoint contextMenuOrigin(QPoint position, QSize menu, QSize window, QRect row = {});
// Opens a pop-up menu of `entries` for a press at `position` (in `context`'s coordinates) there;
// `chosen` gets the chosen entry's value when the menu closes, or nothing when it was dismissed.
// `row` (in `context`'s coordinates) is the row the menu is about, which the menu leaves visible.
QMenu* showContextMenu(QWidget* context, QPoint position, std::vector<MenuEntry> entries,
                       std::function<void(std::optional<QVariant> value)> chosen, QRect row = {});

}  // namespace utils

// Shows its child and keeps it, with its state, while its tab or list slot is out of view (as
// every widget does here; the flag says what its users want).
class KeepAliveWrapper : public QWidget {
  Q_OBJECT

 public:
  KeepAliveWrapper(QWidget* child, bool keepAlive = true, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  bool keepAlive() const { return keepAlive_; }

 private:
  QPointer<QWidget> child_;
  bool keepAlive_;
};

namespace text_field {

// An input field in an outlined box in the theme's primary colour (0.8 wide when the field is
// disabled, 1.3 when enabled, 2 when it has the focus) with the label always floating on the top
// edge, the hint as the field's placeholder in grey at 15 px and an optional icon at the end.
class DecoratedField : public QWidget {
  Q_OBJECT

 public:
  DecoratedField(QWidget* field, const QString& hintText, const QString& label, QWidget* suffixIcon,
                 QWidget* parent = nullptr);
  QWidget* field() const { return field_; }
  QString label() const { return label_; }
  // The width of the outline now.
  double borderWidth() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* field_;
  QString label_;
};

// Wraps `field` (a QLineEdit, QPlainTextEdit or QTextEdit) in the decoration.
DecoratedField* decoration(QWidget* field, const QString& hintText = {}, const QString& label = {},
                           QWidget* suffixIcon = nullptr);

}  // namespace text_field

namespace Buttons {
// Padding 15 left and right and 8 top and bottom, corners of radius 8; a button without a role
// gets the theme's outlined look with it.
QString buttonStyle(const QWidget* button = nullptr);
void applyButtonStyle(QWidget* button);
}  // namespace Buttons

}  // namespace lumiqo::ui::widgets
