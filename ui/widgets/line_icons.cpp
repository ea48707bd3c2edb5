#include "ui/widgets/line_icons.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace lumiqo::ui::widgets {

namespace {

// Draws on a 24 × 24 grid.
void draw(QPainter& p, LineIcon icon, const QColor& color) {
  QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case LineIcon::lockClosed:
    case LineIcon::lockOpen: {
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::FlatCap));
      QPainterPath shackle;
      if (icon == LineIcon::lockClosed) {
        shackle.moveTo(8, 10.5);
        shackle.lineTo(8, 7.5);
        shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        shackle.lineTo(16, 10.5);
      } else {
        shackle.moveTo(8, 10.5);
        shackle.lineTo(8, 7.5);
        shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        shackle.lineTo(16, 8.5);
      }
      p.drawPath(shackle);
      break;
    }
    case LineIcon::install:
      p.drawLine(QPointF(12, 3), QPointF(12, 14));
      p.drawPolyline(QPolygonF({{7.5, 9.5}, {12, 14}, {16.5, 9.5}}));
      p.drawPolyline(QPolygonF({{4, 14}, {4, 20}, {20, 20}, {20, 14}}));
      break;
    case LineIcon::download:
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawPolyline(QPolygonF({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
    case LineIcon::settings: {
      QPainterPath gear;
      const int teeth = 8;
      for (int i = 0; i < teeth * 2; ++i) {
        double a = M_PI * i / teeth;
        double r = (i % 2 == 0) ? 9.5 : 7.2;
        double a1 = a - M_PI / teeth / 2.2, a2 = a + M_PI / teeth / 2.2;
        QPointF p1(12 + r * std::cos(a1), 12 + r * std::sin(a1));
        QPointF p2(12 + r * std::cos(a2), 12 + r * std::sin(a2));
        if (i == 0)
          gear.moveTo(p1);
        else
          gear.lineTo(p1);
        gear.lineTo(p2);
      }
      gear.closeSubpath();
      p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(gear);
      p.drawEllipse(QPointF(12, 12), 3, 3);
      break;
    }
    case LineIcon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case LineIcon::trash:
      p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
      p.drawPolyline(QPolygonF({{9, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {15, 6.5}}));
      p.drawPolyline(QPolygonF({{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}}));
      p.drawLine(QPointF(10.2, 10), QPointF(10.4, 17));
      p.drawLine(QPointF(13.8, 10), QPointF(13.6, 17));
      break;
    case LineIcon::refresh: {
      p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 270 * 16);
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({{14.5, 2.5}, {19.5, 6.5}, {13.5, 9.5}}));
      break;
    }
    case LineIcon::folder:
    case LineIcon::folderSpecial: {
      QPainterPath f;
      f.moveTo(3, 6);
      f.lineTo(9.5, 6);
      f.lineTo(11.5, 8);
      f.lineTo(21, 8);
      f.lineTo(21, 19);
      f.lineTo(3, 19);
      f.closeSubpath();
      if (icon == LineIcon::folder) {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(f);
      } else {
        p.drawPath(f);
        QPainterPath star;
        for (int i = 0; i < 10; ++i) {
          double a = -M_PI / 2 + M_PI * i / 5;
          double r = i % 2 == 0 ? 4.2 : 1.8;
          QPointF pt(12 + r * std::cos(a), 13.8 + r * std::sin(a));
          if (i == 0)
            star.moveTo(pt);
          else
            star.lineTo(pt);
        }
        star.closeSubpath();
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPath(star);
      }
      break;
    }
    case LineIcon::clearAll:
      p.drawLine(QPointF(4, 7), QPointF(16, 7));
      p.drawLine(QPointF(6, 12), QPointF(18, 12));
      p.drawLine(QPointF(8, 17), QPointF(20, 17));
      break;
    case LineIcon::brokenImage:
      p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
      p.drawPolyline(QPolygonF({{3.5, 15}, {8, 10.5}, {11, 13.5}, {13, 11.5}, {15, 13.5}, {20.5, 8}}));
      p.drawLine(QPointF(12, 4.5), QPointF(10.5, 9));
      break;
    case LineIcon::note: {
      // A musical note in a rounded square, the mark of the author's video page.
      p.drawRoundedRect(QRectF(2.5, 2.5, 19, 19), 5, 5);
      p.drawLine(QPointF(13, 6), QPointF(13, 15.5));
      p.drawArc(QRectF(13, 5, 5, 5), 180 * 16, 90 * 16);
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(10.5, 15.8), 2.6, 2.4);
      break;
    }
  }
}

}  // namespace

QPixmap gridPixmap(int size, qreal devicePixelRatio, const std::function<void(QPainter&)>& draw) {
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  draw(p);
  return pixmap;
}

QIcon iconAtBothRatios(const std::function<QPixmap(qreal)>& pixmapAt) {
  QIcon icon;
  icon.addPixmap(pixmapAt(1.0));
  icon.addPixmap(pixmapAt(2.0));
  return icon;
}

QPixmap linePixmap(LineIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
  return gridPixmap(size, devicePixelRatio, [&](QPainter& p) { draw(p, icon, color); });
}

QIcon lineIcon(LineIcon icon, const QColor& color, int size) { return QIcon(linePixmap(icon, color, size)); }

}  // namespace lumiqo::ui::widgets
