// The inside of the JavaScript engine, shared by its files: the engine's state (JsEngine::Impl),
// a run with its timers and pending host work, and the way from a context to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>

#include <time.h>

#include "base/worker_pool.h"
#include "platform/js/js_api.h"
#include "platform/js/js_engine.h"
#include "platform/js/js_watchdog.h"

namespace lumiqo {

class JsScript {
 public:
  // Released when the engine stops: a stencil must not outlive the context it was made in.
  mutable RefPtr<JS::Stencil> stencil;
  std::string fileName;
};

namespace js_detail {

inline const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1), &JS::DefaultGlobalClassOps};
// The global of a kept realm: several runs use it one after the other (or overlapping), so the
// run of a call is the one being executed, not one stored in the global.
inline const JSClass kKeptGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1), &JS::DefaultGlobalClassOps};

struct Timer {
  std::unique_ptr<asio::steady_timer> timer;
  std::unique_ptr<JS::PersistentRootedObject> callback;
  std::unique_ptr<JS::PersistentRootedObject> args;
  std::optional<std::chrono::milliseconds> interval;
};

struct PendingOp {
  enum class Kind { reply, http };
  Kind kind = Kind::reply;
  std::unique_ptr<JS::PersistentRootedObject> promise;
  std::shared_ptr<asio::cancellation_signal> signal;
  std::string url;
};

struct Run {
  Run(std::uint64_t id_, asio::any_io_executor ex) : id(id_), wake(ex) {}
  std::uint64_t id;
  std::uint64_t realmId = 0;  // the kept realm it runs in; 0: a realm of its own
  std::unique_ptr<JS::PersistentRootedObject> global;
  std::unique_ptr<JS::PersistentRootedValue> result;
  asio::steady_timer wake;
  std::chrono::nanoseconds cpuUsed{0};
  std::optional<std::string> failure;  // why the run was stopped
  bool finished = false;
  int nextTimerId = 0;
  std::map<int, Timer> timers;
  std::uint64_t nextOpId = 0;
  std::map<std::uint64_t, PendingOp> ops;
};

// A kept realm: its global and its own channel handlers.
struct KeptRealm {
  std::unique_ptr<JS::PersistentRootedObject> global;
  std::map<std::string, JsHandler, std::less<>> handlers;
};

class JobQueue final : public JS::JobQueue {
 public:
  struct Job {
    std::uint64_t runId;
    std::unique_ptr<JS::PersistentRootedObject> callback;
  };

  std::function<std::uint64_t()> currentRun;
  std::function<void()> drain;
  std::deque<Job> jobs;

  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    jobs.push_back(Job{currentRun(), std::make_unique<JS::PersistentRootedObject>(cx, job)});
    return true;
  }
  void runJobs(JSContext*) override { drain(); }
  bool empty() const override { return jobs.empty(); }

 private:
  class Saved : public SavedJobQueue {};
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return js::MakeUnique<Saved>(); }
};

}  // namespace js_detail

struct JsEngine::Impl : std::enable_shared_from_this<Impl> {
  using Run = js_detail::Run;
  using PendingOp = js_detail::PendingOp;
  using JobQueue = js_detail::JobQueue;
  using KeptRealm = js_detail::KeptRealm;
  using Watchdog = js_detail::Watchdog;

  Impl(asio::any_io_executor loop_, Limits limits_) : loop(std::move(loop_)), limits(limits_) {}

  asio::any_io_executor loop;
  Limits limits;
  std::thread::id thread = std::this_thread::get_id();
  JSContext* cx = nullptr;
  clockid_t cpuClock{};
  std::unique_ptr<JS::PersistentRootedObject> home;  // realm in which scripts are compiled
  JobQueue jobQueue;
  std::unique_ptr<Watchdog> watchdog;
  std::unique_ptr<WorkerPool> workers;  // file jobs of the bridges
  std::map<std::string, JsHandler, std::less<>> handlers;
  std::shared_ptr<const JsScript> builtins;
  std::vector<std::shared_ptr<const JsScript>> setupScripts;
  std::map<std::string, std::shared_ptr<const JsScript>, std::less<>> identifiers;
  std::vector<std::weak_ptr<const JsScript>> scripts;  // every script compiled here
  std::size_t pruneScriptsAt = 64;
  JsHttpTransport transport;
  std::map<std::uint64_t, std::shared_ptr<Run>> runs;
  std::uint64_t nextRunId = 0;
  std::map<std::uint64_t, KeptRealm> realms;
  std::uint64_t nextRealmId = 0;
  Run* current = nullptr;
  int sliceDepth = 0;
  std::chrono::nanoseconds sliceStart{0};
  bool draining = false;
  int finishedSinceCollection = 0;

