// The way the engine's reports reach the UI thread. The engine calls the bridge's listener from
// any of its threads; each report is a detached snapshot, queued under a lock (so one exchange's
// reports keep their order) and handed over on the UI thread in batches: at most one hand-over a
// frame (kFrame), everything queued so far in arrival order, to the capture store, which keeps
// the exchanges and tells the screens (ui/engine/capture_store.h).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "network/engine_events.h"

namespace lumiqo::ui {

class CaptureStore;
class EngineHandle;

class CaptureBridge : public QObject {
  Q_OBJECT

 public:
  // The least time between two hand-overs: one a frame.
  static constexpr std::chrono::milliseconds kFrame{16};

  // The reports it hands over go to `store`.
  explicit CaptureBridge(CaptureStore& store, QObject* parent = nullptr);
  ~CaptureBridge() override;

  // The listener to give the engine (the same object every time).
  std::shared_ptr<EventListener> listener() const { return listener_; }
  // Joins the main server's listeners; call before the server first starts.
  void attach(EngineHandle& handle);
  CaptureStore& store() const { return *store_; }

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<EngineEvent> events;
    bool handOverDue = false;         // a hand-over is posted or its frame timer runs
    CaptureBridge* bridge = nullptr;  // cleared when the bridge goes
  };
  // On the UI thread, once a batch is pending: hands over now when the last hand-over is a frame
  // ago, else when its frame is over.
  void schedule();
  void drain();

  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<EngineEvents> listener_;
  CaptureStore* store_;
  QTimer frame_;
  QElapsedTimer sinceHandOver_;
};

}  // namespace lumiqo::ui
