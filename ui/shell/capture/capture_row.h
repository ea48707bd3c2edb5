// One row of the capture list: the request's status, address and picture, its download into
// the save folder with progress and cancel, the saved file, the click that hands it to the
// preview pane, and its context menu (copy, Repeat, delete, open in the browser, download, the
// folder and the saved file).
//
// The list paints only the rows on screen (capture_view.h); what a row shows and does lives
// here, apart from the widgets. A repaint of the list makes every row new: `CaptureRows::renew`
// drops the row states, which then start afresh from their request. The window's downloads are
// kept apart from the rows, in one table by request id, so a row made anew still shows Stop and
// the progress of its running download, and a target that is downloading is not started again.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "network/http/http_message.h"
#include "ui/shell/capture/records.h"

class QNetworkAccessManager;

namespace lumiqo::ui {
class AppConfiguration;
class EngineHandle;
class DownloadManager;
class Seams;
enum class TaskStatus;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class CaptureList;

using RequestPtr = std::shared_ptr<HttpRequest>;

// ---- the row's picture ----

enum class RowPicture { questionMark, error, svg, raster, video, kind };

struct PictureRule {
  RowPicture picture = RowPicture::questionMark;
  ContentType kind = ContentType::http;  // for RowPicture::kind
  bool musicNote = false;                // video: a separate audio track
  bool live = false;                     // video: a live stream
};

// What the leading picture of a request's row is: a question mark without a response, an error
// for a failure report, the picture fetched from the request's address for an image (SVG or
// raster by its Content-Type), the video stack for a video, else the icon of its kind.
PictureRule pictureRuleOf(const HttpRequest& request);

// The status code a row shows (−1 while there is no response) and its title: "[" + code + "] "
// followed by the request's domain and path. An exchange a block rule stopped shows "Blocked" in
// place of the code, one a rewrite rule changed ", rewritten" after it (in the active language);
// the reason of a block is the row's failure, so it has nothing to download.
int rowStatusCode(const HttpRequest& request);
QString rowTitle(const HttpRequest& request);
// The reason of a failure report (its response's status is below 0), or "" for any other row.
QString rowFailure(const HttpRequest& request);

// Pictures fetched from captured addresses (http and https only, never through a proxy), kept by
// address, scaled to the size of a row's picture.
class RowPictures : public QObject {
  Q_OBJECT

 public:
  enum class Phase { loading, shown, failed };
  struct Picture {
    Phase phase = Phase::loading;
    QImage image;
    qint64 received = 0;
    qint64 total = -1;
  };
  static constexpr std::size_t kKept = 512;
  static constexpr int kLoadsAtOnce = 6;
  static constexpr int kPixels = 80;  // 40 logical pixels at twice the density

  explicit RowPictures(QObject* parent = nullptr);
  // The picture of `url`; the first ask makes it from `body` (the captured bytes) when given,
  // else starts its load from the address.
  const Picture& get(const QString& url, bool svg, const Bytes* body = nullptr);

 Q_SIGNALS:
  void changed();

 private:
  void pump();
  void finished(const QString& url, const QByteArray& bytes, bool ok, bool svg);
  // The row-sized picture of an image's bytes (null when they are none).
  static QImage decode(const QByteArray& bytes, bool svg);
  QNetworkAccessManager* network_;
  std::unordered_map<std::string, Picture> pictures_;
  std::list<std::string> order_;  // the oldest first
  std::list<std::pair<QString, bool>> queue_;
  int loading_ = 0;
  Picture failed_{Phase::failed, {}, 0, -1};
};

// The client applications' icons (ProcessInfo::getIcon on the engine), kept by program.
class AppIcons : public QObject {
  Q_OBJECT

 public:
  explicit AppIcons(EngineHandle& engine, QObject* parent = nullptr);
  // The icon of the request's program: null while it is fetched, and when it has none.
  QImage icon(const HttpRequest& request);

 Q_SIGNALS:
  void changed();

 private:
  EngineHandle& engine_;
  std::unordered_map<std::string, std::optional<QImage>> icons_;
};

// ---- the saved file of an exchange ----

// The file a row's own download wrote: kept by the exchange (its attribute "savedFile"), with the
// address it was fetched from, so that a row never shows another address's file as its own.
struct SavedFile {
  std::string url;
  std::filesystem::path path;
};
// The exchange's saved file while it is its own address's (and not otherwise), whether or not
// the file is still there.
std::optional<SavedFile> savedFileOf(const HttpRequest& request);
void setSavedFile(HttpRequest& request, SavedFile saved);
void forgetSavedFile(HttpRequest& request);

// ---- the window's downloads ----

class DownloadTable : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    QString taskId;
    DownloadRecord bean;
    double progress = -1;
  };

  // The downloads run on `manager`, the window's downloader.
  explicit DownloadTable(DownloadManager& manager, QObject* parent = nullptr);

  // Starts the download of `request`'s `bean` (its id: the request's) into `folder` with the
  // referer, under a free name (nothing in the folder is replaced); false, and nothing started,
  // while a download of that request runs. Once complete the request keeps its saved file; a
  // failure is told in a toast and kept for the row, with its reason.
  bool start(const std::shared_ptr<HttpRequest>& request, DownloadRecord bean, const QString& folder,
             const QString& referer);
  // Cancels the request's download (its bytes are deleted); false when none runs.
  bool cancel(const std::string& requestId);
  const Entry* find(const std::string& requestId) const;
  bool running(const std::string& requestId) const { return find(requestId) != nullptr; }
  // Why the request's last download failed; "" when it did not.
  QString failure(const std::string& requestId) const;

  // Where toasts appear (the window's root when none).
  void setContext(QWidget* context) { context_ = context; }

 Q_SIGNALS:
  // A download's progress or status changed.
  void changed(const QString& requestId);

 private:
  void status(const std::string& requestId, const QString& taskId, TaskStatus status);
  DownloadManager& manager_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, QString> failures_;
  QPointer<QWidget> context_;
};

