#include "ui/widgets/controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>

#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::widgets {

using namespace theme;

// ---- busy indicator ----

LoadingIndicator::LoadingIndicator(QWidget* parent, int diameter)
    : QWidget(parent), diameter_(diameter), spin_(new QVariantAnimation(this)) {
  setFixedSize(diameter_, diameter_);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(1100);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  spin_->start();
}

void LoadingIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(2.0, diameter_ / 9.0);
  QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  QPen arc(currentTheme().colorScheme.primary, pen, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(arc);
  const double angle = spin_->currentValue().toDouble();
  painter.drawArc(box, static_cast<int>(-angle * 16), 270 * 16);
}

// ---- dot ----

Dot::Dot(QColor color, double diameter, QWidget* parent) : QWidget(parent), color_(color), diameter_(diameter) {
  int side = std::max(1, static_cast<int>(std::ceil(diameter_)));
  setFixedSize(side, side);
}

void Dot::setColor(QColor color) {
  color_ = color;
  update();
}

QSize Dot::sizeHint() const {
  int side = std::max(1, static_cast<int>(std::ceil(diameter_)));
  return {side, side};
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(QRectF(0, 0, diameter_, diameter_));
}

// ---- switch ----

SwitchButton::SwitchButton(std::shared_ptr<ValueWrap<bool>> holder, double scale, QWidget* parent)
    : QAbstractButton(parent),
      holder_(holder ? std::move(holder) : std::make_shared<ValueWrap<bool>>()),
      scale_(scale) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(sizeHint());
}

QSize SwitchButton::sizeHint() const {
  return {static_cast<int>(std::round(52 * scale_)), static_cast<int>(std::round(32 * scale_))};
}

void SwitchButton::nextCheckState() {
  const bool on = !isOn();
  holder_->value = on;
  update();
  if (onUserChange) onUserChange(on);
}

void SwitchButton::paintEvent(QPaintEvent*) {
  const ColorScheme& s = currentTheme().colorScheme;
  const bool on = isOn();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = track.height() / 2;
  QPainterPath path;
  path.addRoundedRect(track, radius, radius);
  if (on) {
    painter.fillPath(path, s.primary);
  } else {
    painter.fillPath(path, s.surfaceContainerHigh);
    painter.setPen(QPen(s.outline, std::max(1.0, 2 * scale_)));
    painter.drawPath(path);
  }
  const qreal thumb = on ? track.height() * 0.75 : track.height() * 0.5;
  const qreal cx = on ? track.right() - radius : track.left() + radius;
  painter.setPen(Qt::NoPen);
  painter.setBrush(on ? s.onPrimary : s.outline);
  painter.drawEllipse(QPointF(cx, track.center().y()), thumb / 2, thumb / 2);
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(s.primary, 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
  }
}

SwitchWidget::SwitchWidget(std::optional<QString> title, std::shared_ptr<ValueWrap<bool>> value,
                           std::function<void(bool)> onChanged, double scale, QWidget* parent)
    : QWidget(parent), button_(new SwitchButton(std::move(value), scale, this)) {
  button_->onUserChange = std::move(onChanged);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (title) {
    layout->setContentsMargins(static_cast<int>(8 * scale), 0, static_cast<int>(8 * scale), 0);
    auto* label = new QLabel(*title, this);
    label->setObjectName(QStringLiteral("title"));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(std::max(8, static_cast<int>(std::round(14 * scale))));
    label->setFont(font);
    layout->addWidget(label, 1);
  }
  layout->addWidget(button_, 0, Qt::AlignVCenter);
}

// ---- placeholder ----

QWidget* makeFuturePlaceholder(bool loading, QWidget* parent) {
  auto* area = new QWidget(parent);
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  if (loading) layout->addWidget(new LoadingIndicator(area), 0, Qt::AlignCenter);
  return area;
}

void fillFuturePlaceholder(QWidget* placeholder, QWidget* content) {
  QLayout* layout = placeholder->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  content->setParent(placeholder);
  layout->addWidget(content);
  content->show();
}

QWidget* futureFailureLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("failure"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(currentTheme().colorScheme.error.name()));
  return label;
}

void styleThinProgressBar(QProgressBar* bar, int height) {
  const ColorScheme& s = currentTheme().colorScheme;
  bar->setTextVisible(false);
  bar->setFixedHeight(height);
  bar->setStyleSheet(QStringLiteral("QProgressBar{background:%1;border:none;border-radius:%3px;}"
                                    "QProgressBar::chunk{background:%2;border-radius:%3px;}")
                         .arg(s.outlineVariant.name(), s.primary.name())
                         .arg(height / 2));
}

}  // namespace lumiqo::ui::widgets
