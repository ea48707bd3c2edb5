#include "ui/widgets/split_view.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::widgets::component {

using namespace theme;

SplitModel::SplitModel(double ratio, double minRatio, double maxRatio, double leftInset)
    : ratio_(std::clamp(ratio, minRatio, maxRatio)), minRatio_(minRatio), maxRatio_(maxRatio), leftInset_(leftInset) {}

SplitGeometry SplitModel::layout(double width) const {
  const double content = std::max(0.0, width - kDivider);
  SplitGeometry geometry;
  geometry.left = std::max(0.0, ratio_ * content - leftInset_);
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
  Divider(SplitView* view) : QWidget(view), view_(view) {
    setObjectName(QStringLiteral("splitDivider"));
    setCursor(Qt::SplitHCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (view_->options().look != DividerLook::line) return;  // the mark label draws itself
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeData& theme = currentTheme();
    const double cx = width() / 2.0;
    if (view_->showsHandle()) {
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
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    view_->endDrag();
  }

 private:
  SplitView* view_;
  double lastX_ = 0;
  bool dragging_ = false;
};

}  // namespace

SplitView::SplitView(QWidget* left, QWidget* right, double ratio, double minRatio, double maxRatio, QWidget* parent)
    : SplitView(left, right, SplitOptions{.ratio = ratio, .minRatio = minRatio, .maxRatio = maxRatio}, parent) {}

SplitView::SplitView(QWidget* left, QWidget* right, SplitOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      model_(options_.ratio, options_.minRatio, options_.maxRatio, options_.leftInset),
      left_(left),
      right_(right) {
  if (left) left->setParent(this);
  if (right) right->setParent(this);
  divider_ = new Divider(this);
  if (options_.look == DividerLook::bars) {
    auto* column = new QVBoxLayout(divider_);
    column->setContentsMargins(0, 0, 0, 0);
    mark_ = new QLabel(divider_);
    mark_->setObjectName(QStringLiteral("dividerMark"));
    mark_->setAlignment(Qt::AlignCenter);
    mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(mark_);
    refreshMark();
  }
  place();
}

void SplitView::dragBy(double dx) {
  model_.drag(dx, width());
  place();
  refreshMark();
  divider_->update();
}

void SplitView::endDrag() {
  if (options_.onDragEnd) options_.onDragEnd(model_.ratio());
}

// The bars look: "||" while both panes are open, the handle icon when one is collapsed.
void SplitView::refreshMark() {
  if (!mark_) return;
  const QColor color = currentTheme().colorScheme.onSurfaceVariant;
  if (showsHandle() && options_.handleIcon) {
    mark_->setText(QString());
    mark_->setPixmap(options_.handleIcon(color));
  } else {
    mark_->setPixmap(QPixmap());
    mark_->setText(QStringLiteral("||"));
    mark_->setStyleSheet(QStringLiteral("color:%1;font-size:10px;").arg(color.name()));
  }
}

void SplitView::resizeEvent(QResizeEvent*) {
  place();
  refreshMark();
}

void SplitView::place() {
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
    // The right pane ends where left + divider + right end, so rounding leaves no gap or overlap.
    const int rightWidth = std::max(0, static_cast<int>(std::lround(g.left + g.divider + g.right)) - rightX);
    right_->setGeometry(rightX, 0, rightWidth, h);
    right_->setVisible(rightWidth > 0);
  }
}

}  // namespace lumiqo::ui::widgets::component
