// Two panes side by side with a draggable divider 10 pixels wide between them: the tool windows'
// request and response panes, and the capture view's list and preview pane. What differs between
// the two screens (bounds of the ratio, the left pane's inset, the divider's look, who is told at
// the end of a drag) is given in `SplitOptions`.
#pragma once

#include <functional>

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace lumiqo::ui::widgets::component {

// Where the panes go for an available width W: content C = W − 10; left ratio × C − inset (never
// below 0), the divider 10, right (1 − ratio) × C.
struct SplitGeometry {
  double left = 0;
  double divider = 10;
  double right = 0;
  // The divider shows a drag handle instead of its line at either end.
  bool handle = false;
};

// How the divider looks while both panes are open: a thin line, or the text "||".
enum class DividerLook { line, bars };

struct SplitOptions {
  double ratio = 0.53;
  double minRatio = 0;
  double maxRatio = 1;
  // Taken off the left pane's width (the tool windows leave 5 pixels).
  double leftInset = 5;
  DividerLook look = DividerLook::line;
  // With the bars look: the drag-handle icon in the given colour.
  std::function<QPixmap(const QColor&)> handleIcon;
  // Told the ratio when a drag of the divider ends.
  std::function<void(double)> onDragEnd;
};

class SplitModel {
 public:
  static constexpr double kDivider = 10;
  SplitModel(double ratio, double minRatio = 0, double maxRatio = 1, double leftInset = 5);
  double ratio() const { return ratio_; }
  SplitGeometry layout(double width) const;
  // A drag of `dx` on the divider: the ratio grows by dx / C, held within [minRatio, maxRatio].
  void drag(double dx, double width);

 private:
  double ratio_, minRatio_, maxRatio_, leftInset_;
};

class SplitView : public QWidget {
  Q_OBJECT

 public:
  SplitView(QWidget* left, QWidget* right, double ratio = 0.53, double minRatio = 0, double maxRatio = 1,
            QWidget* parent = nullptr);
  SplitView(QWidget* left, QWidget* right, SplitOptions options, QWidget* parent = nullptr);
  const SplitModel& model() const { return model_; }
  double ratio() const { return model_.ratio(); }
  // The divider's look: its line or "||", or the drag handle at either end.
  bool showsHandle() const { return model_.layout(width()).handle; }
  const SplitOptions& options() const { return options_; }
  QWidget* divider() const { return divider_; }
  QWidget* leftPane() const { return left_; }
  QWidget* rightPane() const { return right_; }
  // The divider's drag, as the mouse gives it (tests drive it directly too); the end tells the owner.
  void dragBy(double dx);
  void endDrag();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void refreshMark();
  SplitOptions options_;
  SplitModel model_;
  QPointer<QWidget> left_, right_;
  QWidget* divider_;
  QLabel* mark_ = nullptr;
};

}  // namespace lumiqo::ui::widgets::component
