// The model half of the capture view: the requests it shows (the master list narrowed by the
// filter in force), how new requests and responses enter it, the de-duplication by address key,
// the pairing of separate video and audio tracks, the single selection, removal, the count tip,
// the debounced repaint and the clearing of the list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QString>

#include "network/http/http_message.h"
#include "ui/shell/search_model.h"
#include "ui/core/listenable_list.h"
#include "ui/core/scheduler.h"

namespace lumiqo::ui::shell {

using CapturedRequests = ListenableList<std::shared_ptr<HttpRequest>>;

namespace utils {
// `url` with the query parameters of these names removed: the decoded parameters (a repeated
// name keeps the place of its first occurrence and its last value, a name without "=" the empty
// value) are written back with UriUtils::mapToQuery. An address that does not parse, or whose
// query cannot be decoded (a broken escape, bytes that are not UTF-8), is given back unchanged.
std::string requestUrlExceptQuery(const std::string& url, const std::vector<std::string>& names);
// The pairing key of a separate track: the decoded query parameter "rc", Base64-decoded, its
// bytes taken as characters; the first run between two "@" on one line. "" when any step finds
// nothing (no "rc", a value that is no Base64, no such run).
std::string getPatterString(const std::string& url);
}  // namespace utils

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

// An address key: the 128 bits of the MD5 digest that urlKey writes in hexadecimal.
struct UrlKey {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  bool operator==(const UrlKey&) const = default;
};

// How many rows carry each key, in one open-addressed table. A filter change fills it anew for
// the whole view: emptying it keeps its slots (they are told apart by a generation), so a new
// filter neither frees nor allocates.
class KeyCounts {
 public:
  void clear();
  void add(const UrlKey& key);
  void remove(const UrlKey& key);
  bool contains(const UrlKey& key) const;
  // Room for `count` keys without growing (an empty table only).
  void reserve(std::size_t count);

 private:
  struct Slot {
    UrlKey key;
    std::uint32_t count = 0;
    // In use when it is the table's; a slot in use whose count went to 0 is a tombstone.
    std::uint32_t generation = 0;
  };
  bool used(const Slot& slot) const { return slot.generation == generation_; }
  std::size_t find(const UrlKey& key) const;  // the slot holding key, or npos
  void grow();
  std::vector<Slot> slots_;
  std::size_t occupied_ = 0;
  std::uint32_t generation_ = 1;
};

// Where each request object's row is, in one open-addressed table, filled anew at each filter
// change with the slots of the last fill (rows never leave it one by one).
class RowPlaces {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  void clear();
  // Room for `count` rows without growing.
  void reserve(std::size_t count);
  // The request's row is `row` (a later row of the same request wins).
  void set(const HttpRequest* request, std::size_t row);
  std::size_t find(const HttpRequest* request) const;

 private:
  struct Slot {
    const HttpRequest* request = nullptr;
    std::uint32_t row = 0;
    std::uint32_t generation = 0;  // in use when it is the table's
  };
  bool used(const Slot& slot) const { return slot.generation == generation_; }
  std::size_t home(const HttpRequest* request) const;
  void grow(std::size_t size);
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::uint32_t generation_ = 1;
};

// The rows of a capture view in the order they became visible, with the address keys they hold.
// A row points at its request. The master list owns the requests it holds for as long as they
// are shown (the view lets go of a request before or as it leaves the master list); a request
// shown that the master list does not hold (the feed may show one it dropped as a duplicate)
// is kept by the view itself. The storage is kept from one filter to the next.
class ViewRequests {
 public:
  using Item = std::shared_ptr<HttpRequest>;

  // A row the view keeps a reference of its own for.
  void push_back(Item request);
  void push_back(Item request, const UrlKey& key);
  // A row of a request the master list holds.
  void pushListed(HttpRequest& request, const UrlKey& key);
  void clear();
  void reserve(std::size_t count) {
    items_.reserve(count);
    keys_.reserve(count);
    rows_.reserve(count);
  }
  // Keeps the requests for which `keep` holds; gives how many went.
  std::size_t retain(const std::function<bool(const HttpRequest&)>& keep);

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // The request of a row, as a new reference.
  Item front() const { return items_.front()->shared_from_this(); }
  Item back() const { return items_.back()->shared_from_this(); }
  Item operator[](std::size_t i) const { return items_[i]->shared_from_this(); }
  const HttpRequest& request(std::size_t i) const { return *items_[i]; }
  bool containsKey(const UrlKey& key) const { return keys_.contains(key); }
  // The place of the request object's row (its latest, should it be shown twice), or npos.
  std::size_t rowOf(const HttpRequest& request) const;
  // Moves on whenever rows leave (a clear or a removal); between two moves rows are only appended.
  std::size_t epoch() const { return epoch_; }