  void start();
  void shutdown();

  void checkThread() const {
    if (std::this_thread::get_id() != thread) throw std::logic_error("the JavaScript engine is used off its thread");
  }

  std::shared_ptr<const JsScript> compile(std::string_view source, std::string fileName);
  std::shared_ptr<const JsScript> identifier(const std::string& name);

  // Script execution happens in slices; each is counted against the run's CPU budget.
  class Slice {
   public:
    Slice(Impl& impl, Run& run) : impl_(impl), previous_(impl.current) { impl.enterSlice(run); }
    ~Slice() { impl_.leaveSlice(previous_); }
    Slice(const Slice&) = delete;
    Slice& operator=(const Slice&) = delete;

   private:
    Impl& impl_;
    Run* previous_;
  };
  void enterSlice(Run& run);
  void leaveSlice(Run* previous);

  std::string cpuLimitText() const {
    return "The script ran longer than its CPU time limit of " + std::to_string(limits.cpu.count()) +
           " ms and was stopped";
  }
  std::string memoryLimitText() const {
    return "The script used more than its memory limit of " + std::to_string(limits.memory / (1024 * 1024)) +
           " MB and was stopped";
  }
  // What the engine's scripts hold: the garbage-collected heap and the buffers its cells own.
  std::size_t heldBytes();
  // Whether the engine holds more than its memory limit, after a collection.
  bool overMemoryLimit();
  void applyMemoryLimit();
  std::unique_ptr<JS::PersistentRootedObject> memoryInfo;  // the engine's own memory figures
  std::uint64_t memoryStopped = 0;                         // the run stopped for its memory
  // The failure of a call that returned false.
  std::string takeFailure(Run& run);

  std::shared_ptr<Run> newRun();
  std::uint64_t openRealm();
  void closeRealm(std::uint64_t id);
  void prepare(Run& run, JsRun& job);
  bool installGlobals(Run& run, JS::HandleObject global);
  enum class State { pending, settled, failed };
  State state(Run& run);
  std::optional<Json> takeResult(Run& run);
  void finish(Run& run);

  Run* liveRun(std::uint64_t id) {
    auto it = runs.find(id);
    if (it == runs.end() || it->second->finished) return nullptr;
    return it->second.get();
  }
  void stop(Run& run, std::string why) {
    if (!run.failure) run.failure = std::move(why);
    run.wake.cancel();
  }

  void drainJobs();
  void wakeSettled();
  void afterEntry() {
    drainJobs();
    wakeSettled();
  }

  // Host work the script waits on.
  void startOp(Run& run, JS::HandleObject promise, asio::awaitable<Json> work, PendingOp::Kind kind, std::string url);
  void settleOp(std::uint64_t runId, std::uint64_t opId, std::exception_ptr error, Json value);

  int addTimer(Run& run, JS::HandleObject callback, JS::HandleObject args, std::chrono::milliseconds delay,
               bool repeat);
  void armTimer(Run& run, int id, std::chrono::milliseconds delay);
  void fireTimer(std::uint64_t runId, int id);
};

namespace js_detail {

inline JsEngine::Impl* implOf(JSContext* cx) { return static_cast<JsEngine::Impl*>(JS_GetContextPrivate(cx)); }

// The run whose script is executing: the one stored in the global of its realm, or for a kept
// realm the one the engine is executing now.
inline Run* runOf(JSContext* cx) {
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  if (global == nullptr) return nullptr;
  if (JS::GetClass(global) == &kKeptGlobalClass) {
    JsEngine::Impl* impl = implOf(cx);
    return impl != nullptr ? impl->current : nullptr;
  }
  const JS::Value& slot = JS::GetReservedSlot(global, 0);
  if (slot.isUndefined()) return nullptr;
  return static_cast<Run*>(slot.toPrivate());
}

}  // namespace js_detail
}  // namespace lumiqo
