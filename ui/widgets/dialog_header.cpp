#include "ui/widgets/dialog_header.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

#include "l10n/texts.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/icon_button.h"

namespace lumiqo::ui::widgets {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(QStringLiteral("color:%1;").arg(theme::statusColors().info.name()));
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
  QLabel::mouseReleaseEvent(event);
}

DialogHeader dialogHeader(const DialogHeaderOptions& options, QWidget* parent) {
  DialogHeader header;
  header.row = new QWidget(parent);
  auto* layout = new QHBoxLayout(header.row);
  layout->setContentsMargins(0, 0, 0, 0);
  if (options.spacing >= 0) layout->setSpacing(options.spacing);
  if (!options.icon.isNull()) {
    auto* icon = new QLabel(header.row);
    icon->setObjectName(QStringLiteral("dialogIcon"));
    icon->setPixmap(options.icon);
    layout->addWidget(icon);
  }
  header.title = new QLabel(options.title, header.row);
  header.title->setObjectName(QStringLiteral("dialogTitle"));
  header.title->setTextFormat(Qt::PlainText);
  QFont font = header.title->font();
  font.setPixelSize(options.titlePixelSize);
  font.setBold(true);
  header.title->setFont(font);
  layout->addWidget(header.title);
  if (!options.guideText.isEmpty()) {
    header.guide = new LinkLabel(options.guideText, header.row);
    header.guide->setObjectName(QStringLiteral("useGuide"));
    layout->addWidget(header.guide);
  }
  layout->addStretch(1);
  if (!options.closeIcon.isNull()) {
    header.close = iconButton(header.row, l10n::tr(l10n::texts::close));
    header.close->setObjectName(QStringLiteral("dialogClose"));
    header.close->setIcon(options.closeIcon);
    layout->addWidget(header.close);
  }
  return header;
}

}  // namespace lumiqo::ui::widgets
