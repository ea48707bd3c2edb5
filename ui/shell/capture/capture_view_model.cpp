#include "ui/shell/capture/capture_view_model.h"

#include <unordered_set>

#include <QPromise>

#include "base/base64.h"
#include "base/bytes.h"
#include "network/components/js/md5_bridge.h"
#include "network/util/uri.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

namespace journal = testing::journal;

namespace {

const char* kUrlKeyAttribute = "urlKey";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every escape of the query is complete and every decoded part is UTF-8.
bool decodable(std::string_view query) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (query[i] == '%' && (i + 2 >= query.size() || !isHex(query[i + 1]) || !isHex(query[i + 2]))) return false;
  }
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(start, amp - start);
    std::size_t eq = pair.find('=');
    if (!isValidUtf8(percentDecode(pair.substr(0, eq), true))) return false;
    if (eq != std::string_view::npos && !isValidUtf8(percentDecode(pair.substr(eq + 1), true))) return false;
    start = amp + 1;
  }
  return true;
}

QFuture<bool> readyFuture(bool value) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(value);
  promise.finish();
  return promise.future();
}

}  // namespace

// ---- helpers ----

namespace utils {

std::string requestUrlExceptQuery(const std::string& url, const std::vector<std::string>& names) {
  std::optional<Url> parsed = Url::parse(url);
  if (!parsed) return url;
  const std::string query = parsed->query.value_or("");
  if (!decodable(query)) return url;
  TextMap parameters = parseQuery(query);
  for (const auto& name : names) parameters.erase(name);
  parsed->query = UriUtils::mapToQuery(&parameters);
  return parsed->toString();
}

std::string getPatterString(const std::string& url) {
  std::string rc;
  if (std::optional<Url> parsed = Url::parse(url); parsed && parsed->query && decodable(*parsed->query)) {
    TextMap parameters = parseQuery(*parsed->query);
    if (auto it = parameters.find("rc"); it != parameters.end()) rc = it->second;
  }
  if (rc.empty()) return "";
  std::optional<Bytes> decoded = base64Decode(rc);
  if (!decoded) return "";
  const std::string_view text = asChars(*decoded);
  // The first run after an "@" that reaches the next "@" without a line break.
  std::size_t at = text.find('@');
  while (at != std::string_view::npos) {
    const std::size_t from = at + 1;
    const std::size_t stop = text.find_first_of("@\n\r", from);
    if (stop == std::string_view::npos) return "";
    if (text[stop] == '@') return std::string(text.substr(from, stop - from));
    at = text.find('@', stop);
  }
  return "";
}

}  // namespace utils

QFuture<bool> PreviewerHooks::change(const std::shared_ptr<HttpRequest>&, const QString&, const QString&) {
  return readyFuture(true);
}

// ---- the rows ----

void KeyCounts::clear() {
  slots_.clear();
  occupied_ = 0;
}

std::size_t KeyCounts::find(const UrlKey& key) const {
  if (slots_.empty()) return std::string::npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (key.hi ^ key.lo) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.occupied) return std::string::npos;
    if (slot.key == key) return i;
  }
}

void KeyCounts::reserve(std::size_t count) {
  // Only an empty table is sized at once (a filter change fills it anew); growing keeps its keys.
  if (occupied_ != 0) return;
  std::size_t size = 64;
  while (size < count * 2 + 2) size *= 2;
  if (slots_.size() >= size) return;
  slots_.assign(size, Slot{});
}

void KeyCounts::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
  occupied_ = 0;
  for (const Slot& slot : old) {
    if (!slot.occupied || slot.count == 0) continue;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (slot.key.hi ^ slot.key.lo) & mask;
    while (slots_[i].occupied) i = (i + 1) & mask;
    slots_[i] = slot;
    ++occupied_;
  }
}

