// The main window's home screen and its state. For now the screen shows the window's title strip,
// the capture view's idle text beside the preview pane, and the bottom bar; the search bar, the
// capture list and the rest arrive on this page.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include "network/http/http_message.h"
#include "ui/ostrune/previewer.h"
#include "ui/ostrune/request_sequence_model.h"
#include "ui/ostrune/socket_launch.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui {

class AppConfiguration;
class BottombarState;
class CaptureBridge;
class EngineHandle;

// A text value with listeners (the bottom bar's tip).
class TextNotifier {
 public:
  const QString& value() const { return value_; }
  void setValue(const QString& value);
  // Returns an id for removeListener.
  int addListener(std::function<void()> listener);
  void removeListener(int id);
  void dispose() { listeners_.clear(); }

 private:
  QString value_;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int nextId_ = 0;
};

// The state of the home page: made once, when the page first enters the screen; it outlives the
// rebuilds of its widgets.
class DesktopHomePageState {
 public:
  DesktopHomePageState(EngineHandle& engine, AppConfiguration& appConfiguration);
  ~DesktopHomePageState();

  // Releases the tip notifier, the lifecycle listener and the bottom bar (which ends the window's
  // downloads); not the proxy server or its listeners.
  void dispose();

  // The bottom bar's tip: "[0]" is shown as "Ready." while the proxy does not run.
  void onOperationTipNitfier(const QString& text);
  QString tipText() const;

  CapturedRequests capturedRequests;
  QPointer<QWidget> sequenceKey;  // the capture view, once it exists
  TextNotifier operationTip;
  bool isRunning = false;
  QString lastClipboardText;
  // The bottom bar's state: made with the page, started at its first show.
  std::unique_ptr<BottombarState> bottomBar;
  // The preview pane. Until the capture list is on this page, the pane shows the newest
  // captured response whose content is an image or a video.
  Previewer previewer;
  void previewNewestMedia(CaptureBridge& bridge);
  // Until the Start/Stop control is on this page: the main server starts at launch when the
  // proxy settings ask for it ("startup").
  void startAtLaunch();

  EngineHandle& engine;
  AppConfiguration& appConfiguration;
  // The main server's Start/Stop control (until the search bar holds it); starts the server at
  // once when the configuration's startup flag is on.
  std::unique_ptr<SocketLaunchState> launch;

 private:
  friend class DesktopHomePage;
  // The receiver of the page's engine answers and capture reports: they end with the state.
  QObject lifetime_;
  QPointer<QLabel> idleText_;  // the capture view's idle text while it is on screen
  static constexpr std::size_t kRecentRequests = 256;
  std::deque<std::shared_ptr<HttpRequest>> recentRequests_;
  QMetaObject::Connection appLifecycleListener_;
  bool disposed_ = false;
};

class DesktopHomePage final : public Screen {
 public:
  // With `bridge`, the preview pane follows the captured media.
  DesktopHomePage(EngineHandle& engine, AppConfiguration& appConfiguration, CaptureBridge* bridge = nullptr);
  std::string name() const override { return "Main"; }
  QWidget* build(QWidget* parent) override;
  DesktopHomePageState& state() { return *state_; }

 private:
  std::unique_ptr<DesktopHomePageState> state_;
};

}  // namespace lumiqo::ui
