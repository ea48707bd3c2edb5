#include "ui/widgets/dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/texts.h"
#include "ui/widgets/controls.h"
#include "ui/theme/fluent_app.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::widgets {

namespace journal = testing::journal;

QWidget* overlayHost(QWidget* context) {
  if (context) return context->window();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == QLatin1String(theme::FluentApp::kRootName)) return top;
  }
  return nullptr;
}

// ---- the barrier ----

ModalDialog::ModalDialog(QWidget* context, QWidget* card, bool barrierDismissible, QString title, QString text)
    : QWidget(overlayHost(context)),
      host_(parentWidget()),
      card_(card),
      barrierDismissible_(barrierDismissible),
      title_(std::move(title)),
      text_(std::move(text)) {
  setObjectName(QStringLiteral("modalDialog"));
  setAttribute(Qt::WA_NoSystemBackground);
  card_->setParent(this);
  if (host_) {
    host_->installEventFilter(this);
    setGeometry(host_->rect());
  }
  // Content that grows or shrinks after the dialog opened (a check that came back) is fitted again.
  card_->installEventFilter(this);
  placeCard();
  show();
  raise();
  card_->setFocus(Qt::PopupFocusReason);
  journal::dialog(title_.toStdString(), text_.toStdString(), true);
}

ModalDialog::~ModalDialog() {
  if (!finished_) journal::dialog(title_.toStdString(), text_.toStdString(), false);
}

QList<ModalDialog*> ModalDialog::openOn(QWidget* host) {
  QList<ModalDialog*> open;
  if (!host) return open;
  for (QObject* child : host->children()) {
    auto* dialog = qobject_cast<ModalDialog*>(child);
    if (dialog && !dialog->finished()) open << dialog;
  }
  return open;
}

void ModalDialog::finish(std::optional<bool> answer) {
  if (finished_) return;
  finished_ = true;
  journal::dialog(title_.toStdString(), text_.toStdString(), false);
  hide();
  Q_EMIT closed(answer);
  deleteLater();
}

void ModalDialog::placeCard() {
  card_->adjustSize();
  QSize size = card_->sizeHint().expandedTo(card_->minimumSizeHint());
  // Wrapped text takes more lines at the width the card gets than its size hint counted with.
  const QSize room = this->size() - QSize(48, 48);
  if (card_->hasHeightForWidth()) {
    const int width = std::min({size.width(), room.width(), card_->maximumWidth()});
    size.setHeight(std::max(size.height(), card_->heightForWidth(width)));
  }
  size = size.boundedTo(room).expandedTo(QSize(1, 1));
  card_->resize(size);
  card_->move((width() - size.width()) / 2, (height() - size.height()) / 2);
}

void ModalDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

void ModalDialog::mousePressEvent(QMouseEvent* event) {
  if (!card_->geometry().contains(event->position().toPoint()) && barrierDismissible_) finish(std::nullopt);
  event->accept();
}

void ModalDialog::keyPressEvent(QKeyEvent* event) {
  // Keys the card's controls leave unused arrive here.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (cancelButton_ && cancelButton_->isEnabled())
      cancelButton_->click();
    else if (closesOnEscape_ && !cancelButton_)
      finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ModalDialog::focusNextPrevChild(bool next) {
  QList<QWidget*> chain;
  for (QWidget* w = card_->nextInFocusChain(); w && w != card_; w = w->nextInFocusChain()) {
    if (card_->isAncestorOf(w) && w->isVisibleTo(card_) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      chain << w;
    }
  }
  if (chain.isEmpty()) return true;
  int at = chain.indexOf(QApplication::focusWidget());
  if (at < 0) at = next ? -1 : 0;
  const int to = (at + (next ? 1 : -1) + static_cast<int>(chain.size())) % static_cast<int>(chain.size());
  chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool ModalDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) {
    setGeometry(host_->rect());
    placeCard();
  } else if (watched == card_ && event->type() == QEvent::LayoutRequest) {
    placeCard();
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the card ----

DialogCard::DialogCard(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
}

void DialogCard::paintEvent(QPaintEvent*) {
  const theme::ThemeData& theme = theme::currentTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), theme.dialogRadius, theme.dialogRadius);
  painter.fillPath(path, theme.colorScheme.surfaceContainerHigh);
}

// ---- confirmation ----

