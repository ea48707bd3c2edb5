#include "ui/shell/home_icons.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/widgets/line_icons.h"

namespace lumiqo::ui::shell {

using namespace widgets;

namespace {

QPainterPath playSign(const QRectF& box) {
  QPainterPath play;
  const double w = box.width();
  play.moveTo(box.left() + w * 0.38, box.top() + w * 0.27);
  play.lineTo(box.left() + w * 0.75, box.top() + w * 0.5);
  play.lineTo(box.left() + w * 0.38, box.top() + w * 0.73);
  play.closeSubpath();
  return play;
}

// Every icon is drawn on a 24 × 24 grid.
void draw(QPainter& p, HomeIcon icon, const QColor& color) {
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto fill = [&] {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
  };
  switch (icon) {
    case HomeIcon::appMark: {
      QPainterPath mark;
      mark.addRoundedRect(QRectF(1, 1, 22, 22), 5.5, 5.5);
      mark = mark.subtracted(playSign(QRectF(1, 1, 22, 22)));
      fill();
      p.drawPath(mark);
      break;
    }
    case HomeIcon::exitToApp:
      p.drawPolyline(QPolygonF({{13, 4}, {5, 4}, {5, 20}, {13, 20}}));
      p.drawLine(QPointF(10, 12), QPointF(20, 12));
      p.drawPolyline(QPolygonF({{16.5, 8.5}, {20, 12}, {16.5, 15.5}}));
      break;
    case HomeIcon::minimize:
      p.setPen(QPen(color, 1.0));
      p.drawLine(QPointF(7, 12.5), QPointF(17, 12.5));
      break;
    case HomeIcon::maximize:
      p.setPen(QPen(color, 1.0));
      p.drawRect(QRectF(7.5, 7.5, 9, 9));
      break;
    case HomeIcon::restore:
      p.setPen(QPen(color, 1.0));
      p.drawRect(QRectF(7.5, 9.5, 7, 7));
      p.drawPolyline(QPolygonF({{9.5, 9.5}, {9.5, 7.5}, {16.5, 7.5}, {16.5, 14.5}, {14.5, 14.5}}));
      break;
    case HomeIcon::closeWindow:
      p.setPen(QPen(color, 1.0));
      p.drawLine(QPointF(7.5, 7.5), QPointF(16.5, 16.5));
      p.drawLine(QPointF(16.5, 7.5), QPointF(7.5, 16.5));
      break;
    case HomeIcon::monitor:
      p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
      p.drawLine(QPointF(12, 16), QPointF(12, 20));
      p.drawLine(QPointF(8, 20), QPointF(16, 20));
      break;
    case HomeIcon::edit: {
      QPainterPath pencil;
      pencil.moveTo(4, 20);
      pencil.lineTo(5, 15.5);
      pencil.lineTo(15.5, 5);
      pencil.lineTo(19, 8.5);
      pencil.lineTo(8.5, 19);
      pencil.closeSubpath();
      p.drawPath(pencil);
      p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
      break;
    }
    case HomeIcon::tips: {
      QPainterPath bulb;
      bulb.moveTo(9, 16.5);
      bulb.cubicTo(9, 13.5, 6, 12.5, 6, 9);
      bulb.arcTo(QRectF(6, 3, 12, 12), 180, -180);
      bulb.cubicTo(18, 12.5, 15, 13.5, 15, 16.5);
      bulb.closeSubpath();
      p.drawPath(bulb);
      p.drawLine(QPointF(9.5, 19.5), QPointF(14.5, 19.5));
      break;
    }
    case HomeIcon::videoSettings:
      p.drawRoundedRect(QRectF(2.5, 5, 19, 13), 2, 2);
      fill();
      p.drawPath(playSign(QRectF(5, 4, 14, 14)));
      break;
    case HomeIcon::autoFix:
      p.drawLine(QPointF(4, 20), QPointF(15, 9));
      p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
      for (const QPointF& c : {QPointF(18, 5), QPointF(9, 4.5), QPointF(19.5, 14)}) {
        p.drawLine(c - QPointF(2, 0), c + QPointF(2, 0));
        p.drawLine(c - QPointF(0, 2), c + QPointF(0, 2));
      }
      break;
    case HomeIcon::verifiedUser: {
      QPainterPath shield;
      shield.moveTo(12, 2.5);
      shield.lineTo(20, 5.5);
      shield.lineTo(20, 11);
      shield.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
      shield.cubicTo(7.5, 19.5, 4, 16, 4, 11);
      shield.lineTo(4, 5.5);
      shield.closeSubpath();
      QPainterPath check;
      check.moveTo(8, 12);
      check.lineTo(11, 15);
      check.lineTo(16.5, 9);
      QPainterPathStroker stroker;
      stroker.setWidth(2.2);
      stroker.setCapStyle(Qt::RoundCap);
      stroker.setJoinStyle(Qt::RoundJoin);
      fill();
      p.drawPath(shield.subtracted(stroker.createStroke(check)));
      break;
    }
    case HomeIcon::mood:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawArc(QRectF(7.5, 8, 9, 8), 200 * 16, 140 * 16);
      fill();
      p.drawEllipse(QPointF(9, 9.5), 1.3, 1.3);
      p.drawEllipse(QPointF(15, 9.5), 1.3, 1.3);
      break;
    case HomeIcon::moreHoriz:
      fill();
      for (double x : {5.5, 12.0, 18.5}) p.drawEllipse(QPointF(x, 12), 2.1, 2.1);
      break;
    case HomeIcon::stop:
      fill();
      p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
      break;
    case HomeIcon::download:
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawPolyline(QPolygonF({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
    case HomeIcon::liveTv:
      p.drawRoundedRect(QRectF(2.5, 7, 19, 13), 2, 2);
      p.drawPolyline(QPolygonF({{8, 2.5}, {12, 7}, {16, 2.5}}));
      fill();
      p.drawPath(playSign(QRectF(6.5, 7.5, 11.5, 11.5)));
      break;
    case HomeIcon::videocam:
      p.drawRoundedRect(QRectF(2.5, 6, 13, 12), 2, 2);
      p.drawPolygon(QPolygonF({QPointF(15.5, 10.5), QPointF(21.5, 7), QPointF(21.5, 17), QPointF(15.5, 13.5)}));
      break;
    case HomeIcon::imageKind:
      p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
      p.drawPolyline(QPolygonF({{5, 17.5}, {10, 12}, {13.5, 15.5}, {15.5, 13.5}, {19, 17.5}}));
      fill();
      p.drawEllipse(QPointF(15.5, 8.5), 1.6, 1.6);
      break;
    case HomeIcon::audiotrack:
      p.drawLine(QPointF(14, 17), QPointF(14, 4));
      p.drawLine(QPointF(14, 4), QPointF(19, 6.5));
      fill();
      p.drawEllipse(QPointF(10.5, 17.5), 3.6, 3.0);
      break;
    case HomeIcon::http:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      p.drawEllipse(QPointF(12, 12), 4, 9);
      break;
  }
}

}  // namespace

QPixmap homePixmap(HomeIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
  return gridPixmap(size, devicePixelRatio, [&](QPainter& p) { draw(p, icon, color); });
}

QIcon homeIcon(HomeIcon icon, const QColor& color, int size) {
  return iconAtBothRatios([&](qreal ratio) { return homePixmap(icon, color, size, ratio); });
}

QIcon applicationIcon() {
  // The PNGs rendered from desktop/lumiqo.svg at build time (cmake/desktop.cmake).
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/lumiqo-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

QPixmap clientMarkPixmap(ClientMark mark, int size, qreal devicePixelRatio) {
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  p.setPen(Qt::NoPen);
  switch (mark) {
    case ClientMark::weChatAppEx: {
      // A green disc with the mini program's linked rings.
      p.setBrush(QColor(0x07, 0xC1, 0x60));
      p.drawEllipse(QRectF(1, 1, 22, 22));
      p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(5, 7.5, 7.5, 7.5), 0, 270 * 16);
      p.drawArc(QRectF(11.5, 9, 7.5, 7.5), 180 * 16, 270 * 16);
      break;
    }
    case ClientMark::douyin: {
      // A black tile with the note in its two shifted colours.
      p.setBrush(QColor(0x16, 0x18, 0x23));
      p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
      auto note = [&](const QColor& c, double dx, double dy) {
        p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(13 + dx, 5 + dy), QPointF(13 + dx, 15 + dy));
        p.drawArc(QRectF(7 + dx, 12 + dy, 6, 6), 0, -270 * 16);
        p.drawArc(QRectF(13 + dx, 1 + dy, 6, 6), 180 * 16, 90 * 16);
      };
      note(QColor(0x25, 0xF4, 0xEE), -0.8, -0.8);
      note(QColor(0xFE, 0x2C, 0x55), 0.8, 0.8);
      note(Qt::white, 0, 0);
      break;
    }
    case ClientMark::bilibili: {
      // A pink television with its antennas and eyes.
      p.setPen(QPen(QColor(0xFB, 0x72, 0x99), 2.0, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 3.5), QPointF(10.5, 6.5));
      p.drawLine(QPointF(16, 3.5), QPointF(13.5, 6.5));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xFB, 0x72, 0x99));
      p.drawRoundedRect(QRectF(2, 6.5, 20, 15), 4, 4);
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(4.5, 9, 15, 10), 2.5, 2.5);
      p.setPen(QPen(QColor(0xFB, 0x72, 0x99), 1.8, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 12.5), QPointF(10, 13.5));
      p.drawLine(QPointF(16, 12.5), QPointF(14, 13.5));
      break;
    }
  }
  return pixmap;
}

}  // namespace lumiqo::ui::shell
