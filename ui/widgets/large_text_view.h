// A read-only text view for texts of any size and shape (the body viewer's text, hex and JSON
// text views): it draws only the rows in view, from a TextRows layout (text_rows_model.h) made for
// its width; a big text is laid out again on a worker when the width changes, the old layout
// standing meanwhile, so the window never waits for it. Selection by mouse (drag, Shift+click)
// and keys (Ctrl+A), Ctrl+C and the shared selection menu (Copy, Copy Value, Select all) copy
// through the window's clipboard.
//
//   auto* view = new LargeTextView(clipboard, parent);
//   view->setRows([text](int columns) { return plainTextRows(text, columns); });
#pragma once

#include <functional>
#include <memory>

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTimer>

#include "ui/widgets/text_rows_model.h"

namespace lumiqo::ui {
class Clipboard;
}  // namespace lumiqo::ui

namespace lumiqo::ui::widgets {

class LargeTextView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Copies go to `clipboard`, which outlives the view.
  explicit LargeTextView(Clipboard& clipboard, QWidget* parent = nullptr);
  ~LargeTextView() override;

  // What to show: `make` lays the text out for a width in columns. For a `large` text it runs on
  // a worker (so it must only read what it holds) and the view stays empty until it is done.
  using RowsMaker = std::function<std::shared_ptr<const TextRows>(int columns)>;
  void setRows(RowsMaker make, bool large = false);
  // True while a layout is being made on a worker.
  bool laying() const { return laying_; }

  // The layout drawn now (nullptr before the first one is made).
  const std::shared_ptr<const TextRows>& rows() const { return rows_; }
  // The whole text (what Copy Value takes), and the selected part.
  QString wholeText() const;
  QString selectedText() const;
  bool hasSelection() const { return anchor_ != caret_; }
  void selectAll();
  void clearSelection();
  void select(qint64 anchor, qint64 caret);
  // The first row in view, and how many fit.
  qint64 firstVisibleRow() const;
  int visibleRows() const;
  // The columns one row holds at the current width.
  int columnsForWidth() const;
  qint64 positionAt(QPoint viewportPoint) const;

  // The height the view asks for: the window's height minus `windowMargin`, at least `minimum`.
  void followWindowHeight(int windowMargin, int minimum);

 Q_SIGNALS:
  // A layout for the current width was put in place.
  void laidOut();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Lays out for the current width: at once for a small text, on a worker for a large one.
  void relayout();
  void take(std::shared_ptr<const TextRows> rows);
  void updateScrollBars();
  int lineHeight() const;
  // The x of each character boundary of a row's text (the indentation included), from the left
  // margin.
  std::vector<double> advances(const RowContent& row) const;
  void dragScroll();
  void copySelection();

  Clipboard& clipboard_;
  RowsMaker make_;
  bool large_ = false;
  std::shared_ptr<const TextRows> rows_;
  std::shared_ptr<unsigned> generation_ = std::make_shared<unsigned>(0);
  int wantedColumns_ = 0;
  bool laying_ = false;
  qint64 anchor_ = 0;
  qint64 caret_ = 0;
  bool dragging_ = false;
  QPoint lastDrag_;
  QTimer dragTimer_;
  QTimer relayoutTimer_;
  int windowMargin_ = -1;
  int minimumHeight_ = 200;
  QPointer<QWidget> watchedWindow_;
};

}  // namespace lumiqo::ui::widgets
