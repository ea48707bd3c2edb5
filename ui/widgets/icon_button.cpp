#include "ui/widgets/icon_button.h"

#include <QEvent>
#include <QToolButton>
#include <QWidget>

namespace lumiqo::ui::widgets {

namespace {

// A tooltip as a name: without the blanks and the colon some tooltips end with ("Port: ").
QString nameOfTip(const QString& tip) {
  QString name = tip.trimmed();
  while (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A))) name = name.chopped(1).trimmed();
  return name;
}

// Keeps the accessible name of its parent control equal to the control's tooltip.
class ToolTipName final : public QObject {
 public:
  explicit ToolTipName(QWidget* control) : QObject(control) {
    setObjectName(QStringLiteral("toolTipName"));
    control->installEventFilter(this);
    control->setAccessibleName(nameOfTip(control->toolTip()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTipChange && watched == parent()) {
      auto* control = static_cast<QWidget*>(watched);
      control->setAccessibleName(nameOfTip(control->toolTip()));
    }
    return false;
  }
};

ToolTipName* followerOf(QWidget* control) {
  return control->findChild<ToolTipName*>(QStringLiteral("toolTipName"), Qt::FindDirectChildrenOnly);
}

}  // namespace

void setControlName(QWidget* control, const QString& name) {
  if (!control) return;
  ToolTipName* follower = followerOf(control);
  if (name.isEmpty()) {
    if (!follower)
      new ToolTipName(control);
    else
      control->setAccessibleName(nameOfTip(control->toolTip()));
    return;
  }
  delete follower;
  control->setAccessibleName(name);
}

QToolButton* iconButton(QWidget* parent, const QString& name) {
  auto* button = new QToolButton(parent);
  setControlName(button, name);
  return button;
}

}  // namespace lumiqo::ui::widgets
