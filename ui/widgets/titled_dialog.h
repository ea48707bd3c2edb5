// A modal dialog with a title row (an icon, the title and a close button at the right) above its
// content, which scrolls when it does not fit the window. The certificate, Preferences, port and
// About dialogs are made with it.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/widgets/dialogs.h"

namespace lumiqo::ui::widgets {

struct TitledDialogOptions {
  QPixmap icon;   // shown before the title; none: no icon
  QString title;  // plain text
  int titlePixelSize = 14;
  bool barrierDismissible = true;
  bool closeButton = true;
};

// Opens the dialog over the window of `context` and returns at once. The close button finishes
// the dialog with no answer.
QPointer<ModalDialog> showTitledDialog(QWidget* context, QWidget* content, const TitledDialogOptions& options);

}  // namespace lumiqo::ui::widgets
