// The captured exchanges of one capture feed (a proxy server's, handed over by its bridge), on the
// UI thread. The store keeps each request by its id and attaches the response and the WebSocket
// frames that follow to it, so the screens hold one request object per exchange that fills up
// as the exchange goes on. It lists the exchanges in arrival order (at most maxCaptured: beyond
// it the oldest hundredth goes), holds a request that is not listed until its response has come
// (at most kMaxAwaitingResponse of them), and admits every exchange to the memory budget before
// anyone hears of it. Whoever shows the exchanges subscribes to its signals:
//
//   added      a request listed (a new exchange, or one its owner declined before)
//   updated    a request reported again (the same object), or its response attached
//   frameAdded a WebSocket frame appended to a request's or a response's frames
//   removed    listed requests that left (a removal, or the oldest beyond the bound)
//   reset      the list was emptied
//   batchEnded the last report of a hand-over was told (a screen may redraw once)
//
// A report is told as it is taken, in the order the engine made them, and a response is
// attached only after its request was told.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QObject>

#include "network/engine_events.h"

namespace lumiqo::ui {

class CaptureBudget;

using RequestList = std::vector<std::shared_ptr<HttpRequest>>;

class CaptureStore : public QObject {
  Q_OBJECT

 public:
  // The most exchanges listed: beyond it the oldest hundredth go.
  static constexpr std::size_t kMaxCaptured = 100000;
  // Requests kept alive while their response is still to come, at most (the oldest are let go).
  static constexpr std::size_t kMaxAwaitingResponse = 20000;

  enum class Change { reported, answered };
  Q_ENUM(Change)

  explicit CaptureStore(CaptureBudget& budget, QObject* parent = nullptr);
  ~CaptureStore() override;
  CaptureStore(const CaptureStore&) = delete;
  CaptureStore& operator=(const CaptureStore&) = delete;

  // ---- the feed ----
  // One hand-over of the engine's reports, each taken in order, then batchEnded.
  void take(std::vector<EngineEvent>& events);
  // A request or a response reported on its own: a batch of one.
  void report(const std::shared_ptr<HttpRequest>& request);
  void answer(const std::shared_ptr<HttpResponse>& response);

  // ---- the owner's ----
  // Whether a request not listed yet is listed now (none: every one is). The home page declines
  // an address its list shows already; the web-page capture lists none (its page keeps its own).
  void setAdmission(std::function<bool(const HttpRequest&)> admit) { admit_ = std::move(admit); }
  void setMaxCaptured(std::size_t count);
  std::size_t maxCaptured() const { return maxCaptured_; }
  // The requests leave the list (removed is told while they are still alive); gives how many of
  // them it listed.
  std::size_t remove(const RequestList& requests);
  // Empties the list (reset), and hands the memory back when enough was let go.
  void clear();
  // At exit: the list is let go as it is, without freeing it item by item (the process ends
  // next; the system takes the memory back at once).
  void abandon();

  // The listed requests, the oldest first.
  const RequestList& requests() const { return listed_; }
  std::size_t size() const { return listed_.size(); }
  // The request of an id while anyone holds it, or nullptr.
  std::shared_ptr<HttpRequest> request(const std::string& requestId) const;
  // The request object is listed.
  bool listed(const HttpRequest& request) const;
  CaptureBudget& budget() const { return budget_; }

 Q_SIGNALS:
  void added(const std::shared_ptr<lumiqo::HttpRequest>& request);
  void updated(const std::shared_ptr<lumiqo::HttpRequest>& request, lumiqo::ui::CaptureStore::Change change);
  void frameAdded(const std::shared_ptr<lumiqo::HttpMessage>& message, const lumiqo::WebSocketFrame& frame);
  void removed(const lumiqo::ui::RequestList& requests);
  void reset();
  void batchEnded();

 private:
  struct Known {
    std::weak_ptr<HttpRequest> request;
    std::shared_ptr<HttpRequest> pinned;  // until its response arrives
    bool listed = false;
  };
  void takeEvent(EngineEvent& event);
  void takeRequest(std::shared_ptr<HttpRequest> request);
  void takeResponse(const std::shared_ptr<HttpResponse>& response, const std::string& url);
  void takeFrame(const std::string& requestId, bool fromClient, const WebSocketFrame& frame);
  // Lists the request when its owner admits it.
  void offer(Known& known, const std::shared_ptr<HttpRequest>& request);
  void unpin(Known& known);
  void dropOldest();
  void prune();
  void endBatch();
  Known* find(const HttpRequest& request);

  CaptureBudget& budget_;
  std::function<bool(const HttpRequest&)> admit_;
  RequestList listed_;
  std::unordered_map<std::string, Known> known_;
  std::deque<std::string> pinnedOrder_;
  std::size_t pinnedCount_ = 0;
  std::size_t pruneAt_ = 1024;
  std::size_t maxCaptured_ = kMaxCaptured;
};

}  // namespace lumiqo::ui

Q_DECLARE_METATYPE(lumiqo::ui::RequestList)
