#include "ui/component/confirm_my_dialog.h"

#include <memory>

#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/texts.h"

namespace lumiqo::ui::utils {

QFuture<void> showConfirmMyDialog(QWidget* context, QWidget* content, std::function<void()> onCancel,
                                  std::function<void()> onConfirm, const QString& title,
                                  QPointer<ModalDialog>* dialogOut) {
  auto* card = new DialogCard();
  card->setObjectName(QStringLiteral("confirmMyDialog"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(22, 18, 22, 12);
  layout->setSpacing(12);

  auto* titleLabel = new QLabel(title, card);
  titleLabel->setObjectName(QStringLiteral("title"));
  titleLabel->setTextFormat(Qt::PlainText);
  QFont bold = titleLabel->font();
  bold.setBold(true);
  bold.setPointSize(11);
  titleLabel->setFont(bold);
  layout->addWidget(titleLabel);
  content->setParent(card);
  layout->addWidget(content);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(l10n::tr(l10n::texts::cancel), card);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setProperty("role", "text");
  auto* confirm = new QPushButton(l10n::tr(l10n::texts::confirm), card);
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setProperty("role", "text");
  confirm->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  layout->addLayout(buttons);

  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  auto* dialog = new ModalDialog(context, card, true, title, QString());
  QObject::connect(dialog, &ModalDialog::closed, dialog,
                   [promise, onCancel = std::move(onCancel), onConfirm = std::move(onConfirm)](std::optional<bool> answer) {
                     promise->finish();
                     if (answer == true && onConfirm) onConfirm();
                     if (answer == false && onCancel) onCancel();
                   });
  QPointer<ModalDialog> guard(dialog);
  QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] { if (guard) guard->finish(false); });
  QObject::connect(confirm, &QPushButton::clicked, dialog, [guard] { if (guard) guard->finish(true); });
  confirm->setFocus();
  if (dialogOut) *dialogOut = guard;
  return promise->future();
}

}  // namespace lumiqo::ui::utils
