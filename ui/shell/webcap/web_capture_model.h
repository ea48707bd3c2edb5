// The rules of the web-page capture, apart from its widgets and its browser: the addresses found
// in a text, the clipboard offer's decision, the typed address made loadable, and the page's
// model (the videos the page loads, their thumbnails, the grid with its selection, the player's
// box and the browser pane's share of the width).
//
// Test journal: {"kind":"grid","cells":[{"url","thumb"}]} after each repaint of the grid (thumb:
// the thumbnail's absolute path, or null).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFuture>
#include <QString>
#include <QStringList>

#include "network/http/http_message.h"
#include "ui/shell/search_model.h"
#include "ui/core/listenable_list.h"
#include "ui/core/scheduler.h"

class QObject;

namespace lumiqo::ui {
class CaptureStore;
class Clipboard;
struct Folders;
}  // namespace lumiqo::ui

namespace lumiqo::ui::media {
class FfmpegRunner;
}  // namespace lumiqo::ui::media

namespace lumiqo::ui::shell {

namespace utils {
// Every web address in `text`, in order: the pattern
// http[s]?://(?:[a-zA-Z]|[0-9]|[$-_@.&+]|[!*\(\),]|(?:%[0-9a-fA-F][0-9a-fA-F]))+ with letter case
// ignored, in the text's shell words (a copied command's quotes are not taken in). A match ends
// at a blank, at a character outside the pattern or at the end.
QStringList getUrlfromString(const QString& text);
}  // namespace utils

namespace webcap {

using RequestPtr = std::shared_ptr<HttpRequest>;
using PageRequests = ListenableList<RequestPtr>;

// The clipboard offer's first steps: nothing when the clipboard holds no text; otherwise the
// text goes to `onRead`, and the addresses in it are offered unless the text equals `lastText`
// (the same clipboard is offered once) or holds none.
std::optional<QStringList> clipboardOffer(Clipboard& clipboard, QString lastText,
                                          const std::function<void(const QString&)>& onRead);

// The addresses a typed one is tried as, in order, as a browser would: without surrounding
// blanks; as typed when it has a scheme ("…://"); "http://" in front for a plain host (a name
// without a dot, such as localhost, or an IP address); else "https://" in front, then "http://"
// should that fail. None for an empty text.
QStringList addressCandidates(const QString& typed);
// The first of them ("" for none).
QString loadableAddress(const QString& typed);

// Why a page did not load, as a sentence in the active language.
enum class LoadError { connection, certificate, httpStatus, other };
QString loadErrorText(LoadError kind, int code, const QString& url);

// The address with the query parameters "_session_id" and "testst" removed.
QString requestUrlExceptQuery(const QString& url);
// Lower-case hexadecimal MD5 of the text's UTF-8 bytes.
QString urlMd5(const QString& text);
// The key under which one video is collected once.
QString urlKey(const QString& url);
// The key pairing a video-only track with its audio-only track: the text between the first two
// "@" of the Base64-decoded query parameter "rc" ("" when there is none).
QString trackPairKey(const QString& url);

// The icon in a cell's corner.
enum class CellIcon { video, audio, live };
CellIcon cellIcon(const QString& url);

struct GridCell {
  RequestPtr request;
  QString url;
  QString thumb;  // the thumbnail's file, "" when it has none
};

// Makes the thumbnail of `url` into `outputPath`: the file, or nothing when the run failed or
// could not start.
using ThumbnailMaker = std::function<QFuture<std::optional<QString>>(const QString& outputPath, const QString& url)>;
// The thumbnail of `runner` (the frame at 5 s); the runner outlives the maker.
ThumbnailMaker ffmpegThumbnails(media::FfmpegRunner& runner);

class WebCaptureModel : public ListenerListEvent<RequestPtr> {
 public:
  static constexpr std::chrono::milliseconds kRepaintDelay{500};
  static constexpr double kInitialWeight = 0.5;

  // `saveFolder` gives the save folder at each use (it may change while the page is open); the
  // documents folder of `folders` stands in while it is empty.
  WebCaptureModel(ThumbnailMaker thumbnails, std::function<QString()> saveFolder, const Folders& folders,
                  Scheduler& scheduler = Scheduler::qt());
  ~WebCaptureModel() override;

  // Sets the page filter (video responses of the process `browserProcess`) and listens to the
  // page list.
  void initState(const std::string& browserProcess);
  // Stops listening and empties the page list; later reports are ignored.
  void dispose();

  // Takes the exchanges of `store` (the page's server's): the store lists none of them (it holds
  // each until its response has come), and each response goes to onResponse.
  void subscribe(CaptureStore& store);
  // The store's reports are no longer taken.
  void unsubscribe();

  // A response of the page's server: its request joins the page list when it passes the filter
  // and no request with the same key is there.
  void onResponse(const std::shared_ptr<HttpResponse>& response);
  bool hasRequest(const HttpRequest& request) const;

  // The thumbnail folder (the save folder + "/VideoThumb/"), made when missing.
  QString getTempPath();
  // The thumbnail folder + the MD5 of the media address + ".png".
  QString getFileName(const QString& url);
  static bool fileExists(const QString& path);

  // The page list's listener: a collected request gets its thumbnail (made when missing, waited
  // for), its selection entry and a grid cell; the grid repaints 500 ms later.
  void onAdd(const RequestPtr& request) override;

  // The grid's delayed repaint: several additions within 500 ms share one.
  void changeState();

  // A click on a cell: nothing (false) when it is already selected; else it becomes the
  // selected one, the player is shown, and `play` gets the request with its paired tracks.
  bool onCellClicked(const RequestPtr& request);
  bool getSelected(const RequestPtr& request) const;
  void setSelected(const std::string& id);
  const std::string& selectedId() const { return selectedId_; }

  // The track pairing over the page list.
  QString searchVideoTrackUrl(const HttpRequest& request) const;
  QString searchAudioTrackUrl(const HttpRequest& request) const;

  // The records button: shows or hides the player box.
  void hidePlyer();
  bool playerShown() const { return playerShown_; }

  // The player's full-screen and download-dialog switch: true collapses the browser pane, false
  // gives it the share the user last dragged.
  void setWebViewWindow(bool fullScreen);
  // A drag of the divider: the browser pane's share (not rebuilt).
  void onDragged(double weight) { savedWeight = weight; }

  // The Clear button: empties the grid and the page list (the selection map is kept).
  void clear();

  PageRequests pageRequests;
  SearchModel pageFilter;
  std::vector<GridCell> gridItems;
  std::shared_ptr<std::map<std::string, bool>> checkedById = std::make_shared<std::map<std::string, bool>>();
  double webViewWeight = kInitialWeight;
  double savedWeight = kInitialWeight;
  bool repaintPending = false;

  // Redraw the grid (after the delay) and the body (the weight changed).
  std::function<void()> onGridRepaint;
  std::function<void()> onWeightChanged;
  // The player box was shown or hidden.
  std::function<void()> onPlayerToggled;
  // Load the request into the player with its paired video and audio tracks.
  std::function<void(const RequestPtr&, const QString& videoTrack, const QString& audioTrack)> play;

 private:
  void addCell(const RequestPtr& request, const QString& thumb);

  ThumbnailMaker thumbnails_;
  std::function<QString()> saveFolder_;
  const Folders& folders_;
  Scheduler& scheduler_;
  std::string selectedId_;
  bool playerShown_ = false;
  bool listening_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  CaptureStore* store_ = nullptr;
  std::unique_ptr<QObject> storeContext_;  // the store's connections
};

}  // namespace webcap
}  // namespace lumiqo::ui::shell
