// The tool windows' two panes side by side with a draggable divider (the request editor's). Not
// the capture view's split pane, which is a class of its own.
#pragma once

#include <QPointer>
#include <QWidget>

namespace lumiqo::ui::component {

// Where the panes go for an available width W: content C = W − 10; left ratio × C − 5 (never
// below 0), the divider 10, right (1 − ratio) × C.
struct SplitGeometry {
  double left = 0;
  double divider = 10;
  double right = 0;
  // The divider shows a drag handle instead of its line at either end.
  bool handle = false;
};

class SplitModel {
 public:
  static constexpr double kDivider = 10;
  SplitModel(double ratio, double minRatio = 0, double maxRatio = 1)
      : ratio_(ratio), minRatio_(minRatio), maxRatio_(maxRatio) {}
  double ratio() const { return ratio_; }
  SplitGeometry layout(double width) const;
  // A drag of `dx` on the divider: the ratio grows by dx / C, held within [minRatio, maxRatio].
  void drag(double dx, double width);

 private:
  double ratio_, minRatio_, maxRatio_;
};

class VerticalSplitView : public QWidget {
  Q_OBJECT

 public:
  VerticalSplitView(QWidget* left, QWidget* right, double ratio = 0.53, double minRatio = 0, double maxRatio = 1,
                    QWidget* parent = nullptr);
  const SplitModel& model() const { return model_; }
  QWidget* divider() const { return divider_; }
  QWidget* leftPane() const { return left_; }
  QWidget* rightPane() const { return right_; }
  // The divider's drag, as the mouse gives it (tests drive it directly too).
  void dragBy(double dx);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  SplitModel model_;
  QPointer<QWidget> left_, right_;
  QWidget* divider_;
};

}  // namespace lumiqo::ui::component
