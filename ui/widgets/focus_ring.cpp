#include "ui/widgets/focus_ring.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::widgets {

namespace {

QPointer<FocusRing>& ringSlot() {
  static QPointer<FocusRing> ring;
  return ring;
}

bool isModifier(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

// The ring itself: a frame that lets the pointer through to what lies under it.
class RingMark final : public QWidget {
 public:
  explicit RingMark(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Not opaque: the control under it keeps its visible region.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::currentTheme().colorScheme.primary, FocusRing::kWidth));
    p.setBrush(Qt::NoBrush);
    const qreal half = FocusRing::kWidth / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 4, 4);
  }
};

}  // namespace

void FocusRing::install() {
  if (ringSlot() || !qApp) return;
  auto* ring = new FocusRing(qApp);
  ringSlot() = ring;
  qApp->installEventFilter(ring);
  QObject::connect(qApp, &QApplication::focusChanged, ring, [ring](QWidget*, QWidget* now) { ring->follow(now); });
}

QWidget* FocusRing::target() {
  FocusRing* ring = ringSlot();
  return ring && ring->mark_ && ring->mark_->isVisible() ? ring->target_.data() : nullptr;
}

QWidget* FocusRing::mark() {
  FocusRing* ring = ringSlot();
  return ring && ring->mark_ && ring->mark_->isVisible() ? ring->mark_.data() : nullptr;
}

FocusRing::FocusRing(QObject* parent) : QObject(parent) {}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      // Any key but a lone modifier shows the ring on the control the keys go to.
      if (!keyboard_ && !isModifier(static_cast<QKeyEvent*>(event)->key())) {
        keyboard_ = true;
        follow(QApplication::focusWidget());
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (keyboard_) {
        keyboard_ = false;
        follow(nullptr);
      }
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
      // The control or one of its parents moved: the ring goes along once the layout has settled.
      if (target_ && !placing_ && watched != mark_ && watched->isWidgetType() &&
          (watched == target_ || static_cast<QWidget*>(watched)->isAncestorOf(target_))) {
        placing_ = true;
        QTimer::singleShot(0, this, [this] {
          placing_ = false;
          place();
        });
      }
      break;
    default: break;
  }
  return false;
}

void FocusRing::follow(QWidget* focused) {
  target_ = keyboard_ ? focused : nullptr;
  place();
}

void FocusRing::place() {
  QWidget* t = target_;
  QWidget* host = t ? t->window() : nullptr;
  // Only the part of the control that its parents let show, widened by the gap and the ring.
  const QRect visible = t && t->isVisible() ? t->visibleRegion().boundingRect() : QRect();
  if (!host || visible.isEmpty()) {
    if (mark_) mark_->hide();
    return;
  }
  if (!mark_ || mark_->parentWidget() != host) {
    delete mark_.data();
    mark_ = new RingMark(host);
  }
  const int margin = kGap + kWidth;
  const QRect area(t->mapTo(host, visible.topLeft()), visible.size());
  mark_->setGeometry(area.adjusted(-margin, -margin, margin, margin).intersected(host->rect()));
  mark_->show();
  mark_->raise();
  mark_->update();
}

}  // namespace lumiqo::ui::widgets