QFuture<std::optional<bool>> showConfirmDialog(QWidget* context, ConfirmDialogOptions options) {
  const QString title = options.title.value_or(l10n::tr(l10n::texts::confirmOperation));
  const QString content = options.content.value_or(l10n::tr(l10n::texts::confirmContent));

  auto* card = new DialogCard();
  card->setObjectName(QStringLiteral("confirmDialog"));
  card->setMinimumWidth(280);
  card->setMaximumWidth(560);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(24, 22, 24, 14);
  layout->setSpacing(14);

  auto* titleLabel = new QLabel(title, card);
  titleLabel->setObjectName(QStringLiteral("title"));
  titleLabel->setTextFormat(Qt::PlainText);
  QFont bold = titleLabel->font();
  bold.setBold(true);
  bold.setPointSize(16);
  titleLabel->setFont(bold);
  layout->addWidget(titleLabel);

  auto* contentLabel = new QLabel(content, card);
  contentLabel->setObjectName(QStringLiteral("content"));
  contentLabel->setTextFormat(Qt::PlainText);
  contentLabel->setWordWrap(true);
  layout->addWidget(contentLabel);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  QPushButton* cancel = nullptr;
  if (!options.prompt) {
    cancel = new QPushButton(l10n::tr(l10n::texts::cancel), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty("role", "text");
    buttons->addWidget(cancel);
  }
  auto* confirm = new QPushButton(l10n::tr(l10n::texts::confirm), card);
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setProperty("role", "text");
  confirm->setDefault(true);
  buttons->addWidget(confirm);
  layout->addLayout(buttons);

  auto promise = std::make_shared<QPromise<std::optional<bool>>>();
  promise->start();
  auto* dialog = new ModalDialog(context, card, options.barrierDismissible, title, content);
  QObject::connect(dialog, &ModalDialog::closed, dialog, [promise, options](std::optional<bool> answer) {
    promise->addResult(answer);
    promise->finish();
    if (answer == true && options.onConfirm) options.onConfirm();
    if (answer == false && options.onCancel) options.onCancel();
  });
  QPointer<ModalDialog> guard(dialog);
  if (cancel) dialog->setCancelButton(cancel);
  if (cancel)
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
      if (guard) guard->finish(false);
    });
  QObject::connect(confirm, &QPushButton::clicked, dialog, [guard] {
    if (guard) guard->finish(true);
  });
  confirm->setFocus();
  return promise->future();
}

QPointer<ModalDialog> showLoadingDialog(QWidget* context) {
  auto* card = new DialogCard();
  card->setObjectName(QStringLiteral("loadingDialog"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->addWidget(new LoadingIndicator(card), 0, Qt::AlignCenter);
  auto* dialog = new ModalDialog(context, card, false, QString(), QString());
  dialog->setClosesOnEscape(false);
  return dialog;
}

QPointer<ModalDialog> utils::showConfirmMyDialog(QWidget* context, QWidget* content, std::function<void()> onCancel,
                                                 std::function<void()> onConfirm, const QString& title,
                                                 std::function<void()> closed) {
  auto* card = new DialogCard();
  card->setObjectName(QStringLiteral("confirmMyDialog"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 16, 20, 12);
  column->setSpacing(12);
  auto* heading = new QLabel(title, card);
  heading->setObjectName(QStringLiteral("title"));
  heading->setTextFormat(Qt::PlainText);
  QFont font = heading->font();
  font.setBold(true);
  font.setPixelSize(13);
  heading->setFont(font);
  column->addWidget(heading);
  content->setParent(card);
  column->addWidget(content);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(l10n::tr(l10n::texts::cancel), card);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setProperty("role", "text");
  auto* confirm = new QPushButton(l10n::tr(l10n::texts::confirm), card);
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setProperty("role", "text");
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  auto* dialog = new ModalDialog(context, card, true, title, QString());
  dialog->setCancelButton(cancel);
  QPointer<ModalDialog> guard(dialog);
  QObject::connect(dialog, &ModalDialog::closed, dialog, [onCancel, onConfirm, closed](std::optional<bool> answer) {
    if (answer == false && onCancel) onCancel();
    if (answer == true && onConfirm) onConfirm();
    if (closed) closed();
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
    if (guard) guard->finish(false);
  });
  QObject::connect(confirm, &QPushButton::clicked, dialog, [guard] {
    if (guard) guard->finish(true);
  });
  return dialog;
}

}  // namespace lumiqo::ui::widgets
