// The web-page capture's own icons, drawn as lines at twice the density (the back and leave
// arrows, the load button's touch, the records button's chevron) and the kind's icon in a grid
// cell's corner.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

#include "ui/shell/webcap/web_capture_model.h"

class QPainter;

namespace lumiqo::ui::shell {

QIcon arrowLeftIcon(const QColor& color, int size);
// A swipe to the left: a hand's track with an arrow head.
QIcon swipeLeftIcon(const QColor& color, int size);
// A finger's touch: a dot with two rings.
QIcon touchIcon(const QColor& color, int size);
QIcon chevronIcon(const QColor& color, int size, bool up);
// The cell's corner icon for a video, an audio track or a live stream.
void drawCellIcon(QPainter& p, const QRectF& box, webcap::CellIcon icon);

}  // namespace lumiqo::ui::shell
