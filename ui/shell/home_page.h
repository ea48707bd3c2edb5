// The main window's one screen and its state.
//
// `HomePageState` is made once, with the page, and lives until the process ends. It shows
// the capture store's exchanges in the capture view (which subscribes to the store), checks the
// root certificate once at start and then puts the application into
// the notification area (About / Exit), and hands each return of the application to the
// foreground to the resume hook. The screen is the window frame (title bar with the window
// buttons) around the search bar, the capture view beside the preview pane, and the bottom bar.
//
// For the web-page capture: `setResumeHook` (run on each return to the foreground, with
// `lastClipboardText` to keep the clipboard text it handled), `setWebCaptureButton` (a button in
// the search bar after the ticker) and `searchBar().closeProxyServer` (stops the main proxy and
// switches the system proxy off).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "network/http/http_message.h"
#include "ui/shell/capture/previewer.h"
#include "ui/shell/capture/capture_view.h"
#include "ui/shell/search_bar.h"
#include "ui/shell/shell_context.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::widgets {
class ModalDialog;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class AppConfiguration;
class CaptureStore;
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class BottomBarState;
class SearchBar;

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

class HomePageState : public QObject {
  Q_OBJECT

 public:
  // `store` holds the main server's captured exchanges (the session's bridge feeds it).
  HomePageState(EngineHandle& engine, AppConfiguration& appConfiguration, ShellContext context, CaptureStore& store,
                Scheduler& scheduler = Scheduler::qt());
  ~HomePageState() override;

  // Start-up (once): the lifecycle subscription, the certificate check and then the tray, the
  // search bar's start-up.
  void initState();
  // Releases the tip notifier, the lifecycle subscription and the bottom bar (which ends the
  // window's downloads); not the proxy server.
  void dispose();

  // Applies a filter to the capture view while it exists (none: the default filter).
  void search(std::optional<SearchModel> model);
  // Empties the capture view (while it exists) and the store's list.
  void onClearAllRequest();
  // The capture view's count tip, shown in the bottom bar.
  void onOperationTipNotifier(const QString& text);
  // The launcher's start or stop.
  void changeState(bool running);
  void initSystemTray();
  // The tray's Exit: the application's one exit routine.
  void appExit();
  // The bottom bar's text: "Ready." in place of "[0]" while the proxy does not run.
  QString tipText() const;

  // Hooks of the web-page capture.
  void setResumeHook(std::function<void()> hook) { resumeHook_ = std::move(hook); }
  void setWebCaptureButton(std::function<QWidget*(QWidget*)> make) { webCaptureButton_ = std::move(make); }

  // The capture view's state once the page has been built (the view's key), else nullptr.
  CaptureViewState* sequence() const { return sequence_.get(); }
  // Makes the capture view's state (the page's first build).
  CaptureViewState& ensureSequence();
  SearchBarState& searchBar() { return searchBar_; }
  // At exit: the store's list is let go as it is, without freeing it item by item (the process
  // ends next; the system takes the memory back at once).
  void abandonCapture();
  CaptureStore& store() const { return store_; }
  // The exchanges listed, the oldest first.
  const RequestList& capturedRequests() const;

  // The main window (the page's widgets' window), while it exists.
  QWidget* window() const;
  void setPage(QWidget* page) { page_ = page; }
  QWidget* page() const { return page_.data(); }
  // The About dialog the tray opened, while it is open.

  TextNotifier operationTip;
  bool isRunning = false;
  QString lastClipboardText;
  std::unique_ptr<BottomBarState> bottomBar;
  Previewer previewer;
  EngineHandle& engine;
  AppConfiguration& appConfiguration;
  ShellContext context;

 Q_SIGNALS:
  // Repaint the page.
  void changed();

 private:
  void setUpTray();
  void showWindow();
  void aboutFromTray();
  // The end-to-end test actions (home_page_actions.cpp).
  void registerActions();
  // The actions whose context is the page's widgets (made anew at each build).
  void registerPageActions(QWidget* page);
  // {"kind":"budget","limit","held","listed","released","heldFrom"}: the budget's figures, the
  // store's list's size, how many of its exchanges were released and the place after the newest
  // released one.
  void journalBudget() const;

  CaptureStore& store_;
  Scheduler& scheduler_;
  SearchBarState searchBar_;
  std::unique_ptr<CaptureViewState> sequence_;
  std::function<void()> resumeHook_;
  std::function<QWidget*(QWidget*)> webCaptureButton_;
  QMetaObject::Connection appLifecycleListener_;
  QPointer<QWidget> page_;
  bool aboutOpen_ = false;
  bool started_ = false;
  bool disposed_ = false;

  friend class HomePage;
};

class HomePage final : public theme::Screen {
 public:
  HomePage(EngineHandle& engine, AppConfiguration& appConfiguration, ShellContext context, CaptureStore& store);
  std::string name() const override { return "Main"; }
  QWidget* build(QWidget* parent) override;
  HomePageState& state() { return *state_; }

 private:
  std::unique_ptr<HomePageState> state_;
};

}  // namespace lumiqo::ui::shell