void KeyCounts::add(const UrlKey& key) {
  if (std::size_t at = find(key); at != std::string::npos) {
    ++slots_[at].count;
    return;
  }
  if ((occupied_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = (key.hi ^ key.lo) & mask;
  while (slots_[i].occupied) i = (i + 1) & mask;
  slots_[i] = Slot{key, 1, true};
  ++occupied_;
}

void KeyCounts::remove(const UrlKey& key) {
  if (std::size_t at = find(key); at != std::string::npos && slots_[at].count > 0) --slots_[at].count;
}

bool KeyCounts::contains(const UrlKey& key) const {
  const std::size_t at = find(key);
  return at != std::string::npos && slots_[at].count > 0;
}

void RowPlaces::clear() {
  slots_.clear();
  used_ = 0;
}

std::size_t RowPlaces::home(const HttpRequest* request) const {
  // Objects are at least 16-byte aligned: the low bits carry nothing.
  const auto bits = reinterpret_cast<std::uintptr_t>(request) >> 4;
  return (bits * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1);
}

void RowPlaces::reserve(std::size_t count) {
  std::size_t size = 64;
  while (size < count * 2 + 2) size *= 2;
  if (slots_.size() < size) grow(size);
}

void RowPlaces::grow(std::size_t size) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  used_ = 0;
  for (const Slot& slot : old) {
    if (slot.request) set(slot.request, slot.row);
  }
}

void RowPlaces::set(const HttpRequest* request, std::size_t row) {
  if ((used_ + 1) * 2 > slots_.size()) grow(std::max<std::size_t>(64, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(request);
  while (slots_[i].request && slots_[i].request != request) i = (i + 1) & mask;
  if (!slots_[i].request) ++used_;
  slots_[i] = Slot{request, row};
}

std::size_t RowPlaces::find(const HttpRequest* request) const {
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(request); slots_[i].request; i = (i + 1) & mask) {
    if (slots_[i].request == request) return slots_[i].row;
  }
  return npos;
}

void ViewRequests::push_back(Item request) {
  const UrlKey key = CaptureViewModel::urlKeyOf(*request);
  push_back(std::move(request), key);
}

void ViewRequests::push_back(Item request, const UrlKey& key) {
  keys_.add(key);
  rows_.set(request.get(), items_.size());
  items_.push_back(std::move(request));
}

void ViewRequests::clear() {
  items_.clear();
  keys_.clear();
  rows_.clear();
  ++epoch_;
}

std::size_t ViewRequests::rowOf(const HttpRequest& request) const { return rows_.find(&request); }

void ViewRequests::forget(const Item& request) { keys_.remove(CaptureViewModel::urlKeyOf(*request)); }

std::size_t ViewRequests::retain(const std::function<bool(const Item&)>& keep) {
  std::deque<Item> kept;
  std::size_t gone = 0;
  for (auto& item : items_) {
    if (keep(item)) {
      kept.push_back(std::move(item));
    } else {
      forget(item);
      ++gone;
    }
  }
  items_ = std::move(kept);
  if (gone > 0) {
    ++epoch_;
    rows_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) rows_.set(items_[i].get(), i);
  }
  return gone;
}

// The facts of each master-list request, in master-list order.
struct CaptureViewModel::MasterMirror : ListenerListEvent<std::shared_ptr<HttpRequest>> {
  std::vector<Facts> facts;
  // Where each request's facts are, so a response's facts are read when it arrives.
  std::unordered_map<const HttpRequest*, std::size_t> places;
  static Facts of(const HttpRequest& request) {
    Facts f;
    f.key = urlKeyOf(request);
    return f;
  }
  void add(const std::shared_ptr<HttpRequest>& r) {
    if (r) places[r.get()] = facts.size();
    facts.push_back(r ? of(*r) : Facts{});
  }
  void sourceAware(const std::vector<std::shared_ptr<HttpRequest>>& source) override {
    facts.clear();
    places.clear();
    for (const auto& r : source) add(r);
  }
  void onAdd(const std::shared_ptr<HttpRequest>& r) override { add(r); }
  void onClear() override {
    facts.clear();
    places.clear();
  }
  // Removals are rare: the facts are read again from the list.
  CapturedRequests* list = nullptr;
  void reread() {
    if (list) sourceAware(list->source());
  }
  void onRemove(const std::shared_ptr<HttpRequest>&) override { reread(); }
  void onRemoveAll(const std::vector<std::shared_ptr<HttpRequest>>&) override { reread(); }
};

// ---- the model ----

CaptureViewModel::CaptureViewModel(CapturedRequests& capturedRequests,
                                           std::function<void(const QString&)> onOperationTip, Scheduler& scheduler)
    : capturedRequests_(capturedRequests),
      onOperationTip_(std::move(onOperationTip)),
      scheduler_(scheduler),
      mirror_(std::make_unique<MasterMirror>()) {
  mirror_->list = &capturedRequests_;
  capturedRequests_.addListener(mirror_.get());
}

CaptureViewModel::~CaptureViewModel() {
  *alive_ = false;
  capturedRequests_.removeListener(mirror_.get());
}

void CaptureViewModel::noteResponse(const HttpResponse& response) {
  std::shared_ptr<HttpRequest> request = response.request.lock();
  if (!request || request->response.get() != &response) return;
  auto it = mirror_->places.find(request.get());
  if (it == mirror_->places.end() || it->second >= mirror_->facts.size()) return;
  Facts& f = mirror_->facts[it->second];
  f.seen = &response;
  f.kind = response.contentType();
  f.status = response.status.code;
}

void CaptureViewModel::initState() {
  viewRequests.clear();
  for (const auto& request : capturedRequests_) viewRequests.push_back(request);
  search(searchModel);
}

void CaptureViewModel::search(SearchModel model) {
  searchModel = std::move(model);
  viewRequests.clear();
  if (!searchFast()) {
    const bool all = searchModel.isEmpty();
    for (const auto& request : capturedRequests_) {
      if (all || searchModel.filter(*request, request->response.get())) viewRequests.push_back(request);
    }
  }
  if (previewer) {
    const bool media = searchModel.responseContentType == ContentType::video ||
                       searchModel.responseContentType == ContentType::audio;
    previewer->setReadyVideo(media);
    previewer->clearCurrentRequest();
  }
  updateOperationTipNitfier();
  doRepaint();
}

void CaptureViewModel::updateOperationTipNitfier() {
  if (onOperationTip_) onOperationTip_(QStringLiteral("[%1]").arg(viewCount()));
}

void CaptureViewModel::changeState() {
  if (repaintPending) return;
  repaintPending = true;
  updateOperationTipNitfier();
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kRepaintDelay, [this, alive] {
    auto token = alive.lock();
    if (!token || !*token) return;
    repaintPending = false;
    // The tip of the burst's start would stay behind the rows drawn now.
    updateOperationTipNitfier();
    doRepaint();
  });
}

