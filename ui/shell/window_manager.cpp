#include "ui/shell/window_manager.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace lumiqo::ui::shell {

MainWindowOptions MainWindowOptions::fromSettings(const AppConfiguration& settings) {
  MainWindowOptions options;
  if (settings.windowSize()) options.size = *settings.windowSize();
  return options;
}

WindowManager::WindowManager(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
  window_->installEventFilter(this);
  lastState_ = window_->windowState();
  rest_.setSingleShot(true);
  rest_.setInterval(kRest);
  connect(&rest_, &QTimer::timeout, this, &WindowManager::rested);
  settle_.setSingleShot(true);
  settle_.setInterval(kSettle);
  connect(&settle_, &QTimer::timeout, this, &WindowManager::endPlacement);
}

void WindowManager::waitUntilReadyToShow(const MainWindowOptions& options, std::function<void()> show,
                                         std::function<void()> shown) {
  placing_ = true;
  shown_ = std::move(shown);
  setTitleBarHidden(options.titleBarHidden);
  window_->setWindowState(Qt::WindowNoState);
  setSize(options.size);
  if (options.center) center();
  setMinimumSize(options.minimumSize);
  if (show) show();
  // The system places the window in its own time: the placement ends when it has been still for a
  // moment, at the latest after kSettle.
  settle_.start();
  rest_.start();
}

void WindowManager::endPlacement() {
  if (!placing_) return;
  placing_ = false;
  settle_.stop();
  rest_.stop();
  movedPending_ = resizedPending_ = stateSettling_ = false;
  lastState_ = window_->windowState();
  if (shown_) {
    auto shown = std::move(shown_);
    shown_ = nullptr;
    shown();
  }
}

void WindowManager::show() { window_->show(); }
void WindowManager::hide() { window_->hide(); }

void WindowManager::focus() {
  window_->raise();
  window_->activateWindow();
}

void WindowManager::maximize() {
  if (window_->isVisible())
    window_->showMaximized();
  else
    window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
}

void WindowManager::minimize() { window_->showMinimized(); }
void WindowManager::restore() { window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized); }
bool WindowManager::isMaximized() const { return window_->isMaximized(); }
bool WindowManager::isMinimized() const { return window_->isMinimized(); }
QPointF WindowManager::position() const { return window_->pos(); }
QSizeF WindowManager::size() const { return window_->size(); }
void WindowManager::setPosition(const QPointF& position) { window_->move(position.toPoint()); }

void WindowManager::setSize(const QSizeF& size) {
  window_->resize(std::max(1, qRound(size.width())), std::max(1, qRound(size.height())));
}

void WindowManager::setMinimumSize(const QSizeF& size) {
  window_->setMinimumSize(qRound(size.width()), qRound(size.height()));
}

void WindowManager::center() {
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect available = screen->availableGeometry();
  QSize frame = window_->frameGeometry().size();
  if (frame.isEmpty()) frame = window_->size();
  window_->move(available.x() + (available.width() - frame.width()) / 2,
                available.y() + (available.height() - frame.height()) / 2);
}

void WindowManager::setTitleBarHidden(bool hidden) {
  const bool visible = window_->isVisible();
  window_->setWindowFlag(Qt::FramelessWindowHint, hidden);
  if (visible) window_->show();
}

void WindowManager::addListener(WindowListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void WindowManager::removeListener(WindowListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

bool WindowManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Move: geometryChanged(true); break;
      case QEvent::Resize: geometryChanged(false); break;
      case QEvent::WindowStateChange: {
        const Qt::WindowStates now = window_->windowState();
        const bool becameMaximized = (now & Qt::WindowMaximized) && !(lastState_ & Qt::WindowMaximized);
        lastState_ = now;
        if (placing_) {
          rest_.start();
          break;
        }
        // The moves and resizes of a state change are part of it.
        stateSettling_ = true;
        movedPending_ = resizedPending_ = false;
        rest_.start();
        if (becameMaximized) {
          auto listeners = listeners_;
          for (WindowListener* l : listeners) l->onWindowMaximize();
        }
        break;
      }
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void WindowManager::geometryChanged(bool moved) {
  if (!window_->isVisible()) return;
  rest_.start();
  if (placing_ || stateSettling_) return;
  if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
  if (moved)
    movedPending_ = true;
  else
    resizedPending_ = true;
}

void WindowManager::rested() {
  if (placing_) {
    if (window_->isVisible()) endPlacement();
    return;
  }
  if (stateSettling_) {
    stateSettling_ = false;
    return;
  }
  const bool moved = movedPending_, resized = resizedPending_;
  movedPending_ = resizedPending_ = false;
  auto listeners = listeners_;
  if (moved) {
    for (WindowListener* l : listeners) l->onWindowMoved();
  }
  if (resized) {
    for (WindowListener* l : listeners) l->onWindowResized();
  }
}

void WindowChangeListener::onWindowMoved() {
  appConfiguration_.setWindowPosition(windowManager_.position());
  appConfiguration_.flushConfig();
}

void WindowChangeListener::onWindowResized() {
  appConfiguration_.setWindowSize(windowManager_.size());
  appConfiguration_.flushConfig();
}

void WindowChangeListener::onWindowMaximize() {
  appConfiguration_.setWindowSize(std::nullopt);
  appConfiguration_.setWindowPosition(std::nullopt);
  appConfiguration_.flushConfig();
}

}  // namespace lumiqo::ui::shell
