// The main window's frame: its own title bar, 30 pixels high, that moves the window when dragged
// (once the pointer has travelled the drag distance) and maximises or restores it on a double
// click, with the application's mark, the title and the window buttons (Exit, Settings,
// minimise, maximise or restore, close).
#pragma once

#include <optional>

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QToolButton;

namespace lumiqo::ui::widgets {
class FileDialogs;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class AppConfiguration;
class DownloadManager;
class EngineHandle;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class ShutdownCoordinator;
struct ShellContext;

class WindowButtons : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 46;
  static constexpr int kHeight = 30;

  // The Preferences dialog's add-in page downloads with `downloads` and installs with `seams`.
  WindowButtons(EngineHandle& engine, AppConfiguration& settings, ShutdownCoordinator& exit, DownloadManager& downloads,
                widgets::FileDialogs& dialogs, Seams& seams, QWidget* parent = nullptr);

  QToolButton* settingsButton() const { return settings_; }
  QToolButton* closeButton() const { return close_; }

  // Stops the proxy (the system proxy switched back first), then the window goes and the
  // process ends with exit code 0: the application's one exit routine.
  void pressExit();
  void pressSettings();
  // Restores a minimised window, else minimises it.
  void pressMinimize();
  // Leaves the maximised state, else maximises; then shows the other button.
  void pressMaximize();
  // Hides the window (the tray brings it back).
  void pressClose();
  // Maximise or restore, as the window is now.
  void rebuild();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  EngineHandle& engine_;
  ShutdownCoordinator& exitRoutine_;
  AppConfiguration& appConfiguration_;
  DownloadManager& downloads_;
  widgets::FileDialogs& dialogs_;
  Seams& seams_;
  QToolButton* exit_;
  QToolButton* settings_;
  QToolButton* minimize_;
  QToolButton* maximize_;
  QToolButton* close_;
  QPointer<QWidget> watched_;
};

// The title bar: the drag area of the window.
class WindowTitleBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 30;

  WindowTitleBar(QWidget* title, WindowButtons* buttons, QWidget* parent = nullptr);
  WindowButtons* buttons() const { return buttons_; }
  // A double click: maximise, or restore a maximised window.
  void toggleMaximized();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  WindowButtons* buttons_;
  // Where a press of the left button began, until the pointer travels the drag distance.
  std::optional<QPoint> dragFrom_;
};

// The frame of the main page: the title bar with `title` in its middle, `body` below it; its
// buttons reach the engine and the window's services in `context`.
struct Window {
  QWidget* title = nullptr;
  QWidget* body = nullptr;
  EngineHandle& engine;
  const ShellContext& context;

  QWidget* build(QWidget* parent) const;
};

}  // namespace lumiqo::ui::shell
