// The bottom bar of the main window: the network indicator, the tip the home page gives it, the
// status of the update installer's download, its progress and the version button.
//
// At its first show the bar checks silently whether another version is published (the "New"
// badge); a press on the version button checks again and, when there is an update, asks, downloads
// the installer into the user's private folder (Folders::privateTemp) under a name of the bar's
// own, whatever the address names, and starts that file once it passes the program check. Its state (BottomBarState)
// lives as long as the home page; the widgets are made anew at each rebuild. Its disposal shuts the window's downloader
// down.
//
// Journal: {"kind":"update","result":"update"|"none"|"failed","user":bool} once per checked
// answer, and {"kind":"bottombar","text","hasUpdate","progress"} whenever the version label, the
// badge or the progress changes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/widgets/dialogs.h"
#include "ui/shell/capture/records.h"
#include "ui/core/scheduler.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace lumiqo::ui {
class DownloadManager;
class Seams;
struct AppVersion;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class BottomBarState;

// The update checker.
class UpdateChecker : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kTimeout{20000};

  // `version` is this application's (it outlives the checker).
  UpdateChecker(QString url, const AppVersion& version, QObject* parent = nullptr);

  QString url;
  BottomBarState* bottomBarState = nullptr;
  // The request counts as failed after this long.
  std::chrono::milliseconds timeout = kTimeout;

  // Fetches the update document (HTTP GET, no proxy) and reports with onUpdateMessage exactly
  // once: failed for no answer, a time-out or a status other than 200; no update for a body that
  // is not an update document, for the version this application has, or for another version
  // without an installer address.
  void checkUpdate();

 private:
  const AppVersion& version_;
  QNetworkAccessManager* network_;
};

// The network indicator's state: the kinds of connection, "none" until told otherwise.
class CheckNetworkState : public QObject {
  Q_OBJECT

 public:
  // Asks `seams`' connectivity.
  explicit CheckNetworkState(Seams& seams, QObject* parent = nullptr);
  ~CheckNetworkState() override;

  // Asks once (a failure is a debug line "Couldn't check connectivity status" and keeps the
  // kinds) and follows the reachability changes.
  void initState();
  void initConnectivity();
  void dispose();
  const QStringList& kinds() const { return kinds_; }

 signals:
  void changed();

 private:
  void updateConnectionStatus(const QStringList& kinds);

  Seams& seams_;
  QStringList kinds_{QStringLiteral("none")};
  QMetaObject::Connection connectivitySubscription_;
  bool disposed_ = false;
};

class BottomBarState : public QObject {
  Q_OBJECT

 public:
  // `downloads` is the window's downloader; `seams` gives the version, the update endpoint, the
  // connectivity, the program check, the opener and the application-support folder; `scheduler`
  // times the clearing of the status 3 s after the installer started.
  BottomBarState(DownloadManager& downloads, Seams& seams, Scheduler& scheduler = Scheduler::qt(),
                 QObject* parent = nullptr);
  ~BottomBarState() override;

  // Reads the version and starts the silent check (once).
  void initState();
  // Shows the loading indicator and runs a check asked for by the user.
  void clickUpdate();
  // The version button's press: empties the status, then clickUpdate.
  void pressVersion();
  // The result of a check; `failed` only tells the journal that no answer was read.
  void onUpdateMessage(const UpdateDocument& bean, bool isNew, bool failed = false);
  // Downloads the installer of `bean` and starts it when it passes the program check.
  void install(const UpdateDocument& bean);
  // Downloads bean->url into the private folder under bean->fileName, with the bar's progress and
  // status.
  QFuture<std::shared_ptr<DownloadRecord>> downloadFile(std::shared_ptr<DownloadRecord> bean);
  // Ends the window's downloads and the network indicator.
  void dispose();

  // Where dialogs and toasts open (the bar's widget; the window's root when none).
  void setContext(QWidget* context) { context_ = context; }

  QString versionText;
  UpdateChecker* update;
  bool userStarted = false;
  bool hasUpdate = false;
  double progress = -1;
  QString statusText;
  CheckNetworkState* network;

  // The loading indicator of the user's check, while it is open.
  widgets::ModalDialog* loading() const { return loading_.data(); }

 signals:
  void changed();

 private:
  void notify();
  void showLoading();
  void startInstaller(const QString& path);

  Seams& seams_;
  Scheduler& scheduler_;
  DownloadManager& downloads_;
  QPointer<QWidget> context_;
  QPointer<widgets::ModalDialog> loading_;
  bool started_ = false;
  bool disposed_ = false;
  struct Journaled {
    QString text;
    bool hasUpdate = false;
    double progress = -1;
    bool operator==(const Journaled&) const = default;
  };
  std::optional<Journaled> journaled_;
};

// The network indicator: a 16 × 16 box with one icon per kind (the first one visible).
class CheckNetwork : public QWidget {
  Q_OBJECT

 public:
  CheckNetwork(CheckNetworkState& state, int size, QWidget* parent = nullptr);
  // The icon of a kind and whether it is drawn grey.
  enum class Glyph { bluetooth, wifi, mobile, vpnLock, shield, wifiOff };
  static Glyph glyphOf(const QString& kind);

 private:
  void rebuild();
  CheckNetworkState& state_;
  int size_;
};

class BottomBar : public QWidget {
  Q_OBJECT

 public:
  BottomBar(BottomBarState& state, QString text, QWidget* parent = nullptr);
  void setText(const QString& text);

 private:
  void refresh();
  BottomBarState& state_;
};

}  // namespace lumiqo::ui::shell
