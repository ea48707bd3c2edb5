// The capture list: what the main window's list shows of the capture store, and the one Qt
// list model the list paints from.
//
// `CaptureList` is the plain core. It subscribes to the store: each request the store lists is
// offered to the view (shown when the filter in force lets it pass, at request time or when its
// response comes), an address is shown once (the store lists no second request of an address the
// view shows), separate video and audio tracks are paired, and it keeps the single selection,
// the removal, the count tip and the debounced repaint (the tip and the rows' states renewed).
// `CaptureListModel` brings the list on screen up to the view by one path, `catchUp`: at the end
// of each hand-over of the store the rows appended meanwhile are inserted in one insert and the
// rows whose response came are updated alone; a change that takes rows out of the view (a filter,
// a removal, the clearing) resets it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <QAbstractListModel>
#include <QFuture>
#include <QObject>
#include <QString>

#include "network/http/http_message.h"
#include "ui/core/scheduler.h"
#include "ui/engine/capture_store.h"
#include "ui/shell/capture/capture_list_index_model.h"
#include "ui/shell/search_model.h"

namespace lumiqo::ui::shell {

// What the model tells the preview pane beside the list.
class PreviewerHooks {
 public:
  virtual ~PreviewerHooks() = default;
  virtual void setReadyVideo(bool ready) = 0;
  // Forget the request on show: it may not be in the new view.
  virtual void clearCurrentRequest() = 0;
  // Show `request` with its paired tracks; the future tells whether it was taken.
  virtual QFuture<bool> change(const std::shared_ptr<HttpRequest>& request, const QString& videoTrackUrl,
                               const QString& audioTrackUrl);
};

class CaptureList {
 public:
  static constexpr std::chrono::milliseconds kRepaintDelay{1500};
  static constexpr const char* kVideoTrackMarker = "media-video-hvc1";
  static constexpr const char* kAudioTrackMarker = "media-audio-und-mp4a";

  // Subscribes to `store` and becomes its admission: a request whose address the view shows is
  // not listed.
  CaptureList(CaptureStore& store, std::function<void(const QString&)> onOperationTip,
              Scheduler& scheduler = Scheduler::qt());
  ~CaptureList();
  CaptureList(const CaptureList&) = delete;
  CaptureList& operator=(const CaptureList&) = delete;

  // Takes the store's list over and applies the filter in force.
  void initState();
  // Makes `model` the filter and rebuilds the view from the store's list.
  void search(SearchModel model);
  std::size_t viewCount() const { return viewRequests.size(); }
  // Hands "[" + viewCount + "]" to the tip receiver.
  void updateOperationTip();
  // A repaint at most once per 1500 ms: the first call of a burst sends the tip at once and
  // schedules the repaint, which sends the tip of the rows it draws; further calls while it is
  // pending do nothing.
  void changeState();
  // In one repaint: empties the view, sends "[0]" and clears the store's list.
  void clean();

  // ---- feeding (the store's reports come in through these) ----
  // At request time: shown when the filter is empty or passes it with the response it has now.
  void addRequest(const std::shared_ptr<HttpRequest>& request);
  // At response time (filter not empty, the response knows its request): its request is shown
  // when it passes, else nothing happens at all; in every other case a repaint is scheduled.
  void addResponse(const std::shared_ptr<HttpResponse>& response);
  // Every captured response, as it arrives: what a filter change reads of it is read now, not
  // all at once at the next filter change.
  void noteResponse(const HttpResponse& response);
  // The view holds a request with the same address key.
  bool hasRequest(const HttpRequest& request) const;
  // The place of the request object's row (its latest, should it be shown twice), or npos.
  std::size_t rowOf(const HttpRequest& request) const;
  // A response came for a request the view may show: its row is among the answered ones.
  void noteAnswered(const HttpRequest& request);
  // The rows answered since the last call, in the view as it is (none once rows have left it).
  std::vector<std::size_t> takeAnswered();

