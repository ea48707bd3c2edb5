// The UI side of the engine's reports. The engine calls the bridge's listener from any of its
// threads; each report is a detached snapshot, queued under a lock (so one exchange's reports
// keep their order) and handed over on the UI thread in batches: at most one hand-over a frame
// (kFrame), everything queued so far in arrival order. There the bridge keeps each request by
// its id and attaches the response and the WebSocket frames that follow to it, so screens hold
// one request object per exchange that fills up as the exchange goes on. Each report is signalled
// as it is taken (a response is attached only after its request was signalled), and batchEnded
// follows the batch's last one, so a screen may take the reports one by one and redraw once.
// Each exchange is admitted to the capture budget before the screens hear of it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "network/engine_events.h"

namespace lumiqo::ui {

class CaptureBudget;
class EngineHandle;

class CaptureBridge : public QObject {
  Q_OBJECT

 public:
  // Requests kept alive while their response is still to come, at most (the oldest are let go).
  static constexpr std::size_t kMaxAwaitingResponse = 20000;
  // The least time between two hand-overs: one a frame.
  static constexpr std::chrono::milliseconds kFrame{16};

  // The exchanges it hands over are admitted to `budget`.
  explicit CaptureBridge(CaptureBudget& budget, QObject* parent = nullptr);
  ~CaptureBridge() override;

  // The listener to give the engine (the same object every time).
  std::shared_ptr<EventListener> listener() const { return listener_; }
  // Joins the main server's listeners; call before the server first starts.
  void attach(EngineHandle& handle);

  // The budget the exchanges' bodies count against (the process's unless a test gives another).

  // The request of an id while anyone holds it, or nullptr.
  std::shared_ptr<HttpRequest> request(const std::string& requestId) const;

 signals:
  // A request of a new exchange, or one reported again (the same object).
  void requestCaptured(const std::shared_ptr<lumiqo::HttpRequest>& request);
  // A response, attached to its request when the bridge still knows it.
  void responseCaptured(const std::shared_ptr<lumiqo::HttpResponse>& response);
  // A frame was appended to `message`'s frames (the request for frames from the client, the
  // response for frames from the server).
  void frameCaptured(const std::shared_ptr<lumiqo::HttpMessage>& message, const lumiqo::WebSocketFrame& frame);
  // The last report of a hand-over has been signalled.
  void batchEnded();

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<EngineEvent> events;
    bool handOverDue = false;         // a hand-over is posted or its frame timer runs
    CaptureBridge* bridge = nullptr;  // cleared when the bridge goes
  };
  struct Known {
    std::weak_ptr<HttpRequest> request;
    std::shared_ptr<HttpRequest> pinned;  // until its response arrives
  };

  // On the UI thread, once a batch is pending: hands over now when the last hand-over is a frame
  // ago, else when its frame is over.
  void schedule();
  void drain();
  void take(EngineEvent& event);
  void prune();

  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<EngineEvents> listener_;
  std::unordered_map<std::string, Known> known_;
  std::deque<std::string> pinnedOrder_;
  std::size_t pinnedCount_ = 0;
  std::size_t pruneAt_ = 1024;
  CaptureBudget* budget_;
  QTimer frame_;
  QElapsedTimer sinceHandOver_;
};

}  // namespace lumiqo::ui