 private:
  void add(HttpRequest* request, const UrlKey& key);
  std::vector<HttpRequest*> items_;
  std::vector<Item> held_;  // the references of the rows pushed with one
  KeyCounts keys_;
  RowPlaces rows_;
  std::size_t epoch_ = 0;
};

class CaptureViewModel {
 public:
  static constexpr std::chrono::milliseconds kRepaintDelay{1500};
  static constexpr const char* kVideoTrackMarker = "media-video-hvc1";
  static constexpr const char* kAudioTrackMarker = "media-audio-und-mp4a";

  CaptureViewModel(CapturedRequests& capturedRequests, std::function<void(const QString&)> onOperationTip,
                       Scheduler& scheduler = Scheduler::qt());
  ~CaptureViewModel();

  // Takes the master list over and applies the filter in force.
  void initState();
  // Makes `model` the filter and rebuilds the view from the master list.
  void search(SearchModel model);
  std::size_t viewCount() const { return viewRequests.size(); }
  // Hands "[" + viewCount + "]" to the tip receiver.
  void updateOperationTipNitfier();
  // A repaint at most once per 1500 ms: the first call of a burst sends the tip at once and
  // schedules the repaint, which sends the tip of the rows it draws; further calls while it is
  // pending do nothing.
  void changeState();
  // In one repaint: empties the view, sends "[0]" and clears the master list.
  void clean();

  // ---- feeding ----
  // At request time: shown when the filter is empty or passes it with the response it has now.
  void addReuest(const std::shared_ptr<HttpRequest>& request);
  // At response time (filter not empty, the response knows its request): its request is shown
  // when it passes, else nothing happens at all; in every other case a repaint is scheduled.
  void addResponse(const std::shared_ptr<HttpResponse>& response);
  // Every captured response, as it arrives: what a filter change reads of it is read now, not
  // all at once at the next filter change.
  void noteResponse(const HttpResponse& response);
  // The view holds a request with the same address key.
  bool hasRequest(const HttpRequest& request) const;
  // A response came for a request the view may show: its row is among the answered ones.
  void noteAnswered(const HttpRequest& request);
  // The rows answered since the last call, in the view as it is (none once rows have left it).
  std::vector<std::size_t> takeAnswered();

  // Lower-case hexadecimal MD5 of the text's bytes.
  static std::string urlMd5(const std::string& text);
  // The address key: urlMd5 of the request URL without "_session_id" and "testst".
  static std::string urlKey(const HttpRequest& request);
  // The same as 128 bits, kept on the request once computed.
  static UrlKey urlKeyOf(const HttpRequest& request);

  // The partner track of a separate video (or audio) track: the first master-list request with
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
  // In one repaint: the requests leave the master list and the view; the tip follows.
  void remove(const std::vector<std::shared_ptr<HttpRequest>>& requests);

  ViewRequests viewRequests;
  bool repaintPending = false;
  // Selection flags of the shown requests, by request id; every shown request carries this map.
  std::shared_ptr<std::map<std::string, bool>> checkedById = std::make_shared<std::map<std::string, bool>>();
  SearchModel searchModel = defaultSearchModel();
  PreviewerHooks* previewer = nullptr;
  // Redraws the view.
  std::function<void()> repaint;

  CapturedRequests& capturedRequests() const { return capturedRequests_; }

 private:
  void doRepaint() {
    if (repaint) repaint();
  }
  QString partnerTrack(const HttpRequest& request, const char* own, const char* other) const;
  // Appends a row: one pointing at the master list's request when the list holds it.
  void show(const std::shared_ptr<HttpRequest>& request);
  // What a filter change reads of each master-list request, kept beside the master list.
  struct Facts {
    HttpRequest* request = nullptr;
    std::uint64_t seq = 0;               // the request's place in the order it was listed
    const HttpResponse* seen = nullptr;  // the response the facts were read from
    ContentType kind = ContentType::http;
    int status = 0;
    UrlKey key;
  };
  struct MasterMirror;
  // The filter of a model that only asks for the response's kind and status and the client
  // application, over the kept facts; nothing for any other model.
  bool searchFast();

  CapturedRequests& capturedRequests_;
  std::function<void(const QString&)> onOperationTip_;
  Scheduler& scheduler_;
  // Cleared when the model goes, so a repaint that fires afterwards is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QObject context_;
  std::unique_ptr<MasterMirror> mirror_;
  std::vector<std::size_t> answered_;
  std::size_t answeredEpoch_ = 0;
};

}  // namespace lumiqo::ui::shell
