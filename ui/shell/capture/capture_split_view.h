// The capture view's split pane: the capture list on the left, the preview pane on the right, and
// between them a divider 10 pixels wide that the user drags. The ratio is the left pane's share of
// the width less the divider; dragging moves it by dx / (W − 10), kept within 0 … 1, and the
// owner is told the ratio only when the drag ends. The divider shows "||" while both panes are
// open and a drag handle when one of them is fully collapsed.
#pragma once

#include <functional>

#include <QWidget>

class QLabel;

namespace lumiqo::ui {
class AppConfiguration;
}

namespace lumiqo::ui::shell {

// The capture view's on-change callback: stores the ratio rounded to two decimals as the UI
// setting panelRatio and writes the settings file.
std::function<void(double)> storePanelRatio(AppConfiguration& settings);

class VerticalSplitView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDividerWidth = 10;

  VerticalSplitView(QWidget* left, QWidget* right, double initialRatio, std::function<void(double)> onChange,
                    QWidget* parent = nullptr);

  double ratio() const { return ratio_; }
  QWidget* divider() const { return divider_; }
  // The divider's look: "||", or the drag handle at 0 and 1.
  bool showsHandle() const { return ratio_ <= 0.0 || ratio_ >= 1.0; }

  // A drag of the divider: each move adds dx / (W − 10); the end tells the owner.
  void dragBy(double dx);
  void endDrag();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();
  void refreshDivider();

  QWidget* left_;
  QWidget* right_;
  QWidget* divider_;
  QLabel* mark_;
  double ratio_;
  std::function<void(double)> onChange_;
  bool dragging_ = false;
  double lastX_ = 0;
};

}  // namespace lumiqo::ui::shell