  // The partner track of a separate video (or audio) track: the first listed request with
  // the other marker and the same pairing key; "" when there is none or the marker is missing.
  QString searchAudioTrackUrl(const HttpRequest& request) const;
  QString searchVideoTrackUrl(const HttpRequest& request) const;

  // ---- rows ----
  // Before a row is made: its id gets a selection flag (false) unless it has one, and the request
  // carries the selection map under "checked".
  void prepareRow(HttpRequest& request);
  bool checked(const std::string& requestId) const;
  // A row's click: the pane may play video, takes the request with its paired tracks, the view
  // repaints, and `done` gets what the pane answered.
  void onTap(const std::shared_ptr<HttpRequest>& request, std::function<void(bool)> done = {});
  // In one repaint: the requests leave the view and the store's list; the tip follows.
  void remove(const std::vector<std::shared_ptr<HttpRequest>>& requests);

  ViewRequests viewRequests;
  bool repaintPending = false;
  // Selection flags of the shown requests, by request id; every shown request carries this map.
  std::shared_ptr<std::map<std::string, bool>> checkedById = std::make_shared<std::map<std::string, bool>>();
  SearchModel searchModel = defaultSearchModel();
  PreviewerHooks* previewer = nullptr;
  // Redraws the view.
  std::function<void()> repaint;
  // The view changed (rows appended or answered, at the end of a hand-over; or rows left it): the
  // list on screen catches up (CaptureListModel sets it).
  std::function<void()> viewChanged;

  CaptureStore& store() const { return store_; }

 private:
  void doRepaint() {
    if (repaint) repaint();
  }
  void tellView() {
    if (viewChanged) viewChanged();
  }
  // The store's signals.
  void onAdded(const std::shared_ptr<HttpRequest>& request);
  void onUpdated(const std::shared_ptr<HttpRequest>& request, CaptureStore::Change change);
  void onRemoved(const RequestList& requests);
  void onReset();
  QString partnerTrack(const HttpRequest& request, const char* own, const char* other) const;
  // Appends a row: one pointing at the store's request when its list holds it.
  void show(const std::shared_ptr<HttpRequest>& request);
  // Leaves out the rows of these requests (they are alive) and keeps the listed requests' places
  // of the rows left.
  void dropRows(const std::unordered_set<const HttpRequest*>& gone);
  // What a filter change reads of each listed request, kept beside the store's list.
  struct Facts {
    HttpRequest* request = nullptr;
    const HttpResponse* seen = nullptr;  // the response the facts were read from
    std::uint64_t seq = 0;               // the request's place in the order it was listed
    std::uint32_t row = kNoRow;          // its last row in the view (a row that shows it, or stale)
    std::uint32_t keyId = KeyIds::none;
    ContentType kind = ContentType::http;
    int status = 0;
  };
  static constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();
  struct ListedFacts;
  // The filter of a model that only asks for the response's kind and status and the client
  // application, over the kept facts; nothing for any other model.
  bool searchFast();

  CaptureStore& store_;
  std::function<void(const QString&)> onOperationTip_;
  Scheduler& scheduler_;
  // Cleared when the model goes, so a repaint that fires afterwards is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QObject context_;
  std::unique_ptr<ListedFacts> mirror_;
  std::vector<std::size_t> answered_;
  std::size_t answeredEpoch_ = 0;
};

// The list's rows as a Qt list model, brought up to the view by catchUp only.
class CaptureListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit CaptureListModel(CaptureList& list, QObject* parent = nullptr);
  ~CaptureListModel() override;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The request of a shown row, or nullptr.
  std::shared_ptr<HttpRequest> requestAt(int row) const;
  // The rows appended to the view since the list last looked, in one insert, and the shown rows
  // answered meanwhile, each updated alone; a view that lost rows (or was refilled) resets it.
  void catchUp();

 private:
  CaptureList& list_;
  int shown_ = 0;
  std::size_t epoch_ = 0;
};

}  // namespace lumiqo::ui::shell
