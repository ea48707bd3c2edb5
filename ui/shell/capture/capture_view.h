// The capture view: the list of captured requests beside the preview pane, or an idle text while
// the list is empty.
//
// `CaptureViewState` lives with the home page's state (it survives the page's rebuilds): the
// capture list over the store and its Qt list model (capture_list_model.h), the rows' states and
// downloads (capture_row.h) and the preview pane's hooks. Only the rows on screen are painted; the
// rows reach the list by the list model's one path, and a repaint makes every row's state new.
// After each repaint the test journal gets
// {"kind":"rows","idle":…,"tip":…,"rows":[{"id","title","url"}]}.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include "ui/shell/capture/capture_row.h"
#include "ui/shell/capture/capture_list_model.h"
#include "ui/shell/player/player_services.h"

class QLabel;
class QStackedWidget;

namespace lumiqo::ui {
class AppConfiguration;
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class Previewer;

class CaptureViewState : public QObject {
  Q_OBJECT

 public:
  // `player` serves the preview pane's player and the rows' downloads.
  CaptureViewState(CaptureStore& store, EngineHandle& engine, AppConfiguration& settings, PlayerServices player,
                   Previewer& previewer, std::function<void(const QString&)> onCountTip,
                   std::function<bool()> serverRunning, Scheduler& scheduler = Scheduler::qt(),
                   QObject* parent = nullptr);
  ~CaptureViewState() override;

  CaptureList& model() { return model_; }
  CaptureRows& rows() { return rows_; }
  CaptureListModel& listModel() { return listModel_; }
  Previewer& previewer() { return previewer_; }
  AppConfiguration& settings() { return settings_; }
  const PlayerServices& player() const { return player_; }

  // The idle text while the view is empty ("Listening..." while the server runs, else
  // "No Start..."); empty while rows are shown.
  QString idleText() const;
  // A new filter (the view starts at its top).
  void search(SearchModel model);

 Q_SIGNALS:
  // The view was repainted; `toTop` after a new filter.
  void repainted(bool toTop);

 private:
  void repaint();
  void journalRows();

  class PreviewerAdapter;
  AppConfiguration& settings_;
  PlayerServices player_;
  Previewer& previewer_;
  std::function<bool()> serverRunning_;
  QString lastTip_;  // the count tip last sent
  CaptureList model_;
  CaptureRows rows_;
  CaptureListModel listModel_;
  std::unique_ptr<PreviewerAdapter> adapter_;
  bool toTop_ = false;
};

// Paints one row (CaptureRowDelegate's look) from its state.
class CaptureRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 56;
  static constexpr int kPicture = 40;

  CaptureRowDelegate(CaptureViewState& state, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The trailing button's place in a row.
  static QRect buttonRect(const QRect& row);
  // A picture that moves without a value was painted: the view keeps repainting.
  mutable bool animating = false;

 private:
  void paintPicture(QPainter& p, const QRect& box, const RowLook& look, const RequestPtr& request) const;
  CaptureViewState& state_;
  QElapsedTimer clock_;
};

// The list: a click hands the row to the pane, its trailing button downloads, stops or opens,
// a right click opens its menu. Up and Down, Home and End, Page Up and Page Down move the
// selection, and the row moved to is handed to the pane as a click would.
class CaptureListView : public QListView {
  Q_OBJECT

 public:
  CaptureListView(CaptureViewState& state, QWidget* parent = nullptr);
  // Shows the row's menu at `globalPos` (and tells the journal what it holds).
  void showMenu(int row, const QPoint& globalPos);
  // How many rows Page Up and Page Down move: a page less one, so a row stays in sight.
  int pageRows() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // The row the keys move from: the one they moved to last (its pane may still be answering),
  // else the selected one; -1 for none.
  int keyboardRow() const;
  void chooseRow(int row);
  CaptureViewState& state_;
  CaptureRowDelegate* delegate_;
  QPersistentModelIndex pressed_;
  QPersistentModelIndex keyRow_;  // the row a key or a click moved to last
  QTimer animation_;
};

// The capture view on screen: the idle text, or the list beside the preview pane. A view that
// starts idle draws its first frame with the idle text alone and builds the list and the pane
// right after it (or as soon as they are needed).
class CaptureView : public QWidget {
  Q_OBJECT

 public:
  CaptureView(CaptureViewState& state, QWidget* parent = nullptr);
  // The list, built first when it has not been yet.
  CaptureListView* list();
  bool showsIdle() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh(bool toTop);
  // The list beside the preview pane, the stack's second page.
  void buildSplit();
  void placeInTabOrder(QWidget* split);
  CaptureViewState& state_;
  QStackedWidget* pages_;
  QWidget* idle_;
  QLabel* idleText_;
  CaptureListView* list_ = nullptr;
};

// The menu's entries in the journal's form: {"kind":"menu","index":n,"entries":[labels]}.
void journalMenu(int row, const std::vector<MenuEntry>& entries);
// The state of a row for the journal: {"kind":"row","index",…}.
void journalRow(int row, CaptureRowState& state, RowPictures& pictures);

}  // namespace lumiqo::ui::shell
