#include "ui/shell/player/player_icons.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "network/http/content_type.h"
#include "ui/widgets/line_icons.h"

namespace lumiqo::ui::shell {

using namespace widgets;

namespace {

// Every icon is drawn on a 24 × 24 grid.
void drawText(QPainter& p, const QRectF& box, const QString& text, double pixelSize, bool bold = true) {
  QFont font = p.font();
  font.setPixelSize(static_cast<int>(pixelSize));
  font.setBold(bold);
  p.setFont(font);
  p.drawText(box, Qt::AlignCenter, text);
}

void draw(QPainter& p, PlayerIcon icon, const QColor& color) {
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  auto fill = [&] {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
  };
  switch (icon) {
    case PlayerIcon::videoCall:
      p.drawRoundedRect(QRectF(2.5, 6, 13, 12), 2, 2);
      p.drawPolygon(QPolygonF({QPointF(15.5, 10.5), QPointF(21.5, 7), QPointF(21.5, 17), QPointF(15.5, 13.5)}));
      p.drawLine(QPointF(9, 9.5), QPointF(9, 14.5));
      p.drawLine(QPointF(6.5, 12), QPointF(11.5, 12));
      break;
    case PlayerIcon::musicNote:
      p.drawLine(QPointF(14, 17), QPointF(14, 4));
      p.drawLine(QPointF(14, 4), QPointF(19, 6.5));
      fill();
      p.drawEllipse(QPointF(10.5, 17.5), 3.6, 3.0);
      break;
    case PlayerIcon::stop:
      fill();
      p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
      break;
    case PlayerIcon::frontCamera:
      p.drawRoundedRect(QRectF(3, 7, 18, 12), 2.5, 2.5);
      p.drawLine(QPointF(9, 4.5), QPointF(15, 4.5));
      p.drawEllipse(QPointF(12, 13), 3.2, 3.2);
      break;
    case PlayerIcon::darkMode: {
      QPainterPath moon;
      moon.addEllipse(QPointF(12, 12), 8.5, 8.5);
      QPainterPath bite;
      bite.addEllipse(QPointF(16.5, 8), 7, 7);
      fill();
      p.drawPath(moon.subtracted(bite));
      break;
    }
    case PlayerIcon::lightMode:
      p.drawEllipse(QPointF(12, 12), 4, 4);
      for (int i = 0; i < 8; ++i) {
        const double a = M_PI * i / 4;
        p.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                   QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a)));
      }
      break;
    case PlayerIcon::questionMark:
      p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      drawText(p, QRectF(2, 1.5, 20, 20), QStringLiteral("?"), 14);
      break;
    case PlayerIcon::error:
      fill();
      p.drawEllipse(QPointF(12, 12), 10, 10);
      p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(12, 6.5), QPointF(12, 13));
      p.drawPoint(QPointF(12, 17));
      break;
    case PlayerIcon::imageSearch:
      p.drawRoundedRect(QRectF(2.5, 5, 13, 14), 1.5, 1.5);
      p.drawPolyline(QPolygonF({QPointF(4.5, 16), QPointF(8, 12), QPointF(10.5, 14.5), QPointF(12.5, 12.5)}));
      p.drawEllipse(QPointF(17, 9), 3.5, 3.5);
      p.drawLine(QPointF(19.5, 11.5), QPointF(22, 14));
      break;
    case PlayerIcon::dragIndicator:
      fill();
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) p.drawEllipse(QPointF(9 + 6 * c, 6 + 6 * r), 1.8, 1.8);
      }
      break;
    case PlayerIcon::play:
      fill();
      p.drawPolygon(QPolygonF({QPointF(7, 4.5), QPointF(19.5, 12), QPointF(7, 19.5)}));
      break;
    case PlayerIcon::pause:
      fill();
      p.drawRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
      p.drawRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
      break;
    case PlayerIcon::volumeUp:
    case PlayerIcon::volumeOff: {
      QPolygonF speaker(
          {QPointF(3, 9), QPointF(7, 9), QPointF(12, 4.5), QPointF(12, 19.5), QPointF(7, 15), QPointF(3, 15)});
      p.save();
      fill();
      p.drawPolygon(speaker);
      p.restore();
      if (icon == PlayerIcon::volumeUp) {
        p.drawArc(QRectF(9, 8, 8, 8), -60 * 16, 120 * 16);
        p.drawArc(QRectF(8, 4.5, 13, 15), -60 * 16, 120 * 16);
      } else {
        p.drawLine(QPointF(15, 9), QPointF(21, 15));
        p.drawLine(QPointF(21, 9), QPointF(15, 15));
      }
      break;
    }
    case PlayerIcon::fullscreen:
      p.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(4, 4), QPointF(9, 4)}));
      p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(20, 4), QPointF(20, 9)}));
      p.drawPolyline(QPolygonF({QPointF(20, 15), QPointF(20, 20), QPointF(15, 20)}));
      p.drawPolyline(QPolygonF({QPointF(9, 20), QPointF(4, 20), QPointF(4, 15)}));
      break;
    case PlayerIcon::fullscreenExit:
      p.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(9, 9), QPointF(9, 4)}));
      p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(15, 9), QPointF(20, 9)}));
      p.drawPolyline(QPolygonF({QPointF(20, 15), QPointF(15, 15), QPointF(15, 20)}));
      p.drawPolyline(QPolygonF({QPointF(9, 20), QPointF(9, 15), QPointF(4, 15)}));
      break;
    case PlayerIcon::dataObject: drawText(p, QRectF(0, 0, 24, 23), QStringLiteral("{ }"), 14); break;
    case PlayerIcon::html: drawText(p, QRectF(0, 0, 24, 23), QStringLiteral("</>"), 11); break;
    case PlayerIcon::javascript: drawText(p, QRectF(0, 0, 24, 23), QStringLiteral("JS"), 12); break;
    case PlayerIcon::image:
      p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
      p.drawPolyline(
          QPolygonF({QPointF(5, 17), QPointF(10, 11), QPointF(13.5, 15), QPointF(16, 12.5), QPointF(19, 16)}));
      p.drawEllipse(QPointF(16, 8), 1.5, 1.5);
      break;
    case PlayerIcon::textFields:
      p.drawLine(QPointF(4, 6), QPointF(14, 6));
      p.drawLine(QPointF(9, 6), QPointF(9, 19));
      p.drawLine(QPointF(14, 12), QPointF(20, 12));
      p.drawLine(QPointF(17, 12), QPointF(17, 19));
      break;
    case PlayerIcon::css: drawText(p, QRectF(0, 0, 24, 23), QStringLiteral("#"), 16); break;
    case PlayerIcon::fontDownload:
      p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
      drawText(p, QRectF(3, 3, 18, 18), QStringLiteral("A"), 12);
      break;
    case PlayerIcon::web:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawEllipse(QRectF(8, 3, 8, 18));
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      break;
    case PlayerIcon::download:
      p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
  }
}

}  // namespace

QPixmap playerPixmap(PlayerIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
  return gridPixmap(size, devicePixelRatio, [&](QPainter& p) { draw(p, icon, color); });
}

PlayerIcon contentIcon(ContentType type) {
  switch (type) {
    case ContentType::json: return PlayerIcon::dataObject;
    case ContentType::html: return PlayerIcon::html;
    case ContentType::js: return PlayerIcon::javascript;
    case ContentType::image: return PlayerIcon::image;
    case ContentType::video: return PlayerIcon::videoCall;
    case ContentType::text: return PlayerIcon::textFields;
    case ContentType::css: return PlayerIcon::css;
    case ContentType::font: return PlayerIcon::fontDownload;
    default: return PlayerIcon::web;
  }
}

QIcon playerIcon(PlayerIcon icon, const QColor& color, int size) {
  return iconAtBothRatios([&](qreal ratio) { return playerPixmap(icon, color, size, ratio); });
}

}  // namespace lumiqo::ui::shell
