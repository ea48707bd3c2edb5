// Widgets the rule and script editors share: the selectable table of the rule, script and update
// lists, text fields of a few lines that grow with their text, the outlined input of the dialogs'
// forms, drawn icons and a title bar.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/tools/editor_support.h"

namespace lumiqo::ui::tools {

// A table whose rows are drawn by the caller and whose selection follows the rule and script
// tables: a press without Ctrl or Meta clears the selection, Ctrl or Meta + click toggles a row,
// dragging with the primary button adds every row passed over; selected rows are filled with the
// primary colour, even rows with a light grey band, the row under the pointer is tinted.
class SelectionTable : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 30;

  // `selection` is drawn; `multiSelect` turns the click and drag rules on.
  SelectionTable(TableSelection* selection, bool multiSelect, QWidget* parent = nullptr);

  void setHeader(QWidget* header);
  // Makes `count` rows; `fill` lays out one row's cells.
  void setRows(int count, const std::function<void(int row, QWidget* rowWidget, QHBoxLayout* layout)>& fill);
  int rowCount() const { return static_cast<int>(rows_.size()); }
  QWidget* rowWidget(int row) const;
  // Where a row stands in this table's coordinates (empty for none).
  QRect rowRect(int row) const;
  // The row at a point of this table (-1 for none).
  int rowAt(QPoint inTable) const;
  // Redraws the rows' fills (after the selection changed).
  void refreshRows();
  // The selected fill's strength (the update list uses the full primary colour).
  void setSelectedAlpha(double alpha) { selectedAlpha_ = alpha; }

  // The press handling, for tests and scripted actions: the same as a real pointer.
  void pressRow(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

 Q_SIGNALS:
  void rowDoubleClicked(int row);
  void rowMenuRequested(int row, QPoint inTable);
  void tableMenuRequested(QPoint inTable);
  void selectionChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class SelectionRow;
  void watch(QWidget* widget);
  void press(int row, QPoint inTable, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void changedSelection(bool changed);

  TableSelection* selection_;
  bool multiSelect_;
  double selectedAlpha_ = 0.6;
  QVBoxLayout* layout_;
  QWidget* header_ = nullptr;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* rowsLayout_;
  std::vector<QPointer<QWidget>> rows_;
  bool held_ = false;
  int pressRow_ = -1;
  int dragRow_ = -1;
  bool dragged_ = false;
};

// A plain-text field of `minLines` to `maxLines` lines that grows with its text and scrolls past
// its largest height.
class LinesEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  LinesEdit(int minLines, int maxLines, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void fit();
  int minLines_;
  int maxLines_;
};

// The outlined box of a dialog's input (1 wide, radius 4; 2 wide in the primary colour with the
// focus; the error colour while its check fails).
class OutlinedField : public QWidget {
  Q_OBJECT

 public:
  explicit OutlinedField(QWidget* field, QWidget* parent = nullptr);
  QWidget* field() const { return field_; }
  void setError(bool error);
  bool hasError() const { return error_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* field_;
  bool error_ = false;
};

// A scroll area that shows what lies under it (a dialog's card) and asks for the whole size of
// its content, so that a dialog is as large as its content until the window bounds it.
class PlainScrollArea : public QScrollArea {
  Q_OBJECT

 public:
  explicit PlainScrollArea(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {80, 80}; }
};
QScrollArea* plainScrollArea(QWidget* parent);

// A row of a form: the label in a column of `labelWidth` and the field beside it.
QWidget* formRow(const QString& label, QWidget* field, int labelWidth, QWidget* parent = nullptr);

enum class EditorIcon { refresh, add, input, addCircle, remove, log, close, file };
QIcon editorIcon(EditorIcon kind, const QColor& color);

// A bar `height` high with `title` centred.
QWidget* titleBar(const QString& title, int height, QWidget* parent = nullptr);

// One line of plain text cut with an ellipsis where it does not fit.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override { return {10, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString full_;
};

// A text button with an icon (the tool bars' Add, Import and Log).
QToolButton* textButton(EditorIcon icon, const QString& text, const QString& english, QWidget* parent);

}  // namespace lumiqo::ui::tools
