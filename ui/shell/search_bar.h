// The search bar of the main window, above the capture list. Its upper row shows the proxy's
// status dot and listening address, the port button, the ticker of notices, the Repair Network
// button, the certificate indicator and the Start/Stop control; its lower row holds the
// client-application filter and the content-type filter, which write into one SearchModel and
// hand it to the home page.
//
// `SearchBarState` is the bar's state: it lives with the home page's state (across rebuilds of
// the widgets) and owns the Start/Stop control's state. `SearchBar` draws it. The ticker
// `MarqueeText` keeps its own state while it is on screen.
//
// Test journal: {"kind":"searchbar","address","ssl","sslTooltip","running","app","content"}
// whenever what the bar shows changes, and {"kind":"ticker","line","text"} at each step of the
// ticker that shows a notice.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include "ui/shell/search_model.h"
#include "ui/shell/capture/records.h"
#include "ui/shell/start_stop_control.h"
#include "ui/core/scheduler.h"

class QButtonGroup;
class QLabel;
class QNetworkAccessManager;
class QToolButton;

namespace lumiqo::ui::widgets {
class FileDialogs;
class ModalDialog;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class EngineHandle;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class ShutdownCoordinator;

// One client-application button of the filter.
struct BtItem {
  QString tooltip;
  QIcon icon;
  std::string processKey;  // compared with ProcessInfo::name; "All" for every application
};

class SearchBarState : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kCaDelay{1000};
  static constexpr int kRepairToastMs = 1000;
  static constexpr std::array<ContentType, 4> kSegments{ContentType::video, ContentType::image, ContentType::audio,
                                                        ContentType::http};

  struct Callbacks {
    std::function<void()> onClear;
    std::function<void(const SearchModel&)> onSearch;
    std::function<void()> onStart;
    std::function<void()> onStop;
  };

  // The notices come from the endpoint of `seams` and a notice's click opens with its launcher.
  SearchBarState(EngineHandle& engine, ShutdownCoordinator& exit, widgets::FileDialogs& dialogs, Seams& seams,
                 Callbacks callbacks, Scheduler& scheduler = Scheduler::qt(), QObject* parent = nullptr);
  ~SearchBarState() override;

  // Start-up: the notices, the certificate check (its result shown 1 s later), the status dot,
  // and the Start/Stop control's state (which starts the server when "startup" is set).
  void initState();
  // Fetches the notices document; status 200 with a JSON list of notices replaces `notices`.
  void checkNotice();
  // Reads the port and enableCA of the proxy settings and the port the server listens on again,
  // then repaints. With `restartOnNewPort` (the port dialog's Done), a running server listening
  // on another port than the configured one is stopped and started again on the new port.
  void refreshConfiguration(bool restartOnNewPort = false);

  // The client-application buttons in the active language.
  std::vector<BtItem> initData() const;
  // A client-application button: nothing when it is on already.
  void pressApp(std::size_t index);
  // A content segment: nothing when it is chosen already.
  void chooseContent(ContentType type);
  // Writes the filter choices into `searchModel` and hands it on.
  void onSearchFn();
  // The status dot pulses while the server runs.
  void setAnimation(bool running);
  // Stops a running main server through the Start/Stop control (its certificate check first),
  // then switches the system proxy off without waiting; `done` runs once the stop was started.
  void closeProxyServer(std::function<void()> done = {});
  // Repair Network: stops a running server as above, switches the system proxy off (also while
  // the server is stopped), and tells how that went.
  void repairNetwork(std::function<void(bool ok)> done = {});
  // The certificate dialog's check.
  void certificateChecked();

  // ---- what the bar shows ----
  // "Local Proxy Listening 127.0.0.1:port" (joined): the port the server listens on while it
  // runs, else the configured one.
  QString address() const;
  QString sslTooltip() const;
  // 0 … 1: the dot's place between 8 px grey and 12 px green.
  double dotValue() const;
  bool running() const { return launch_ && launch_->started(); }

