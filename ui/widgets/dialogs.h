// The shared modal dialogs. A dialog lies over its window on a dimming barrier (a click on the
// barrier closes it when it may be dismissed that way) and belongs to the window's root, so it
// stays open when the root application rebuilds. Texts are shown as plain text.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QWidget>

namespace lumiqo::ui::widgets {

// The top-level widget that overlays (dialogs, toasts) for `context` belong to: its window; without
// a context, this process's root window (FluentApp's) when one is made, else nothing.
QWidget* overlayHost(QWidget* context);

// One open dialog: the barrier over the window with the dialog's card in its middle.
class ModalDialog : public QWidget {
  Q_OBJECT

 public:
  // Opens over the window of `context` (the root window when null). `title` and `text` are
  // what the test journal reports for it.
  ModalDialog(QWidget* context, QWidget* card, bool barrierDismissible, QString title, QString text);
  ~ModalDialog() override;

  QWidget* card() const { return card_; }
  bool barrierDismissible() const { return barrierDismissible_; }
  // Closes with an answer (nothing: closed from outside). A second call does nothing.
  void finish(std::optional<bool> answer);
  bool finished() const { return finished_; }

  // The dialogs open over `host`, the last opened last.
  static QList<ModalDialog*> openOn(QWidget* host);

  // Esc does what this button does (the dialog's Cancel); without one, Esc closes the dialog with
  // no answer, as its close button or a click outside would. A busy indicator turns Esc off.
  void setCancelButton(QAbstractButton* button) { cancelButton_ = button; }
  void setClosesOnEscape(bool closes) { closesOnEscape_ = closes; }

 signals:
  void closed(std::optional<bool> answer);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab and Backtab go round the dialog's own controls: the window beneath is out of reach.
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeCard();

  QPointer<QWidget> host_;
  QWidget* card_;
  bool barrierDismissible_;
  QString title_;
  QString text_;
  bool finished_ = false;
  QPointer<QAbstractButton> cancelButton_;
  bool closesOnEscape_ = true;
};

// The rounded surface of a dialog (corner radius 10), in the theme's dialog colour.
class DialogCard : public QWidget {
  Q_OBJECT

 public:
  explicit DialogCard(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

struct ConfirmDialogOptions {
  std::optional<QString> title;    // default "确认操作" / "Confirm operation"
  std::optional<QString> content;  // default "是否确认此操作?" / "Are you sure about this operation?"
  std::function<void()> onConfirm;
  std::function<void()> onCancel;
  bool prompt = false;  // a notice: only "Confirm"
  bool barrierDismissible = true;
};

// A Cancel/Confirm dialog. Cancel closes with false and then calls onCancel; Confirm closes with
// true and then calls onConfirm; a click outside (when allowed) closes with nothing and calls
// neither. The future gives the answer.
QFuture<std::optional<bool>> showConfirmDialog(QWidget* context, ConfirmDialogOptions options = {});

// A busy indicator on a barrier that a click does not dismiss; close it with finish().
QPointer<ModalDialog> showLoadingDialog(QWidget* context);

namespace utils {
// A small Cancel/Confirm dialog around `content` under a small bold title. Cancel closes it and
// calls onCancel, Confirm closes it and calls onConfirm, a click beside it closes it and calls
// neither. `closed` runs once the dialog has closed.
QPointer<ModalDialog> showConfirmMyDialog(QWidget* context, QWidget* content, std::function<void()> onCancel,
                                          std::function<void()> onConfirm, const QString& title,
                                          std::function<void()> closed = {});
}  // namespace utils

}  // namespace lumiqo::ui::widgets