void CaptureViewModel::clean() {
  viewRequests.clear();
  updateOperationTipNitfier();
  capturedRequests_.clear();
  doRepaint();
}

void CaptureViewModel::addReuest(const std::shared_ptr<HttpRequest>& request) {
  if (!request) return;
  if (searchModel.isNotEmpty() && !searchModel.filter(*request, request->response.get())) return;
  viewRequests.push_back(request);
  changeState();
}

void CaptureViewModel::addResponse(const std::shared_ptr<HttpResponse>& response) {
  if (!response) return;
  std::shared_ptr<HttpRequest> request = response->request.lock();
  if (searchModel.isNotEmpty() && request) {
    if (!searchModel.filter(*request, response.get())) return;
    viewRequests.push_back(request);
  }
  changeState();
}

bool CaptureViewModel::searchFast() {
  const SearchModel& m = searchModel;
  if ((m.keyword && !m.keyword->empty()) || m.requestMethod || m.requestContentType) return false;
  const auto& source = capturedRequests_.source();
  std::vector<Facts>& facts = mirror_->facts;
  if (facts.size() != source.size()) return false;
  // The same steps as SearchModel::filter for these criteria.
  const bool empty = m.isEmpty();
  viewRequests.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    const std::shared_ptr<HttpRequest>& request = source[i];
    if (!request) continue;
    Facts& f = facts[i];
    // noteResponse keeps the facts of every response it was told of; only a request without one
    // is looked at again (its response may have come some other way).
    if (!empty && !f.seen) {
      if (const HttpResponse* late = request->response.get()) {
        f.seen = late;
        f.kind = late->contentType();
        f.status = late->status.code;
      }
    }
    const HttpResponse* response = f.seen;
    if (!empty) {
      if (m.processInfoName && (!request->processInfo || request->processInfo->name != *m.processInfoName)) continue;
      if (m.responseContentType && (!response || f.kind != *m.responseContentType)) continue;
      if (m.statusCode && (!response || f.status != *m.statusCode)) continue;
      if (m.exceptStatusCode && response && f.status == *m.exceptStatusCode) continue;
    }
    viewRequests.push_back(request, f.key);
  }
  return true;
}

bool CaptureViewModel::hasRequest(const HttpRequest& request) const {
  return viewRequests.containsKey(urlKeyOf(request));
}