  std::vector<Notice> notices;
  int noticesVersion = 0;  // moves on whenever `notices` is replaced
  std::array<bool, 4> appSelected{true, false, false, false};
  bool caEnabled = false;
  SearchModel searchModel = defaultSearchModel();
  ContentType contentType = ContentType::video;
  std::optional<std::string> processInfoName;
  int port = 0;           // the configured port
  int listeningPort = 0;  // the port the running server listens on, 0 while it is stopped

  StartStopState& launch() { return *launch_; }
  Seams& seams() const { return seams_; }
  EngineHandle& engine() { return engine_; }
  widgets::FileDialogs& dialogs() { return dialogs_; }
  // Where toasts and dialogs appear (the window's root when none).
  void setContext(QWidget* context) { context_ = context; }
  QWidget* context() const { return context_.data(); }

 Q_SIGNALS:
  // Repaint.
  void changed();

 private:
  void journal();

  EngineHandle& engine_;
  widgets::FileDialogs& dialogs_;
  Seams& seams_;
  Callbacks callbacks_;
  Scheduler& scheduler_;
  std::unique_ptr<StartStopState> launch_;
  QVariantAnimation* animation_ = nullptr;
  bool forward_ = true;
  QNetworkAccessManager* network_;
  QPointer<QWidget> context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string journaled_;
};

// The ticker's steps: every 3 s the list moves one line up (in 2 s); after the last line it is
// back at the first at once.
class MarqueeTextModel {
 public:
  static constexpr std::chrono::milliseconds kStep{3000};
  static constexpr std::chrono::milliseconds kSlide{2000};

  explicit MarqueeTextModel(int itemHeight = 28) : itemHeight_(itemHeight) {}
  // One step for `count` items: where the list moves (animated), or nothing when it jumps back
  // to the top. `offset()` is the line's place afterwards.
  std::optional<int> step(std::size_t count);
  int offset() const { return offset_; }
  int itemHeight() const { return itemHeight_; }

 private:
  int itemHeight_;
  int offset_ = 0;
};

// The notice ticker: a box one line high showing the items one after another.
class MarqueeText : public QWidget {
  Q_OBJECT

 public:
  MarqueeText(std::vector<QWidget*> items, int itemHeight, Scheduler& scheduler = Scheduler::qt(),
              QWidget* parent = nullptr);
  ~MarqueeText() override;
  // Replaces the lines (the position stays).
  void setItems(std::vector<QWidget*> items);
  const MarqueeTextModel& state() const { return state_; }
  int position() const { return position_; }
  // The line shown now.
  int line() const { return itemHeight_ > 0 ? position_ / itemHeight_ : 0; }
  // The texts of the lines for the journal ("" for an empty line).
  std::vector<QString> lineTexts;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void tick();
  void place();
  void moveTo(int position);

  MarqueeTextModel state_;
  int itemHeight_;
  Scheduler& scheduler_;
  QWidget* column_;
  std::vector<QWidget*> items_;
  QVariantAnimation slide_;
  int position_ = 0;
  bool started_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The bar on screen.
class SearchBar : public QWidget {
  Q_OBJECT

 public:
  // `extraButton`, when given, makes a button that sits after the ticker (the web-page capture's).
  SearchBar(SearchBarState& state, std::function<QWidget*(QWidget*)> extraButton = {}, QWidget* parent = nullptr);

  QToolButton* repairButton() const { return repair_; }
  MarqueeText* ticker() const { return ticker_; }

  // The port button's press: the port dialog; the bar repaints once it has closed.
  void pressPort(std::function<void(widgets::ModalDialog*)> opened = {});
  // The certificate indicator's press: the certificate dialog.
  void pressCertificate();
  // Repair Network's press.
  void pressRepair();

 private:
  void refresh();
  void refreshNotices();

  SearchBarState& state_;
  QWidget* dot_;
  QLabel* address_;
  QToolButton* port_;
  MarqueeText* ticker_;
  QToolButton* repair_;
  QToolButton* certificate_;
  std::vector<QToolButton*> apps_;
  std::vector<QToolButton*> segments_;
  int shownNotices_ = -1;
};

}  // namespace lumiqo::ui::shell
