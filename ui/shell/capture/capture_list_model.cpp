#include "ui/shell/capture/capture_list_model.h"

#include <algorithm>
#include <unordered_set>

#include <QPromise>

#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

namespace journal = testing::journal;

namespace {

QFuture<bool> readyFuture(bool value) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(value);
  promise.finish();
  return promise.future();
}

}  // namespace

QFuture<bool> PreviewerHooks::change(const std::shared_ptr<HttpRequest>&, const QString&, const QString&) {
  return readyFuture(true);
}

// The facts of each listed request, in the store's order. Each request listed carries its place
// in that order (with the mirror it belongs to), so its facts are found without a table of their
// own; and the view lets go of the requests that leave the list.
struct CaptureList::ListedFacts {
  struct Listed {
    const ListedFacts* mirror;
    std::uint64_t seq;
  };
  static constexpr const char* kListedAttribute = "listedAs";

  std::vector<Facts> facts;  // in the order of seq
  std::uint64_t nextSeq = 1;
  KeyIds keys;  // the numbers of the listed requests' keys
  CaptureList* model = nullptr;

  void add(const std::shared_ptr<HttpRequest>& r) {
    Facts f;
    if (r) {
      f.request = r.get();
      f.seq = nextSeq++;
      f.keyId = keys.hold(urlKeyOf(*r));
      r->attributes[kListedAttribute] = Listed{this, f.seq};
    }
    facts.push_back(f);
  }
  // The facts of a request the store lists, else nullptr.
  Facts* find(const HttpRequest& request) {
    auto it = request.attributes.find(kListedAttribute);
    if (it == request.attributes.end()) return nullptr;
    const auto* listed = std::any_cast<Listed>(&it->second);
    if (!listed || listed->mirror != this) return nullptr;
    auto at = std::lower_bound(facts.begin(), facts.end(), listed->seq,
                               [](const Facts& f, std::uint64_t seq) { return f.seq < seq; });
    if (at == facts.end() || at->seq != listed->seq || at->request != &request) return nullptr;
    return &*at;
  }
  void clear() {
    model->viewRequests.clear();
    facts.clear();
    keys.clear();
  }
  // The requests that left the list leave the facts, and the view while they are still alive.
  void forget(const std::vector<std::shared_ptr<HttpRequest>>& items) {
    std::unordered_set<const HttpRequest*> gone;
    for (const auto& r : items) gone.insert(r.get());
    const bool shown = std::any_of(items.begin(), items.end(),
                                   [this](const auto& r) { return r && model->rowOf(*r) != RowPlaces::npos; });
    if (shown) model->dropRows(gone);
    std::erase_if(facts, [this, &gone](const Facts& f) {
      if (gone.count(f.request) == 0) return false;
      keys.release(f.keyId);
      return true;
    });
  }
};

// ---- the model ----

CaptureList::CaptureList(CaptureStore& store, std::function<void(const QString&)> onOperationTip, Scheduler& scheduler)
    : store_(store),
      onOperationTip_(std::move(onOperationTip)),
      scheduler_(scheduler),
      mirror_(std::make_unique<ListedFacts>()) {
  mirror_->model = this;
  for (const auto& r : store_.requests()) mirror_->add(r);
  store_.setAdmission([this](const HttpRequest& request) { return !hasRequest(request); });
  QObject::connect(&store_, &CaptureStore::added, &context_, [this](const auto& r) { onAdded(r); });
  QObject::connect(&store_, &CaptureStore::updated, &context_,
                   [this](const auto& r, CaptureStore::Change change) { onUpdated(r, change); });
  QObject::connect(&store_, &CaptureStore::removed, &context_, [this](const RequestList& rs) { onRemoved(rs); });
  QObject::connect(&store_, &CaptureStore::reset, &context_, [this] { onReset(); });
  QObject::connect(&store_, &CaptureStore::batchEnded, &context_, [this] { tellView(); });
}

CaptureList::~CaptureList() {
  *alive_ = false;
  store_.setAdmission(nullptr);
}

void CaptureList::onAdded(const std::shared_ptr<HttpRequest>& request) {
  mirror_->add(request);
  addRequest(request);
}

void CaptureList::onUpdated(const std::shared_ptr<HttpRequest>& request, CaptureStore::Change change) {
  if (change == CaptureStore::Change::reported) {
    // Reported again: offered again unless its address is shown.
    if (!hasRequest(*request)) addRequest(request);
    return;
  }
  const std::shared_ptr<HttpResponse>& response = request->response;
  if (!response) return;
  noteResponse(*response);
  if (hasRequest(*request)) {
    // Its row (when the request itself is shown) is updated; no repaint is scheduled.
    noteAnswered(*request);
    return;
  }
  addResponse(response);
}

