#include "ui/widgets/titled_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts.h"
#include "ui/widgets/dialog_header.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/line_icons.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::widgets {

namespace {
// Keeps a scroll area as large as its fixed-size content.
class SizeFollower : public QObject {
 public:
  SizeFollower(QWidget* content, QScrollArea* scroll) : QObject(scroll), content_(content), scroll_(scroll) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == content_ && event->type() == QEvent::Resize) {
      const QSize size = content_->size();
      scroll_->setMinimumSize(size.width() + 2, std::min(size.height() + 2, 640));
    }
    return false;
  }

 private:
  QWidget* content_;
  QScrollArea* scroll_;
};
}  // namespace

QPointer<ModalDialog> showTitledDialog(QWidget* context, QWidget* content, const TitledDialogOptions& options) {
  const theme::ColorScheme& s = theme::currentTheme().colorScheme;
  auto* card = new DialogCard();
  card->setObjectName(QStringLiteral("titledDialog"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 10, 10, 16);
  column->setSpacing(8);

  const DialogHeader header =
      dialogHeader({.title = options.title,
                    .titlePixelSize = options.titlePixelSize,
                    .icon = options.icon,
                    .closeIcon = options.closeButton ? lineIcon(LineIcon::close, s.onSurface, 18) : QIcon(),
                    .spacing = 8},
                   card);
  QToolButton* close = header.close;
  if (close) {
    close->setIconSize(QSize(18, 18));
    close->setCursor(Qt::PointingHandCursor);
  }
  column->addWidget(header.row);

  auto* scroll = new QScrollArea(card);
  scroll->setObjectName(QStringLiteral("dialogScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea#dialogScroll{background:transparent;}"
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
  // A content of fixed size that changes it later takes the scroll area with it (and the card
  // follows its layout).
  if (content->minimumSize() == content->maximumSize()) {
    auto* follow = new SizeFollower(content, scroll);
    content->installEventFilter(follow);
  }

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
