// The visible mark of the keyboard focus: a ring in the theme's primary colour around the control
// that has the focus while the user works with the keyboard (Tab, Backtab, arrow keys, shortcuts).
// A click hides it until the next key press, as desktops do. The ring is drawn over the control's
// window, so control style sheets (many say "border:none") cannot hide it, and it follows the
// control as it moves or resizes. One per process, installed by the root application.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace lumiqo::ui::widgets {

class FocusRing : public QObject {
  Q_OBJECT

 public:
  // The distance between the control's edge and the ring, and the ring's width.
  static constexpr int kGap = 2;
  static constexpr int kWidth = 2;

  // Starts the process's ring (once; later calls do nothing). Needs a QApplication.
  static void install();
  // The control the ring is drawn around now, or nullptr while none is.
  static QWidget* target();
  // The drawn ring (a child of the control's window) while it shows, for tests.
  static QWidget* mark();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit FocusRing(QObject* parent);
  void follow(QWidget* focused);
  void place();

  QPointer<QWidget> target_;
  QPointer<QWidget> mark_;  // made again when the window it lay on is gone
  bool keyboard_ = false;
  bool placing_ = false;
};

}  // namespace lumiqo::ui::widgets