void CaptureList::onRemoved(const RequestList& requests) {
  for (const auto& r : requests) checkedById->erase(r->requestId);
  mirror_->forget(requests);
  updateOperationTip();
  tellView();
  doRepaint();
}

void CaptureList::onReset() {
  mirror_->clear();
  tellView();
}

void CaptureList::noteResponse(const HttpResponse& response) {
  std::shared_ptr<HttpRequest> request = response.request.lock();
  if (!request || request->response.get() != &response) return;
  Facts* f = mirror_->find(*request);
  if (!f) return;
  f->seen = &response;
  f->kind = response.contentType();
  f->status = response.status.code;
}

void CaptureList::initState() { search(searchModel); }

void CaptureList::search(SearchModel model) {
  searchModel = std::move(model);
  viewRequests.clear();
  if (!searchFast()) {
    const bool all = searchModel.isEmpty();
    for (const auto& request : store_.requests()) {
      if (request && (all || searchModel.filter(*request, request->response.get()))) show(request);
    }
  }
  if (previewer) {
    const bool media =
        searchModel.responseContentType == ContentType::video || searchModel.responseContentType == ContentType::audio;
    previewer->setReadyVideo(media);
    previewer->clearCurrentRequest();
  }
  updateOperationTip();
  tellView();
  doRepaint();
}

void CaptureList::updateOperationTip() {
  if (onOperationTip_) onOperationTip_(QStringLiteral("[%1]").arg(viewCount()));
}

void CaptureList::changeState() {
  if (repaintPending) return;
  repaintPending = true;
  updateOperationTip();
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kRepaintDelay, [this, alive] {
    auto token = alive.lock();
    if (!token || !*token) return;
    repaintPending = false;
    // The tip of the burst's start would stay behind the rows drawn now.
    updateOperationTip();
    doRepaint();
  });
}

void CaptureList::clean() {
  viewRequests.clear();
  updateOperationTip();
  store_.clear();  // the view hears of it (reset)
  doRepaint();
}

void CaptureList::addRequest(const std::shared_ptr<HttpRequest>& request) {
  if (!request) return;
  if (searchModel.isNotEmpty() && !searchModel.filter(*request, request->response.get())) return;
  show(request);
  changeState();
}

void CaptureList::addResponse(const std::shared_ptr<HttpResponse>& response) {
  if (!response) return;
  std::shared_ptr<HttpRequest> request = response->request.lock();
  if (searchModel.isNotEmpty() && request) {
    if (!searchModel.filter(*request, response.get())) return;
    show(request);
  }
  changeState();
}

bool CaptureList::searchFast() {
  const SearchModel& m = searchModel;
  if ((m.keyword && !m.keyword->empty()) || m.requestMethod || m.requestContentType) return false;
  const auto& source = store_.requests();
  std::vector<Facts>& facts = mirror_->facts;
  if (facts.size() != source.size()) return false;
  // The same steps as SearchModel::filter for these criteria.
  const bool empty = m.isEmpty();
  viewRequests.reserve(source.size());
  for (Facts& f : facts) {
    HttpRequest* request = f.request;
    if (!request) continue;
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
    f.row = static_cast<std::uint32_t>(viewRequests.pushListed(*request, f.keyId));
  }
  return true;
}

void CaptureList::show(const std::shared_ptr<HttpRequest>& request) {
  if (Facts* f = mirror_->find(*request))
    f->row = static_cast<std::uint32_t>(viewRequests.pushListed(*request, f->keyId));
  else
    viewRequests.push_back(request);
}

std::size_t CaptureList::rowOf(const HttpRequest& request) const {
  if (const Facts* f = mirror_->find(request); f && viewRequests.shows(f->row, request)) return f->row;
  return viewRequests.heldRowOf(request);
}

void CaptureList::dropRows(const std::unordered_set<const HttpRequest*>& gone) {
  std::vector<std::uint32_t> moved;
  if (viewRequests.retain([&gone](const HttpRequest& r) { return gone.count(&r) == 0; }, &moved) == 0) return;
  // A place that did not show its request before shows another one now, which the row check
  // tells apart.
  for (Facts& f : mirror_->facts) {
    if (f.row < moved.size()) f.row = moved[f.row];
  }
}

