// A small Cancel/Confirm dialog around a content control of the caller's: a bold title in small
// type, the content, and the buttons "取消" / "Cancel" and "确认" / "Confirm". Each button closes the
// dialog first and then calls its callback; a click beside the dialog closes it without either.
#pragma once

#include <functional>

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/component/dialogs.h"

namespace lumiqo::ui::utils {

// The future completes once the dialog has closed. `dialog` (optional) receives the open dialog.
QFuture<void> showConfirmMyDialog(QWidget* context, QWidget* content, std::function<void()> onCancel,
                                  std::function<void()> onConfirm, const QString& title,
                                  QPointer<ModalDialog>* dialog = nullptr);

}  // namespace lumiqo::ui::utils
