#include "ui/tools/request_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/widgets/line_icons.h"

namespace lumiqo::ui::tools {

QIcon requestIcon(const QString& name, const QColor& color, int size) {
  return QIcon(widgets::gridPixmap(size, 2.0, [&](QPainter& p) {
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("copy")) {
      p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
      QPainterPath back;
      back.moveTo(5, 16);
      back.lineTo(5, 5);
      back.quadTo(5, 3, 7, 3);
      back.lineTo(15, 3);
      p.drawPath(back);
    } else if (name == QLatin1String("textFormat")) {
      p.drawLine(QPointF(5, 19), QPointF(19, 19));
      p.drawLine(QPointF(7.5, 15), QPointF(12, 4));
      p.drawLine(QPointF(12, 4), QPointF(16.5, 15));
      p.drawLine(QPointF(9, 11.5), QPointF(15, 11.5));
    } else if (name == QLatin1String("openInNew")) {
      QPainterPath box;
      box.moveTo(11, 4);
      box.lineTo(5, 4);
      box.quadTo(4, 4, 4, 5);
      box.lineTo(4, 19);
      box.quadTo(4, 20, 5, 20);
      box.lineTo(19, 20);
      box.quadTo(20, 20, 20, 19);
      box.lineTo(20, 13);
      p.drawPath(box);
      p.drawLine(QPointF(12, 12), QPointF(20, 4));
      p.drawLine(QPointF(14, 4), QPointF(20, 4));
      p.drawLine(QPointF(20, 4), QPointF(20, 10));
    } else if (name == QLatin1String("editDocument")) {
      QPainterPath page;
      page.moveTo(12, 21);
      page.lineTo(5, 21);
      page.lineTo(5, 3);
      page.lineTo(14, 3);
      page.lineTo(19, 8);
      page.lineTo(19, 11);
      p.drawPath(page);
      p.drawLine(QPointF(8, 9), QPointF(13, 9));
      p.drawLine(QPointF(8, 13), QPointF(13, 13));
      p.drawLine(QPointF(14.5, 20.5), QPointF(20.5, 14.5));
    } else if (name == QLatin1String("send")) {
      QPainterPath plane;
      plane.moveTo(3, 20);
      plane.lineTo(21, 12);
      plane.lineTo(3, 4);
      plane.lineTo(5.5, 12);
      plane.closeSubpath();
      p.drawPath(plane);
      p.drawLine(QPointF(5.5, 12), QPointF(12, 12));
    } else if (name == QLatin1String("remove")) {
      p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
      p.drawLine(QPointF(8, 12), QPointF(16, 12));
    } else if (name == QLatin1String("add")) {
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
    }
  }));
}

}  // namespace lumiqo::ui::tools
