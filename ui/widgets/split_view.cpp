#include "ui/widgets/split_view.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::component {

SplitGeometry SplitModel::layout(double width) const {
  const double content = width - kDivider;
  SplitGeometry geometry;
  geometry.left = std::max(0.0, ratio_ * content - 5);
  geometry.divider = kDivider;
  geometry.right = std::max(0.0, (1 - ratio_) * content);
  geometry.handle = ratio_ <= 0 || ratio_ >= 1;
  return geometry;
}

void SplitModel::drag(double dx, double width) {
  const double content = width - kDivider;
  if (content <= 0) return;
  ratio_ = std::clamp(ratio_ + dx / content, minRatio_, maxRatio_);
}

namespace {

class Divider : public QWidget {
 public:
  Divider(VerticalSplitView* view) : QWidget(view), view_(view) {
    setObjectName(QStringLiteral("splitDivider"));
    setCursor(Qt::SplitHCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeData& theme = currentTheme();
    const double cx = width() / 2.0;
    if (view_->model().layout(view_->width()).handle) {
      // The drag-handle mark, 16 × 16 in the middle.
      QColor color = theme.colorScheme.onSurfaceVariant;
      painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
      const double cy = height() / 2.0;
      for (double x : {cx - 2.5, cx + 2.5}) painter.drawLine(QPointF(x, cy - 6), QPointF(x, cy + 6));
      return;
    }
    painter.setPen(QPen(theme.colorScheme.outlineVariant, 1));
    painter.drawLine(QPointF(cx, 0), QPointF(cx, height()));
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    lastX_ = event->globalPosition().x();
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragging_) return;
    const double x = event->globalPosition().x();
    view_->dragBy(x - lastX_);
    lastX_ = x;
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

 private:
  VerticalSplitView* view_;
  double lastX_ = 0;
  bool dragging_ = false;
};

}  // namespace

VerticalSplitView::VerticalSplitView(QWidget* left, QWidget* right, double ratio, double minRatio, double maxRatio,
                                     QWidget* parent)
    : QWidget(parent), model_(ratio, minRatio, maxRatio), left_(left), right_(right) {
  if (left) left->setParent(this);
  if (right) right->setParent(this);
  divider_ = new Divider(this);
  place();
}

void VerticalSplitView::dragBy(double dx) {
  model_.drag(dx, width());
  place();
  divider_->update();
}

void VerticalSplitView::resizeEvent(QResizeEvent*) { place(); }

void VerticalSplitView::place() {
  const SplitGeometry g = model_.layout(width());
  const int h = height();
  const int leftWidth = static_cast<int>(std::lround(g.left));
  const int dividerX = leftWidth;
  const int rightX = dividerX + static_cast<int>(g.divider);
  if (left_) {
    left_->setGeometry(0, 0, leftWidth, h);
    left_->setVisible(leftWidth > 0);
  }
  divider_->setGeometry(dividerX, 0, static_cast<int>(g.divider), h);
  if (right_) {
    const int rightWidth = static_cast<int>(std::lround(g.right));
    right_->setGeometry(rightX, 0, rightWidth, h);
    right_->setVisible(rightWidth > 0);
  }
}

}  // namespace lumiqo::ui::component