// ---- the rows ----

class CaptureRows;

struct MenuEntry {
  QString label;    // in the active language; empty for a separator
  QString english;  // the English label (test actions pick entries by it)
  QIcon icon;
  std::function<void()> action;
  bool separator() const { return label.isEmpty(); }
};

// What a row shows.
struct RowLook {
  int statusCode = -1;
  QString title;  // "[code] " + domain + path
  bool titleRed = false;
  // A failure report's reason, shown under the title; such a row has nothing to download.
  QString failure;
  bool hasButton = true;
  PictureRule picture;
  ButtonState button = ButtonState::download;
  double progress = -1;
  QString localPath;
  // Why the row's last download failed (shown under the title until the next download).
  QString downloadError;
  bool selected = false;
};

class CaptureRowState {
 public:
  // initState: the save folder is taken from the settings now.
  CaptureRowState(CaptureRows& rows, RequestPtr request);

  const RequestPtr& request() const { return request_; }
  QString selectedId;
  QString configPath;

  // The name the request's address is saved under ("" when the address does not parse).
  QString getFileNameL() const;
  bool hasTask(const QString& id) const;
  // The bean of this build: Stop while the request downloads, Open File once the saved file is
  // there (looked at once per row), else Download.
  DownloadRecord currentDownload();
  // The saved file under the bean's name: complete with its path, else no path.
  DownloadRecord checkDownloadFile(DownloadRecord bean) const;
  void downloadFile(DownloadRecord bean);
  bool getSelected(const std::string& id) const;
  void setSelected(const std::string& id);
  // A click: hands the request to the pane unless this row selected it last.
  void onItemClick(std::function<void()> done = {});
  // The trailing button: Open File, Stop or Download.
  void pressButton();
  void cancelDownload();
  std::vector<MenuEntry> contextualMenu();
  RowLook look();
  // The saved file was written or removed: look again.
  void forgetFileCheck() { fileCheck_.reset(); }

  // The menu's actions.
  void copyUrl();
  void repeat();
  void deleteLocalFile();
  // Delete the Record: its running download is canceled first, then the row goes.
  void deleteRecord();
  void openFolder();

 private:
  DownloadRecord freshDownload() const;
  CaptureRows& rows_;
  RequestPtr request_;
  std::optional<DownloadRecord> fileCheck_;
};

// The row states of the list's current build and what all rows share.
class CaptureRows : public QObject {
  Q_OBJECT

 public:
  static constexpr int kFailToastMs = 2000;
  static constexpr int kCancelToastMs = 4000;

  // The rows copy, open and launch through `seams`.
  CaptureRows(EngineHandle& engine, AppConfiguration& settings, DownloadManager& downloads, Seams& seams,
              CaptureList& model, QObject* parent = nullptr);

  // The list was built anew: every row starts afresh.
  void renew();
  // Counts the builds.
  unsigned generation() const { return generation_; }
  // The state of the request's row in this build (made on first use).
  CaptureRowState& state(const RequestPtr& request);

  // Where toasts appear (the window's root when none).
  void setContext(QWidget* context);
  QWidget* context() const { return context_.data(); }

  EngineHandle& engine() { return engine_; }
  AppConfiguration& settings() { return settings_; }
  Seams& seams() { return seams_; }
  CaptureList& model() { return model_; }
  DownloadTable& downloads() { return downloads_; }
  RowPictures& pictures() { return pictures_; }
  AppIcons& icons() { return icons_; }

 Q_SIGNALS:
  // Something a row shows changed (a download, a picture, an icon, the selection).
  void changed();

 private:
  EngineHandle& engine_;
  AppConfiguration& settings_;
  Seams& seams_;
  CaptureList& model_;
  DownloadTable downloads_;
  RowPictures pictures_;
  AppIcons icons_;
  QPointer<QWidget> context_;
  std::unordered_map<std::string, std::unique_ptr<CaptureRowState>> states_;
  unsigned generation_ = 0;
};

}  // namespace lumiqo::ui::shell
