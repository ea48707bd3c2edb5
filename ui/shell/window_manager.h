// The main window's manager: placement at start, the window operations the shell uses, and the
// window events (moved, resized, maximised) for its listeners.
//
// Events tell of the user's changes only. The start-up placement (size, centring, maximise, the
// move to a saved position) and what the system does to settle it report nothing; a state change
// (maximise, restore, minimise) is told as that state change, not as a move or resize. Moves and
// resizes are told once the window has come to rest, as at the end of a drag.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include "ui/core/configuration.h"

namespace lumiqo::ui::shell {

struct MainWindowOptions {
  QSizeF size{1100, 650};
  bool center = true;
  QSizeF minimumSize{800, 600};
  bool titleBarHidden = true;

  static constexpr double kDefaultWidth = 1100, kDefaultHeight = 650;
  // The saved window size when there is one, else 1100 × 650; centred; at least 800 × 600; no
  // system title bar.
  static MainWindowOptions fromSettings(const AppConfiguration& settings);
};

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void onWindowMoved() {}
  virtual void onWindowResized() {}
  virtual void onWindowMaximize() {}
};

class WindowManager : public QObject {
  Q_OBJECT

 public:
  // How long the window must stay still before a move or resize is told.
  static constexpr std::chrono::milliseconds kRest{350};
  // The longest the start-up placement is given to settle.
  static constexpr std::chrono::milliseconds kSettle{1500};

  explicit WindowManager(QWidget* window, QObject* parent = nullptr);

  QWidget* window() const { return window_.data(); }

  // Applies the options (title bar, normal state, size, centring, minimum size), then runs `show`
  // (which places and shows the window). Events start once the window has settled after that;
  // `shown` is called then, with the window where it came to rest.
  void waitUntilReadyToShow(const MainWindowOptions& options, std::function<void()> show,
                            std::function<void()> shown = {});
  bool placing() const { return placing_; }

  void show();
  void hide();
  void focus();
  void maximize();
  void minimize();
  void restore();
  bool isMaximized() const;
  bool isMinimized() const;
  // Logical pixels.
  QPointF position() const;
  QSizeF size() const;
  void setPosition(const QPointF& position);
  void setSize(const QSizeF& size);
  void setMinimumSize(const QSizeF& size);
  void center();
  void setTitleBarHidden(bool hidden);
  // The brightness of the system's frame; nothing to do where the app draws its own frame.
  void setBrightness(ThemeMode mode) { (void)mode; }

  void addListener(WindowListener* listener);
  void removeListener(WindowListener* listener);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void geometryChanged(bool moved);
  void rested();
  void endPlacement();

  QPointer<QWidget> window_;
  std::vector<WindowListener*> listeners_;
  bool placing_ = false;
  bool movedPending_ = false;
  bool resizedPending_ = false;
  bool stateSettling_ = false;
  Qt::WindowStates lastState_;
  QTimer rest_;
  QTimer settle_;
  std::function<void()> shown_;
};

// Keeps the main window's size and position in the UI settings for the next start: a move stores
// the position, a resize the size, a maximise clears both; each writes the file.
class WindowChangeListener : public WindowListener {
 public:
  WindowChangeListener(AppConfiguration& appConfiguration, WindowManager& windowManager)
      : appConfiguration_(appConfiguration), windowManager_(windowManager) {}

  void onWindowMoved() override;
  void onWindowResized() override;
  void onWindowMaximize() override;

 private:
  AppConfiguration& appConfiguration_;
  WindowManager& windowManager_;
};

}  // namespace lumiqo::ui::shell
