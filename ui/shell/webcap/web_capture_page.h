// The web-page capture page: an embedded browser behind a proxy server of its own (on the main
// server's port, which the main server hands over first), with the videos the page loads in a
// grid of thumbnails and a player.
//
// How it opens: the search bar's web-capture button and the clipboard offer call
// handOverToPage (the main server stops and the system proxy is switched off, both awaited),
// then openWebCapture on the window's root: a page already open there is closed (its server
// stopped, awaited) and the new page takes its place, otherwise the page is pushed over the root.
// Leaving the page puts the main server back as it was before: started again when it ran.
//
// The browser: all its traffic goes to the page's server, loopback included. Its proxy switches
// are set once per process, before the first web view, naming the port of that first page; the
// page's server always binds that port (a port changed later reaches the page at the next start).
// It keeps its storage and cache in a named profile under the data folder, and trusts what the
// user's store trusts; a certificate error is accepted only when the chain's root is our root.
//
// Test journal: {"kind":"page","open":bool,"url"} when a page opens or closes (url: the first
// address, null for none).
#pragma once

#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "network/http/http_message.h"
#include "ui/shell/shell_context.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/shell/start_stop_control.h"
#include "ui/shell/capture/player_hooks.h"
#include "ui/shell/player/video_player.h"
#include "ui/shell/webcap/web_capture_browser.h"
#include "ui/shell/webcap/web_capture_hand_over.h"
#include "ui/shell/webcap/web_capture_model.h"

class QLineEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class QWebEngineCertificateError;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace lumiqo::ui {
class CaptureBridge;
class CaptureStore;
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class StartStopControl;
class StartStopState;
class VideoPlayerView;

struct WebCapturePageOptions {
  QString dataFolder;          // the application's cache folder
  std::optional<QString> url;  // the first address; none: the Douyin home page (Endpoints::webCaptureHome)
  int port = 0;                // the port the page's server binds (prepareEmbeddedBrowser)
  // Thumbnails (the ffmpeg runner unless replaced by a test).
  webcap::ThumbnailMaker thumbnails;
  // The process whose traffic is collected (the platform's embedded browser unless replaced).
  std::optional<std::string> browserProcess;
  // Without a browser (offscreen tests): the page shows an empty pane and loads nothing.
  bool withBrowser = true;
};

// The page's state: it lives as long as the page.
class WebCapturePageState : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kHomePage = "https://www.douyin.com/";

  // The page's server is registered with the context's exit routine.
  WebCapturePageState(EngineHandle& engine, ShellContext context, WebCapturePageOptions options,
                      QObject* parent = nullptr);
  ~WebCapturePageState() override;

  // The start: the page filter, the page list's listener, the first address in the field and
  // loaded, the player's full-screen action; the page's server starts with its Start/Stop
  // control.
  void initState();
  // The player's full-screen and download-dialog switch.
  void setWebViewWindow(bool fullScreen);
  // Loads the typed address (made loadable) and writes it back into the field.
  void requestData();
  // The back button: back when the browser can go back.
  void goBack();
  // Closes the page's side: the browser, the server (stopped, awaited; dropped, so the process's
  // current server is cleared), the recording of its player ("q"), the lists. `done` follows on
  // the UI thread. A second call only waits.
  void dispose(std::function<void()> done = {});
  bool disposed() const { return disposed_; }
  // Lets the browser's page go (the application ends).
  void releasePage();

  EngineHandle& engine() const { return engine_; }
  const ShellContext& shell() const { return context_; }
  webcap::WebCaptureModel& model() { return model_; }
  VideoPlayer& pagePlayer() { return pagePlayer_; }
  const ShellContext& context() const { return context_; }
  StartStopState& launch() const { return *launch_; }
  QWebEnginePage* webPage() const;
  const WebCapturePageOptions& options() const { return options_; }
  // The exchanges of the page's server.
  CaptureStore& store() const { return *store_; }
  bool canGoBack = false;
  QString address;        // the address field's text; it follows the page's navigation
  QString lastLoadError;  // the sentence shown for the last page that did not load