bool CaptureList::hasRequest(const HttpRequest& request) const {
  const UrlKey key = urlKeyOf(request);
  const std::uint32_t id = mirror_->keys.find(key);
  return (id != KeyIds::none && viewRequests.showsKey(id)) || viewRequests.holdsKey(key);
}

void CaptureList::noteAnswered(const HttpRequest& request) {
  const std::size_t row = rowOf(request);
  if (row == RowPlaces::npos) return;
  if (answeredEpoch_ != viewRequests.epoch()) {
    answered_.clear();
    answeredEpoch_ = viewRequests.epoch();
  }
  answered_.push_back(row);
}

std::vector<std::size_t> CaptureList::takeAnswered() {
  std::vector<std::size_t> rows;
  rows.swap(answered_);
  if (answeredEpoch_ != viewRequests.epoch()) rows.clear();
  return rows;
}

QString CaptureList::partnerTrack(const HttpRequest& request, const char* own, const char* other) const {
  const std::string url = request.requestUrl();
  if (url.find(own) == std::string::npos) return QString();
  const std::string key = utils::getPatterString(url);
  for (const auto& candidate : store_.requests()) {
    const std::string candidateUrl = candidate->requestUrl();
    if (candidateUrl.find(other) == std::string::npos) continue;
    if (utils::getPatterString(candidateUrl) == key) return QString::fromStdString(candidateUrl);
  }
  return QString();
}

QString CaptureList::searchAudioTrackUrl(const HttpRequest& request) const {
  return partnerTrack(request, kVideoTrackMarker, kAudioTrackMarker);
}

QString CaptureList::searchVideoTrackUrl(const HttpRequest& request) const {
  return partnerTrack(request, kAudioTrackMarker, kVideoTrackMarker);
}

void CaptureList::prepareRow(HttpRequest& request) {
  checkedById->try_emplace(request.requestId, false);
  request.attributes["checked"] = checkedById;
}

bool CaptureList::checked(const std::string& requestId) const {
  auto it = checkedById->find(requestId);
  return it != checkedById->end() && it->second;
}

void CaptureList::onTap(const std::shared_ptr<HttpRequest>& request, std::function<void(bool)> done) {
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

void CaptureList::remove(const std::vector<std::shared_ptr<HttpRequest>>& requests) {
  std::unordered_set<const HttpRequest*> gone;
  for (const auto& request : requests) gone.insert(request.get());
  // The rows go first (a shown request the store does not list among them), so the store's
  // notice finds none of them shown; it sends the tip and repaints.
  dropRows(gone);
  if (store_.remove(requests) > 0) return;
  updateOperationTip();
  tellView();
  doRepaint();
}

// ---- the Qt list model ----

CaptureListModel::CaptureListModel(CaptureList& list, QObject* parent) : QAbstractListModel(parent), list_(list) {
  epoch_ = list_.viewRequests.epoch();
  shown_ = static_cast<int>(list_.viewRequests.size());
  list_.viewChanged = [this] { catchUp(); };
}

CaptureListModel::~CaptureListModel() { list_.viewChanged = nullptr; }

int CaptureListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

QVariant CaptureListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole) return {};
  std::shared_ptr<HttpRequest> request = requestAt(index.row());
  return request ? QVariant(QString::fromStdString(request->requestUrl())) : QVariant();
}

std::shared_ptr<HttpRequest> CaptureListModel::requestAt(int row) const {
  const ViewRequests& view = list_.viewRequests;
  if (row < 0 || row >= shown_ || static_cast<std::size_t>(row) >= view.size()) return nullptr;
  return view[static_cast<std::size_t>(row)];
}

void CaptureListModel::catchUp() {
  const ViewRequests& view = list_.viewRequests;
  const int now = static_cast<int>(view.size());
  if (now < shown_ || view.epoch() != epoch_) {
    beginResetModel();
    shown_ = now;
    epoch_ = view.epoch();
    endResetModel();
    list_.takeAnswered();  // every row is new
    return;
  }
  const int first = shown_;
  if (now > shown_) {
    beginInsertRows({}, shown_, now - 1);
    shown_ = now;
    endInsertRows();
  }
  for (std::size_t row : list_.takeAnswered()) {
    // A row inserted just now shows its response already.
    if (row >= static_cast<std::size_t>(first)) continue;
    const QModelIndex at = index(static_cast<int>(row));
    Q_EMIT dataChanged(at, at);
  }
}

}  // namespace lumiqo::ui::shell
