#include "ui/widgets/titled_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/line_icons.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::widgets {

QPointer<ModalDialog> showTitledDialog(QWidget* context, QWidget* content, const TitledDialogOptions& options) {
  const theme::ColorScheme& s = theme::currentTheme().colorScheme;
  auto* card = new DialogCard();
  card->setObjectName(QStringLiteral("titledDialog"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 10, 10, 16);
  column->setSpacing(8);

  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(8);
  if (!options.icon.isNull()) {
    auto* icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("dialogIcon"));
    icon->setPixmap(options.icon);
    titleRow->addWidget(icon);
  }
  auto* title = new QLabel(options.title, card);
  title->setObjectName(QStringLiteral("dialogTitle"));
  title->setTextFormat(Qt::PlainText);
  QFont font = title->font();
  font.setPixelSize(options.titlePixelSize);
  font.setBold(true);
  title->setFont(font);
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  QToolButton* close = nullptr;
  if (options.closeButton) {
    close = iconButton(card, l10n::tr(l10n::texts::close));
    close->setObjectName(QStringLiteral("dialogClose"));
    close->setIcon(lineIcon(LineIcon::close, s.onSurface, 18));
    close->setIconSize(QSize(18, 18));
    close->setCursor(Qt::PointingHandCursor);
    titleRow->addWidget(close);
  }
  column->addLayout(titleRow);

  auto* scroll = new QScrollArea(card);
  scroll->setObjectName(QStringLiteral("dialogScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea#dialogScroll{background:transparent;}"
                                      "QScrollArea#dialogScroll > QWidget > QWidget{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  content->adjustSize();
  // As large as the content wants; the dialog's barrier bounds it to the window.
  QSize wanted = content->sizeHint();
  if (!wanted.isValid()) wanted = content->size();
  wanted = wanted.expandedTo(content->minimumSize()).expandedTo(content->minimumSizeHint());
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumSize(wanted.width() + 2, std::min(wanted.height() + 2, 640));
  column->addWidget(scroll, 1);

  auto* dialog = new ModalDialog(context, card, options.barrierDismissible, options.title, QString());
  if (close) {
    QPointer<ModalDialog> guard(dialog);
    QObject::connect(close, &QToolButton::clicked, dialog, [guard] {
      if (guard) guard->finish(std::nullopt);
    });
  }
  return dialog;
}

}  // namespace lumiqo::ui::widgets
