#include "ui/shell/capture/capture_split_view.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/core/configuration.h"
#include "ui/shell/player/player_icons.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::shell {

std::function<void(double)> storePanelRatio(AppConfiguration& settings) {
  return [&settings](double ratio) {
    settings.setPanelRatio(std::round(ratio * 100) / 100);
    settings.flushConfig();
  };
}

VerticalSplitView::VerticalSplitView(QWidget* left, QWidget* right, double initialRatio,
                                     std::function<void(double)> onChange, QWidget* parent)
    : QWidget(parent),
      left_(left),
      right_(right),
      divider_(new QWidget(this)),
      mark_(new QLabel(divider_)),
      ratio_(std::clamp(initialRatio, 0.0, 1.0)),
      onChange_(std::move(onChange)) {
  left_->setParent(this);
  right_->setParent(this);
  divider_->setObjectName(QStringLiteral("splitDivider"));
  divider_->setCursor(Qt::SplitHCursor);
  divider_->installEventFilter(this);
  auto* layout = new QVBoxLayout(divider_);
  layout->setContentsMargins(0, 0, 0, 0);
  mark_->setObjectName(QStringLiteral("dividerMark"));
  mark_->setAlignment(Qt::AlignCenter);
  mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(mark_);
  refreshDivider();
}

void VerticalSplitView::refreshDivider() {
  const QColor color = currentTheme().colorScheme.onSurfaceVariant;
  if (showsHandle()) {
    mark_->setText(QString());
    mark_->setPixmap(playerPixmap(PlayerIcon::dragIndicator, color, 14));
  } else {
    mark_->setPixmap(QPixmap());
    mark_->setText(QStringLiteral("||"));
    mark_->setStyleSheet(QStringLiteral("color:%1;font-size:10px;").arg(color.name()));
  }
}

void VerticalSplitView::relayout() {
  // The panes share the width less the divider.
  const int available = std::max(0, width() - kDividerWidth);
  const int leftWidth = static_cast<int>(ratio_ * available);
  const int rightWidth = available - leftWidth;
  left_->setGeometry(0, 0, leftWidth, height());
  left_->setVisible(leftWidth > 0);
  divider_->setGeometry(leftWidth, 0, kDividerWidth, height());
  right_->setGeometry(leftWidth + kDividerWidth, 0, rightWidth, height());
  right_->setVisible(rightWidth > 0);
}

void VerticalSplitView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void VerticalSplitView::dragBy(double dx) {
  const double available = std::max(1, width() - kDividerWidth);
  ratio_ = std::clamp(ratio_ + dx / available, 0.0, 1.0);
  refreshDivider();
  relayout();
}

void VerticalSplitView::endDrag() {
  if (onChange_) onChange_(ratio_);
}

bool VerticalSplitView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != divider_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      dragging_ = true;
      lastX_ = mouse->globalPosition().x();
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragging_) break;
      auto* mouse = static_cast<QMouseEvent*>(event);
      const double x = mouse->globalPosition().x();
      dragBy(x - lastX_);
      lastX_ = x;
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!dragging_ || mouse->button() != Qt::LeftButton) break;
      dragging_ = false;
      endDrag();
      return true;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lumiqo::ui::shell