void CaptureViewModel::noteAnswered(const HttpRequest& request) {
  const std::size_t row = viewRequests.rowOf(request);
  if (row == RowPlaces::npos) return;
  if (answeredEpoch_ != viewRequests.epoch()) {
    answered_.clear();
    answeredEpoch_ = viewRequests.epoch();
  }
  answered_.push_back(row);
}

std::vector<std::size_t> CaptureViewModel::takeAnswered() {
  std::vector<std::size_t> rows;
  rows.swap(answered_);
  if (answeredEpoch_ != viewRequests.epoch()) rows.clear();
  return rows;
}

std::string CaptureViewModel::urlMd5(const std::string& text) { return Md5Bridge::md5Hex(asBytes(text)); }

std::string CaptureViewModel::urlKey(const HttpRequest& request) {
  return urlMd5(utils::requestUrlExceptQuery(request.requestUrl(), {"_session_id", "testst"}));
}

UrlKey CaptureViewModel::urlKeyOf(const HttpRequest& request) {
  // The key never changes for a request: it is kept among the request's attributes, which only
  // the UI side of the exchange carries.
  auto& attributes = const_cast<HttpRequest&>(request).attributes;
  if (auto it = attributes.find(kUrlKeyAttribute); it != attributes.end()) {
    if (const auto* key = std::any_cast<UrlKey>(&it->second)) return *key;
  }
  const std::string hex = urlKey(request);
  UrlKey key;
  key.hi = std::stoull(hex.substr(0, 16), nullptr, 16);
  key.lo = std::stoull(hex.substr(16, 16), nullptr, 16);
  attributes[kUrlKeyAttribute] = key;
  return key;
}

QString CaptureViewModel::partnerTrack(const HttpRequest& request, const char* own, const char* other) const {
  const std::string url = request.requestUrl();
  if (url.find(own) == std::string::npos) return QString();
  const std::string key = utils::getPatterString(url);
  for (const auto& candidate : capturedRequests_) {
    const std::string candidateUrl = candidate->requestUrl();
    if (candidateUrl.find(other) == std::string::npos) continue;
    if (utils::getPatterString(candidateUrl) == key) return QString::fromStdString(candidateUrl);
  }
  return QString();
}

QString CaptureViewModel::searchAudioTrackUrl(const HttpRequest& request) const {
  return partnerTrack(request, kVideoTrackMarker, kAudioTrackMarker);
}

QString CaptureViewModel::searchVideoTrackUrl(const HttpRequest& request) const {
  return partnerTrack(request, kAudioTrackMarker, kVideoTrackMarker);
}

void CaptureViewModel::prepareRow(HttpRequest& request) {
  checkedById->try_emplace(request.requestId, false);
  request.attributes["checked"] = checkedById;
}

bool CaptureViewModel::checked(const std::string& requestId) const {
  auto it = checkedById->find(requestId);
  return it != checkedById->end() && it->second;
}

void CaptureViewModel::onTap(const std::shared_ptr<HttpRequest>& request, std::function<void(bool)> done) {
  const QString video = searchVideoTrackUrl(*request);
  const QString audio = searchAudioTrackUrl(*request);
  journal::record({{"kind", "select"},
                   {"url", request->requestUrl()},
                   {"videoTrackUrl", video.toStdString()},
                   {"audioTrackUrl", audio.toStdString()}});
  if (!previewer) {
    doRepaint();
    if (done) done(true);
    return;
  }
  previewer->setReadyVideo(true);
  QFuture<bool> answer = previewer->change(request, video, audio);
  std::weak_ptr<bool> alive = alive_;
  auto finish = [this, alive, done](bool result) {
    auto token = alive.lock();
    if (!token || !*token) return;
    doRepaint();
    if (done) done(result);
  };
  if (answer.isFinished()) {
    finish(answer.resultCount() > 0 && answer.result());
    return;
  }
  answer.then(&context_, [finish](bool result) { finish(result); }).onCanceled(&context_, [finish] { finish(false); });
}

void CaptureViewModel::remove(const std::vector<std::shared_ptr<HttpRequest>>& requests) {
  std::unordered_set<const HttpRequest*> gone;
  for (const auto& request : requests) gone.insert(request.get());
  capturedRequests_.removeWhere([&gone](const std::shared_ptr<HttpRequest>& r) { return gone.count(r.get()) > 0; });
  viewRequests.retain([&gone](const std::shared_ptr<HttpRequest>& r) { return gone.count(r.get()) == 0; });
  updateOperationTipNitfier();
  doRepaint();
}

}  // namespace lumiqo::ui::shell
