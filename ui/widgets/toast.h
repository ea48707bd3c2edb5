// The one toast of a window: a short plain text near the bottom of the window for a while (1 s
// unless told otherwise, 3 s for a failure). A new toast replaces the one on screen.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace lumiqo::ui::widgets {

class Toast : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kDefaultMs = 1000;
  // A failure the user has to read stays longer.
  static constexpr int kErrorMs = 3000;

  // Shows `text` over the window of `context` (the root window when null) for `ms`.
  static Toast* show(QWidget* context, const QString& text, int ms = kDefaultMs);
  // The same on a background of its own (white text), for failures shown in red.
  static Toast* show(QWidget* context, const QString& text, int ms, const QColor& background);
  // The toast on screen over the window of `context` (the root window when null), or nullptr.
  static Toast* shownOn(QWidget* context);

  int durationMs() const { return ms_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Toast(QWidget* host, const QString& text, int ms, const QColor& background);
  void place();

  int ms_;
  QTimer timer_;
};

}  // namespace lumiqo::ui::widgets
