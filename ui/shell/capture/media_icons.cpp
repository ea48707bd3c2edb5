#include "ui/shell/capture/media_icons.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/widgets/line_icons.h"

namespace lumiqo::ui::shell {

namespace {

// Every icon is drawn on a 24 × 24 grid.
void drawWifiArcs(QPainter& p, int arcs, const QColor& color) {
  const QPointF centre(12, 19);
  for (int i = 1; i <= arcs; ++i) {
    const double r = 4.0 + 4.5 * i;
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
  }
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(centre, 2.0, 2.0);
  p.restore();
}

void draw(QPainter& p, MediaIcon icon, const QColor& color) {
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case MediaIcon::settings: {
      QPainterPath gear;
      const int teeth = 8;
      for (int i = 0; i < teeth * 2; ++i) {
        const double a0 = M_PI * 2 * i / (teeth * 2);
        const double a1 = M_PI * 2 * (i + 1) / (teeth * 2);
        const double r = i % 2 == 0 ? 10.0 : 7.6;
        QPointF from(12 + r * std::cos(a0), 12 + r * std::sin(a0));
        QPointF to(12 + r * std::cos(a1), 12 + r * std::sin(a1));
        if (i == 0) gear.moveTo(from);
        gear.lineTo(from);
        gear.lineTo(to);
      }
      gear.closeSubpath();
      p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(gear);
      p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
      break;
    }
    case MediaIcon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case MediaIcon::download:
      p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
    case MediaIcon::downloadDone:
      p.drawPolyline(QPolygonF({QPointF(5.5, 11), QPointF(10, 15.5), QPointF(18.5, 6)}));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
    case MediaIcon::linkOff: {
      p.drawRoundedRect(QRectF(2.5, 8, 9, 8), 4, 4);
      p.drawRoundedRect(QRectF(12.5, 8, 9, 8), 4, 4);
      QPen cut(color, 2.0, Qt::SolidLine, Qt::RoundCap);
      p.setPen(cut);
      p.drawLine(QPointF(4, 3.5), QPointF(20, 20.5));
      break;
    }
    case MediaIcon::bluetooth:
      p.drawPolyline(QPolygonF(
          {QPointF(7, 7.5), QPointF(17, 16), QPointF(12, 20.5), QPointF(12, 3.5), QPointF(17, 8), QPointF(7, 16.5)}));
      break;
    case MediaIcon::wifi: drawWifiArcs(p, 3, color); break;
    case MediaIcon::wifiOff:
      drawWifiArcs(p, 3, color);
      p.drawLine(QPointF(4, 4), QPointF(20, 20));
      break;
    case MediaIcon::mobileData:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      for (int i = 0; i < 4; ++i) {
        const double h = 4.0 + 4.5 * i;
        p.drawRoundedRect(QRectF(3 + 5 * i, 21 - h, 3.2, h), 1, 1);
      }
      break;
    case MediaIcon::vpnLock:
      p.drawArc(QRectF(8, 3, 8, 9), 0, 180 * 16);
      p.drawLine(QPointF(8, 7.5), QPointF(8, 10.5));
      p.drawLine(QPointF(16, 7.5), QPointF(16, 10.5));
      p.setBrush(color);
      p.drawRoundedRect(QRectF(5.5, 10.5, 13, 10), 2, 2);
      break;
    case MediaIcon::shield: {
      QPainterPath path;
      path.moveTo(12, 2.5);
      path.lineTo(19.5, 5.5);
      path.cubicTo(19.5, 13, 17, 18.5, 12, 21.5);
      path.cubicTo(7, 18.5, 4.5, 13, 4.5, 5.5);
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(QPointF(12, 8), QPointF(12, 16));
      p.drawLine(QPointF(8, 12), QPointF(16, 12));
      break;
    }
    case MediaIcon::ffmpegLogo: {
      // A strip of film bent in three folds, for a program that turns media from one form into
      // another.
      p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawRoundedRect(QRectF(2, 2, 20, 20), 4.5, 4.5);
      QPen band(color, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(band);
      p.drawPolyline(QPolygonF({QPointF(5.5, 6.5), QPointF(18.5, 6.5), QPointF(5.5, 12), QPointF(18.5, 12),
                                QPointF(5.5, 17.5), QPointF(18.5, 17.5)}));
      break;
    }
  }
}

}  // namespace

QPixmap mediaPixmap(MediaIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
  return widgets::gridPixmap(size, devicePixelRatio, [&](QPainter& p) { draw(p, icon, color); });
}

QIcon mediaIcon(MediaIcon icon, const QColor& color, int size) {
  return widgets::iconAtBothRatios([&](qreal ratio) { return mediaPixmap(icon, color, size, ratio); });
}

}  // namespace lumiqo::ui::shell
