#include "ui/shell/webcap/web_capture_icons.h"

#include <functional>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::shell {

using webcap::CellIcon;

namespace {

QPixmap pagePixmap(const std::function<void(QPainter&, qreal)>& draw, int size) {
  const qreal ratio = 2.0;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p, size);
  return pixmap;
}

}  // namespace

QIcon arrowLeftIcon(const QColor& color, int size) {
  return QIcon(pagePixmap(
      [color](QPainter& p, qreal s) {
        p.setPen(QPen(color, s / 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(s * 0.2, s / 2), QPointF(s * 0.8, s / 2));
        p.drawLine(QPointF(s * 0.2, s / 2), QPointF(s * 0.45, s * 0.25));
        p.drawLine(QPointF(s * 0.2, s / 2), QPointF(s * 0.45, s * 0.75));
      },
      size));
}

QIcon swipeLeftIcon(const QColor& color, int size) {
  return QIcon(pagePixmap(
      [color](QPainter& p, qreal s) {
        p.setPen(QPen(color, s / 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath track;
        track.moveTo(s * 0.82, s * 0.62);
        track.cubicTo(s * 0.66, s * 0.30, s * 0.40, s * 0.30, s * 0.18, s * 0.42);
        p.drawPath(track);
        p.drawLine(QPointF(s * 0.18, s * 0.42), QPointF(s * 0.34, s * 0.24));
        p.drawLine(QPointF(s * 0.18, s * 0.42), QPointF(s * 0.38, s * 0.52));
        p.setBrush(color);
        p.drawEllipse(QPointF(s * 0.82, s * 0.70), s * 0.07, s * 0.07);
      },
      size));
}

QIcon touchIcon(const QColor& color, int size) {
  return QIcon(pagePixmap(
      [color](QPainter& p, qreal s) {
        p.setPen(QPen(color, s / 14));
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.38, s * 0.38);
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.22, s * 0.22);
        p.setBrush(color);
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.08, s * 0.08);
      },
      size));
}

QIcon chevronIcon(const QColor& color, int size, bool up) {
  return QIcon(pagePixmap(
      [color, up](QPainter& p, qreal s) {
        p.setPen(QPen(color, s / 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal a = up ? s * 0.62 : s * 0.38;
        const qreal b = up ? s * 0.38 : s * 0.62;
        p.drawLine(QPointF(s * 0.25, a), QPointF(s / 2, b));
        p.drawLine(QPointF(s / 2, b), QPointF(s * 0.75, a));
      },
      size));
}

void drawCellIcon(QPainter& p, const QRectF& box, webcap::CellIcon icon) {
  const qreal s = box.width();
  p.save();
  p.translate(box.topLeft());
  switch (icon) {
    case CellIcon::audio: {  // a music note, orange
      const QColor c(0xFF, 0x98, 0x00);
      p.setPen(QPen(c, s / 10));
      p.setBrush(c);
      p.drawEllipse(QPointF(s * 0.35, s * 0.75), s * 0.15, s * 0.12);
      p.drawLine(QPointF(s * 0.48, s * 0.75), QPointF(s * 0.48, s * 0.15));
      p.drawLine(QPointF(s * 0.48, s * 0.15), QPointF(s * 0.78, s * 0.28));
      break;
    }
    case CellIcon::live: {  // a television, amber
      const QColor c(0xFF, 0xC1, 0x07);
      p.setPen(QPen(c, s / 10));
      p.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.55), s * 0.08, s * 0.08);
      p.drawLine(QPointF(s * 0.35, s * 0.1), QPointF(s / 2, s * 0.3));
      p.drawLine(QPointF(s * 0.65, s * 0.1), QPointF(s / 2, s * 0.3));
      break;
    }
    case CellIcon::video: {  // a film camera, blue
      p.setPen(Qt::NoPen);
      p.setBrush(theme::statusColors().info);
      p.drawRoundedRect(QRectF(s * 0.08, s * 0.28, s * 0.58, s * 0.46), s * 0.06, s * 0.06);
      QPolygonF lens({QPointF(s * 0.66, s * 0.45), QPointF(s * 0.92, s * 0.3), QPointF(s * 0.92, s * 0.72),
                      QPointF(s * 0.66, s * 0.57)});
      p.drawPolygon(lens);
      break;
    }
  }
  p.restore();
}

}  // namespace lumiqo::ui::shell
