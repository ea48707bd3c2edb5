// Controls that show an icon and no text, and the names a screen reader says for them.
//
// Every icon-only button is made by iconButton(), which gives it its accessible name in the active
// language: the name it is given, else its tooltip (followed as the tooltip changes), since a
// tooltip reaches the accessibility bus only as a description. Fields, sliders and other controls
// without a visible label are named with setControlName().
#pragma once

#include <QString>

class QToolButton;
class QWidget;

namespace lumiqo::ui::widgets {

// A tool button for an icon (its look is the caller's), named `name`, or after its tooltip when
// `name` is empty.
QToolButton* iconButton(QWidget* parent, const QString& name = {});

// Names `control` for screen readers. An empty name makes it follow its tooltip from now on; a
// name given later replaces the tooltip's.
void setControlName(QWidget* control, const QString& name);

}  // namespace lumiqo::ui::widgets