 signals:
  void addressChanged();
  void canGoBackChanged();

 private:
  void onCertificateError(const QWebEngineCertificateError& error);
  void load(const QString& address);
  // Loads a typed address as a browser would (webcap::addressCandidates): the next candidate
  // when one fails.
  void loadTyped(const QString& typed);
  // A load that failed: the next candidate, or a readable sentence in place of the error page.
  void onLoading(const QWebEngineLoadingInfo& info);

  EngineHandle& engine_;
  ShellContext context_;
  WebCapturePageOptions options_;
  webcap::WebCaptureModel model_;
  VideoPlayer pagePlayer_{capturePlayerHooks()};
  std::unique_ptr<CaptureStore> store_;
  std::unique_ptr<CaptureBridge> bridge_;
  // The page's server, made on the engine's loop at first use; touched there only.
  struct ServerSlot;
  std::shared_ptr<ServerSlot> slot_;
  std::unique_ptr<StartStopState> launch_;
  QPointer<QWebEnginePage> page_;
  QByteArray rootDer_;
  QStringList pendingCandidates_;
  QUrl loading_;  // the candidate being loaded
  bool disposed_ = false;
  bool disposing_ = false;
  std::vector<std::function<void()>> waiting_;
};

// The page on screen, over the window's root.
class WebCapturePage : public QWidget {
  Q_OBJECT

 public:
  WebCapturePage(EngineHandle& engine, ShellContext context, WebCapturePageOptions options, QWidget* parent = nullptr);
  ~WebCapturePage() override;

  WebCapturePageState& state() const { return *state_; }
  QLineEdit* addressField() const { return addressField_; }
  QToolButton* leaveButton() const { return leaveButton_; }
  StartStopControl* launchControl() const { return launch_; }
  QSplitter* body() const { return body_; }
  QWidget* grid() const { return grid_; }
  QPushButton* recordsButton() const { return recordsButton_; }
  QWidget* playerBox() const { return playerBox_; }
  VideoPlayerView* playerView() const { return playerView_; }
  QWebEngineView* browser() const { return browser_; }
  // The grid's cells, in order.
  QList<QWidget*> cells() const;

  // Lets the browser go, view first (the application ends).
  void releaseBrowser();
  // Leaves the page: disposes the state, then the widget goes and the leave action runs.
  void leave(std::function<void()> done = {});
  // What leaving runs once the page's server has stopped (restoreMainServer); a page that
  // replaces this one takes it over.
  void setOnLeft(std::function<void()> onLeft) { onLeft_ = std::move(onLeft); }
  std::function<void()> takeOnLeft() { return std::exchange(onLeft_, {}); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildTopBar(QWidget* bar);
  // The end-to-end test actions (web_capture_page_actions.cpp).
  void registerActions();
  void repaintGrid();
  void repaintBack();
  void applyWeight();
  void placePlayer();

  std::unique_ptr<WebCapturePageState> state_;
  QToolButton* leaveButton_ = nullptr;
  QToolButton* backButton_ = nullptr;
  QLineEdit* addressField_ = nullptr;
  QToolButton* loadButton_ = nullptr;
  StartStopControl* launch_ = nullptr;
  QSplitter* body_ = nullptr;
  QWidget* browserPane_ = nullptr;
  QWebEngineView* browser_ = nullptr;
  QWidget* grid_ = nullptr;
  QPushButton* recordsButton_ = nullptr;
  QWidget* playerBox_ = nullptr;
  VideoPlayerView* playerView_ = nullptr;
  bool leaving_ = false;
  std::function<void()> onLeft_;
};

// Opens a page over `root` (the root window when null): a page already open there is left
// first (awaited), then the new one is made with `make` and shown over the whole window.
// `onLeft` runs when the user leaves the new page (a replaced page hands its own on).
void openWebCapture(QWidget* root, std::function<WebCapturePage*(QWidget* parent)> make,
                    std::function<void()> onLeft = {});
// The page open over `root`, or nullptr.
WebCapturePage* currentWebCapture(QWidget* root = nullptr);

}  // namespace lumiqo::ui::shell
