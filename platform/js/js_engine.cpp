#include "platform/js/js_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <pthread.h>
#include <time.h>

#include "base/errors.h"
#include "base/logger.h"
#include "platform/js/js_builtins.h"
#include "platform/js/js_engine_impl.h"
#include "platform/js/js_natives.h"
#include "platform/js/js_values.h"

namespace lumiqo {

using namespace js_detail;

namespace {

// The garbage-collected heap's ceiling without a memory limit.
constexpr std::uint32_t kHeapMaxBytes = 512u * 1024 * 1024;

// The ceiling of the garbage-collected heap for a memory limit (SpiderMonkey takes 32 bits).
std::uint32_t heapCeiling(std::size_t memory) {
  if (memory == 0) return kHeapMaxBytes;
  return static_cast<std::uint32_t>(std::min<std::size_t>(memory, 0xffffffffu));
}

// Finished realms between two collections.
constexpr int kRealmsPerCollection = 32;

// Contexts alive in the process. The engine's process-wide state is torn down at exit, which is
// only allowed once every context is gone.
std::atomic<int> liveContexts{0};

void shutDownAtExit() {
  if (liveContexts.load() == 0) {
    JS_ShutDown();
  } else {
    std::fputs("JavaScript engine still running at exit; its process-wide state is left as it is\n", stderr);
  }
}

void initProcessOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!JS_Init()) throw std::runtime_error("the JavaScript engine could not be initialised");
    std::atexit(shutDownAtExit);
  });
}

thread_local JsEngine::Impl* tlsEngine = nullptr;

bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool interruptCallback(JSContext* cx) {
  JsEngine::Impl* impl = implOf(cx);
  if (impl == nullptr || impl->current == nullptr) return true;
  if (impl->watchdog->target() == impl->current->id) return false;
  if (impl->overMemoryLimit()) {
    impl->memoryStopped = impl->current->id;
    return false;
  }
  return true;
}

bool execute(JSContext* cx, const JsScript& script, JS::MutableHandleValue result) {
  if (!script.stencil) {
    JS_ReportErrorUTF8(cx, "the script belongs to a stopped engine");
    return false;
  }
  JS::InstantiateOptions options;
  JS::RootedScript instance(cx, JS::InstantiateGlobalStencil(cx, options, script.stencil.get()));
  return instance && JS_ExecuteScript(cx, instance, result);
}

}  // namespace

void JsEngine::initProcess() { initProcessOnce(); }

void JsEngine::Impl::start() {
  initProcessOnce();
  if (tlsEngine != nullptr) throw std::logic_error("this thread already has a JavaScript engine");
  cx = JS_NewContext(heapCeiling(limits.memory));
  if (cx == nullptr) throw std::runtime_error("the JavaScript engine could not create its context");
  ++liveContexts;
  tlsEngine = this;
  JS_SetNativeStackQuota(cx, kStackQuota);
  if (!JS::InitSelfHostedCode(cx)) {
    JS_DestroyContext(cx);
    cx = nullptr;
    --liveContexts;
    tlsEngine = nullptr;
    throw std::runtime_error("the JavaScript engine could not load its built-in code");
  }
  JS_SetContextPrivate(cx, this);
  jobQueue.currentRun = [this] { return current ? current->id : 0; };
  jobQueue.drain = [this] { drainJobs(); };
  JS::SetJobQueue(cx, &jobQueue);
  JS_AddInterruptCallback(cx, interruptCallback);
  pthread_getcpuclockid(pthread_self(), &cpuClock);
  watchdog = std::make_unique<Watchdog>(cx, cpuClock, limits.cpu);
  workers = std::make_unique<WorkerPool>(1);

  JS::RealmOptions options;
  home = std::make_unique<JS::PersistentRootedObject>(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!*home) throw std::runtime_error("the JavaScript engine could not create its home realm");
  builtins = compile(js_builtins::kSource, "builtins.js");
  {
    JSAutoRealm realm(cx, *home);
    memoryInfo = std::make_unique<JS::PersistentRootedObject>(cx, js::gc::NewMemoryInfoObject(cx));
  }
  applyMemoryLimit();

  handlers["ConsoleLog"] = [](const Json& line) -> JsReply {
    logInfo("script console: {}", line.dump(-1, ' ', false, Json::error_handler_t::replace));
    return {};
  };
}

void JsEngine::Impl::applyMemoryLimit() {
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, heapCeiling(limits.memory));
  watchdog->setMemoryChecks(limits.memory > 0);
}

std::size_t JsEngine::Impl::heldBytes() {
  if (!memoryInfo || !*memoryInfo) return 0;
  JSAutoRealm realm(cx, *memoryInfo);
  JS::RootedValue bytes(cx);
  // mallocBytes counts the buffers the engine's cells own (array elements, typed arrays' data,
  // long strings), over all zones; gcBytes the cells themselves.
  double held = JS_GetGCParameter(cx, JSGC_BYTES);
  if (JS_GetProperty(cx, *memoryInfo, "mallocBytes", &bytes) && bytes.isNumber()) held += bytes.toNumber();
  if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
  return static_cast<std::size_t>(held);
}

bool JsEngine::Impl::overMemoryLimit() {
  if (limits.memory == 0 || heldBytes() <= limits.memory) return false;
  // Garbage counts until it is collected: only what is still held after a collection is over.
  JS_GC(cx);
  return heldBytes() > limits.memory;
}

void JsEngine::Impl::shutdown() {
  memoryInfo.reset();
  watchdog.reset();
  workers.reset();  // waits for running file jobs; their completions find no engine
  for (auto& [id, run] : runs) {
    run->finished = true;
    run->failure = "The JavaScript engine was stopped";
    run->timers.clear();
    for (auto& [opId, op] : run->ops) op.signal->emit(asio::cancellation_type::terminal);
    run->ops.clear();
    if (run->global) JS::SetReservedSlot(*run->global, 0, JS::UndefinedValue());
    run->global.reset();
    run->result.reset();
    run->wake.cancel();
  }
  runs.clear();
  realms.clear();
  jobQueue.jobs.clear();
  identifiers.clear();
  setupScripts.clear();
  builtins.reset();
  for (const auto& weak : scripts) {
    if (auto script = weak.lock()) script->stencil = nullptr;
  }
  scripts.clear();
  home.reset();
  if (cx != nullptr) {
    JS_DestroyContext(cx);
    cx = nullptr;
    --liveContexts;
  }
  if (tlsEngine == this) tlsEngine = nullptr;
}

std::shared_ptr<const JsScript> JsEngine::Impl::compile(std::string_view source, std::string fileName) {
  checkThread();
  JSAutoRealm realm(cx, *home);
  JS::CompileOptions options(cx);
  options.setFileAndLine(fileName.c_str(), 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
    JS_ClearPendingException(cx);
    throw ScriptError("the script is too large to compile");
  }
  RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
  if (!stencil) {
    JS::ExceptionStack exception(cx);
    if (!JS::StealPendingExceptionStack(cx, &exception)) throw JsSyntaxError("the script does not compile", 0, 0);
    ErrorPosition position;
    std::string description = describe(cx, exception, &position);
    throw JsSyntaxError(description, position.line, position.column);
  }
  auto script = std::make_shared<JsScript>();
  script->stencil = std::move(stencil);
  script->fileName = std::move(fileName);
  if (scripts.size() >= pruneScriptsAt) {
    std::erase_if(scripts, [](const auto& w) { return w.expired(); });
    pruneScriptsAt = std::max<std::size_t>(64, scripts.size() * 2);
  }
  scripts.push_back(script);
  return script;
}

std::shared_ptr<const JsScript> JsEngine::Impl::identifier(const std::string& name) {
  if (!isIdentifier(name)) throw ScriptError("\"" + name + "\" is not a function name");
  auto it = identifiers.find(name);
  if (it != identifiers.end()) return it->second;
  auto script = compile(name, "call.js");
  identifiers.emplace(name, script);
  return script;
}

void JsEngine::Impl::enterSlice(Run& run) {
  if (sliceDepth++ == 0) {
    sliceStart = cpuClockNow(CLOCK_THREAD_CPUTIME_ID);
    auto budget = std::chrono::duration_cast<std::chrono::nanoseconds>(limits.cpu) - run.cpuUsed;
    watchdog->begin(run.id, std::max(budget, std::chrono::nanoseconds(0)), sliceStart);
  }
  current = &run;
}

void JsEngine::Impl::leaveSlice(Run* previous) {
  if (--sliceDepth == 0) {
    watchdog->end();
    current->cpuUsed += cpuClockNow(CLOCK_THREAD_CPUTIME_ID) - sliceStart;
    if (current->cpuUsed >= limits.cpu) stop(*current, cpuLimitText());
  }
  current = previous;
}

std::string JsEngine::Impl::takeFailure(Run& run) {
  if (!JS_IsExceptionPending(cx)) {
    if (watchdog->target() == run.id) return cpuLimitText();
    if (memoryStopped == run.id) return memoryLimitText();
    return "The script was stopped (out of memory or interrupted)";
  }
  JS::ExceptionStack exception(cx);
  if (!JS::StealPendingExceptionStack(cx, &exception)) return "script error";
  return describe(cx, exception);
}

std::shared_ptr<Run> JsEngine::Impl::newRun() {
  auto run = std::make_shared<Run>(++nextRunId, loop);
  run->wake.expires_after(limits.pending);
  runs.emplace(run->id, run);
  return run;
}

bool JsEngine::Impl::installGlobals(Run& run, JS::HandleObject global) {
  JS::SetReservedSlot(global, 0, JS::PrivateValue(&run));
  if (!JS_DefineFunctions(cx, global, kGlobalFunctions)) return false;
  JS::RootedObject host(cx, JS_NewPlainObject(cx));
  if (!host || !JS_DefineFunctions(cx, host, kHostFunctions)) return false;
  if (!JS_DefineProperty(cx, global, "__lumiqoHost", host, 0)) return false;
  JS::RootedValue ignored(cx);
  if (!execute(cx, *builtins, &ignored)) return false;
  for (const auto& script : setupScripts) {
    if (!execute(cx, *script, &ignored)) return false;
  }
  return true;
}

// A realm whose global stays: the built-ins and setup scripts run in it once, in a run of their
// own that ends at once.
std::uint64_t JsEngine::Impl::openRealm() {
  checkThread();
  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentInExistingZone(*home);
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kKeptGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) throw ScriptError("the JavaScript engine could not create a realm");
  std::shared_ptr<Run> setup = newRun();
  setup->global = std::make_unique<JS::PersistentRootedObject>(cx, global);
  std::optional<std::string> failure;
  {
    JSAutoRealm realm(cx, global);
    Slice slice(*this, *setup);
    if (!installGlobals(*setup, global)) failure = takeFailure(*setup);
  }
  finish(*setup);
  if (failure) throw ScriptError(*failure);
  std::uint64_t id = ++nextRealmId;
  realms[id].global = std::make_unique<JS::PersistentRootedObject>(cx, global);
  return id;
}

void JsEngine::Impl::closeRealm(std::uint64_t id) {
  checkThread();
  for (auto& [runId, run] : runs) {
    if (run->realmId == id && !run->finished) stop(*run, "The realm of the script was closed");
  }
  realms.erase(id);
}

// Makes the realm (or takes the kept one), defines the globals, runs the scripts and calls the
// function.
void JsEngine::Impl::prepare(Run& run, JsRun& job) {
  std::vector<std::shared_ptr<const JsScript>> callee;
  if (job.function) callee.push_back(identifier(*job.function));

  JS::RootedObject global(cx);
  if (run.realmId != 0) {
    auto kept = realms.find(run.realmId);
    if (kept == realms.end()) throw ScriptError("The realm of the script was closed");
    global = *kept->second.global;
  } else {
    // Every run's realm lives in the home zone: a new zone per run would build its own JIT stubs.
    JS::RealmOptions options;
    options.creationOptions().setNewCompartmentInExistingZone(*home);
    global = JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
    if (!global) throw ScriptError("the JavaScript engine could not create a realm");
  }
  run.global = std::make_unique<JS::PersistentRootedObject>(cx, global);
  JSAutoRealm realm(cx, global);
  std::optional<std::string> failure;
  {
    Slice slice(*this, run);
    JS::RootedValue result(cx);
    bool ok = run.realmId != 0 || installGlobals(run, global);
    JS::RootedValue value(cx);
    for (std::size_t i = 0; ok && i < job.globals.size(); ++i) {
      JS::RootedString key(cx, newString(cx, job.globals[i].first));
      JS::RootedValue keyValue(cx);
      if (key) keyValue.setString(key);
      JS::RootedId id(cx);
      ok = key && JS_ValueToId(cx, keyValue, &id) && toJs(cx, job.globals[i].second, &value) &&
           JS_DefinePropertyById(cx, global, id, value, JSPROP_ENUMERATE);
    }
    for (std::size_t i = 0; ok && i < job.scripts.size(); ++i) ok = execute(cx, *job.scripts[i], &result);
    if (ok && !callee.empty()) {
      JS::RootedValue function(cx);
      ok = execute(cx, *callee.front(), &function);
      JS::RootedValueVector args(cx);
      for (std::size_t i = 0; ok && i < job.args.size(); ++i) {
        const JsArg& arg = job.args[i];
        if (arg.global) {
          ok = JS_GetProperty(cx, global, arg.global->c_str(), &value);
        } else {
          ok = toJs(cx, arg.value, &value);
        }
        ok = ok && args.append(value);
      }
      ok = ok && JS::Call(cx, JS::UndefinedHandleValue, function, args, &result);
    }
    if (!ok) failure = takeFailure(run);
    run.result = std::make_unique<JS::PersistentRootedValue>(cx, result);
  }
  if (run.failure) throw ScriptError(*run.failure);
  if (failure) throw ScriptError(*failure);
}

JsEngine::Impl::State JsEngine::Impl::state(Run& run) {
  if (run.failure) return State::failed;
  if (!run.result || !run.result->isObject()) return State::settled;
  JS::RootedObject object(cx, &run.result->toObject());
  if (!JS::IsPromiseObject(object)) return State::settled;
  switch (JS::GetPromiseState(object)) {
    case JS::PromiseState::Pending: return State::pending;
    case JS::PromiseState::Fulfilled: return State::settled;
    case JS::PromiseState::Rejected: {
      JSAutoRealm realm(cx, object);
      Slice slice(*this, run);
      JS::RootedValue reason(cx, JS::GetPromiseResult(object));
      std::string text = describeValue(cx, reason);
      if (!run.failure) run.failure = text;
      return State::failed;
    }
  }
  return State::pending;
}

std::optional<Json> JsEngine::Impl::takeResult(Run& run) {
  JSAutoRealm realm(cx, *run.global);
  Slice slice(*this, run);
  JS::RootedValue value(cx, *run.result);
  if (value.isObject()) {
    JS::RootedObject object(cx, &value.toObject());
    if (JS::IsPromiseObject(object)) value = JS::GetPromiseResult(object);
  }
  ToJson toJson(cx);
  std::optional<Json> out;
  if (!toJson.convert(value, out)) throw ScriptError("the script's result cannot be handed over: " + takeFailure(run));
  return out;
}

void JsEngine::Impl::finish(Run& run) {
  if (run.finished) return;
  run.finished = true;
  run.timers.clear();
  for (auto& [id, op] : run.ops) op.signal->emit(asio::cancellation_type::terminal);
  run.ops.clear();
  if (run.global && run.realmId == 0) JS::SetReservedSlot(*run.global, 0, JS::UndefinedValue());
  run.global.reset();
  run.result.reset();
  run.wake.cancel();
  runs.erase(run.id);
  if (++finishedSinceCollection >= kRealmsPerCollection) {
    finishedSinceCollection = 0;
    JS_GC(cx);
  } else {
    JS_MaybeGC(cx);
  }
}

void JsEngine::Impl::drainJobs() {
  if (draining) return;
  draining = true;
  // Consecutive jobs of one run share one slice of its CPU budget.
  std::optional<Slice> slice;
  Run* sliceRun = nullptr;
  while (!jobQueue.jobs.empty()) {
    JobQueue::Job job = std::move(jobQueue.jobs.front());
    jobQueue.jobs.pop_front();
    Run* run = liveRun(job.runId);
    if (run == nullptr || run->failure) continue;
    if (run != sliceRun) {
      slice.reset();
      slice.emplace(*this, *run);
      sliceRun = run;
    }
    JS::RootedObject callback(cx, *job.callback);
    job.callback.reset();
    JSAutoRealm realm(cx, callback);
    JS::RootedValue function(cx, JS::ObjectValue(*callback));
    JS::RootedValue ignored(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, function, JS::HandleValueArray::empty(), &ignored)) {
      stop(*run, takeFailure(*run));
    }
  }
  slice.reset();
  draining = false;
}

void JsEngine::Impl::wakeSettled() {
  for (auto& [id, run] : runs) {
    if (run->finished) continue;
    if (state(*run) != State::pending) run->wake.cancel();
  }
}

void JsEngine::Impl::startOp(Run& run, JS::HandleObject promise, asio::awaitable<Json> work, PendingOp::Kind kind,
                             std::string url) {
  std::uint64_t opId = ++run.nextOpId;
  auto signal = std::make_shared<asio::cancellation_signal>();
  PendingOp op;
  op.kind = kind;
  op.promise = std::make_unique<JS::PersistentRootedObject>(cx, promise);
  op.signal = signal;
  op.url = std::move(url);
  run.ops.emplace(opId, std::move(op));
  std::weak_ptr<Impl> weak = weak_from_this();
  asio::any_io_executor ex = loop;
  asio::co_spawn(loop, std::move(work),
                 asio::bind_cancellation_slot(
                     signal->slot(), [weak, ex, runId = run.id, opId, signal](std::exception_ptr error, Json value) {
                       // Always settle from a fresh turn of the loop, never inside script code.
                       asio::post(ex, [weak, runId, opId, error, value = std::move(value)]() mutable {
                         if (auto impl = weak.lock()) impl->settleOp(runId, opId, error, std::move(value));
                       });
                     }));
}

void JsEngine::Impl::settleOp(std::uint64_t runId, std::uint64_t opId, std::exception_ptr error, Json value) {
  Run* run = liveRun(runId);
  if (run == nullptr) return;
  auto node = run->ops.extract(opId);
  if (node.empty()) return;
  PendingOp& op = node.mapped();
  {
    JS::RootedObject promise(cx, *op.promise);
    op.promise.reset();
    JSAutoRealm realm(cx, promise);
    Slice slice(*this, *run);
    JS::RootedValue settled(cx);
    bool ok = true;
    bool rejected = false;
    if (error) {
      std::string text = "host operation failed";
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        text = e.what();
      } catch (...) {
      }
      ok = makeError(cx, text, &settled);
      rejected = true;
    } else if (op.kind == PendingOp::Kind::http) {
      JS::RootedObject response(cx, JS_NewPlainObject(cx));
      JS::RootedValue field(cx);
      ok = response != nullptr;
      ok =
          ok && toJs(cx, value["status"], &field) && JS_DefineProperty(cx, response, "status", field, JSPROP_ENUMERATE);
      ok = ok && toJs(cx, value["statusText"], &field) &&
           JS_DefineProperty(cx, response, "statusText", field, JSPROP_ENUMERATE);
      ok = ok && toJs(cx, Json(op.url), &field) && JS_DefineProperty(cx, response, "url", field, JSPROP_ENUMERATE);
      ok = ok && toJs(cx, value["headers"], &field) &&
           JS_DefineProperty(cx, response, "headers", field, JSPROP_ENUMERATE);
      if (ok) {
        const auto& bytes = value["body"].get_binary();
        JS::RootedObject buffer(cx, JS::NewArrayBuffer(cx, bytes.size()));
        ok = buffer != nullptr;
        if (ok && !bytes.empty()) {
          bool shared = false;
          JS::AutoCheckCannotGC nogc;
          std::copy(bytes.begin(), bytes.end(), JS::GetArrayBufferData(buffer, &shared, nogc));
        }
        ok = ok && JS_DefineProperty(cx, response, "body", buffer, JSPROP_ENUMERATE);
      }
      if (ok) settled.setObject(*response);
    } else {
      ok = toJs(cx, value, &settled);
    }
    if (!ok) {
      // The value could not be made: the promise is rejected with that failure instead.
      if (!JS_IsExceptionPending(cx) || !JS_GetPendingException(cx, &settled)) {
        stop(*run, takeFailure(*run));
      } else {
        JS_ClearPendingException(cx);
        rejected = true;
        ok = true;
      }
    }
    if (ok) {
      bool done = rejected ? JS::RejectPromise(cx, promise, settled) : JS::ResolvePromise(cx, promise, settled);
      if (!done) stop(*run, takeFailure(*run));
    }
  }
  afterEntry();
}

int JsEngine::Impl::addTimer(Run& run, JS::HandleObject callback, JS::HandleObject args,
                             std::chrono::milliseconds delay, bool repeat) {
  int id = ++run.nextTimerId;
  Timer timer;
  timer.timer = std::make_unique<asio::steady_timer>(loop);
  timer.callback = std::make_unique<JS::PersistentRootedObject>(cx, callback);
  timer.args = std::make_unique<JS::PersistentRootedObject>(cx, args);
  if (repeat) timer.interval = std::max(delay, std::chrono::milliseconds(1));
  run.timers.emplace(id, std::move(timer));
  armTimer(run, id, delay);
  return id;
}

void JsEngine::Impl::armTimer(Run& run, int id, std::chrono::milliseconds delay) {
  auto& timer = *run.timers.at(id).timer;
  timer.expires_after(delay);
  std::weak_ptr<Impl> weak = weak_from_this();
  timer.async_wait([weak, runId = run.id, id](const std::error_code& ec) {
    if (ec) return;
    if (auto impl = weak.lock()) impl->fireTimer(runId, id);
  });
}

void JsEngine::Impl::fireTimer(std::uint64_t runId, int id) {
  Run* run = liveRun(runId);
  if (run == nullptr || run->failure) return;
  auto it = run->timers.find(id);
  if (it == run->timers.end()) return;
  {
    JS::RootedObject callback(cx, *it->second.callback);
    JS::RootedObject list(cx, *it->second.args);
    if (it->second.interval) {
      armTimer(*run, id, *it->second.interval);
    } else {
      run->timers.erase(it);
    }
    JSAutoRealm realm(cx, callback);
    Slice slice(*this, *run);
    std::uint32_t length = 0;
    JS::RootedValueVector args(cx);
    JS::RootedValue item(cx);
    bool ok = JS::GetArrayLength(cx, list, &length);
    for (std::uint32_t i = 0; ok && i < length; ++i) ok = JS_GetElement(cx, list, i, &item) && args.append(item);
    JS::RootedValue function(cx, JS::ObjectValue(*callback));
    JS::RootedValue ignored(cx);
    // An uncaught error in a timer callback ends the run with that error.
    if (!ok || !JS::Call(cx, JS::UndefinedHandleValue, function, args, &ignored)) stop(*run, takeFailure(*run));
  }
  afterEntry();
}

// ---- public interface ----

JsEngine::JsEngine(asio::any_io_executor loop, Limits limits) : impl_(std::make_shared<Impl>(std::move(loop), limits)) {
  try {
    impl_->start();
  } catch (...) {
    impl_->shutdown();
    throw;
  }
}

JsEngine::~JsEngine() { impl_->shutdown(); }

const JsEngine::Limits& JsEngine::limits() const { return impl_->limits; }
void JsEngine::setLimits(Limits limits) {
  impl_->limits = limits;
  impl_->watchdog->setLimit(limits.cpu);
  impl_->applyMemoryLimit();
}

bool JsEngine::hasHandler(std::string_view name) const { return impl_->handlers.find(name) != impl_->handlers.end(); }
void JsEngine::setHandler(std::string name, JsHandler handler) {
  impl_->handlers[std::move(name)] = std::move(handler);
}

void JsEngine::addSetupScript(std::string_view source, std::string fileName) {
  impl_->setupScripts.push_back(impl_->compile(source, std::move(fileName)));
}

void JsEngine::setHttpTransport(JsHttpTransport transport) { impl_->transport = std::move(transport); }

std::shared_ptr<const JsScript> JsEngine::compile(std::string_view source, std::string fileName) {
  return impl_->compile(source, std::move(fileName));
}

namespace {
// Finishes a run on every way out of its coroutine, also when the coroutine is destroyed.
struct RunFinisher {
  std::weak_ptr<JsEngine::Impl> engine;
  std::shared_ptr<Run> run;
  ~RunFinisher() {
    if (auto impl = engine.lock()) impl->finish(*run);
  }
};

// One run from its start to its value, in a realm of its own (realmId 0) or in a kept one.
asio::awaitable<std::optional<Json>> runOnEngine(std::weak_ptr<JsEngine::Impl> weak, JsRun job, std::uint64_t realmId) {
  using Impl = JsEngine::Impl;
  {
    auto impl = weak.lock();
    if (!impl) throw ScriptError("The JavaScript engine was stopped");
    impl->checkThread();
  }
  RunFinisher finisher{weak, weak.lock()->newRun()};
  Run& run = *finisher.run;
  run.realmId = realmId;
  const std::string stopped = "The JavaScript engine was stopped";
  {
    auto impl = weak.lock();
    impl->prepare(run, job);
    impl->afterEntry();
  }
  for (;;) {
    {
      auto impl = weak.lock();
      if (!impl) throw ScriptError(stopped);
      Impl::State st = impl->state(run);
      if (st == Impl::State::failed) throw ScriptError(*run.failure);
      if (st == Impl::State::settled) break;
    }
    std::error_code ec;
    try {
      co_await run.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } catch (const std::system_error&) {
      throw ScriptError("The script run was cancelled");
    }
    auto impl = weak.lock();
    if (!impl) throw ScriptError(stopped);
    if (!ec) {
      throw ScriptError("The script's promise did not settle within " + std::to_string(impl->limits.pending.count()) +
                        " ms");
    }
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) throw ScriptError("The script run was cancelled");
  }
  auto impl = weak.lock();
  if (!impl) throw ScriptError(stopped);
  co_return impl->takeResult(run);
}

}  // namespace

asio::awaitable<std::optional<Json>> JsEngine::run(JsRun job) { return runOnEngine(impl_, std::move(job), 0); }

asio::awaitable<std::optional<Json>> JsEngine::evaluate(std::string source, std::string fileName) {
  JsRun job;
  job.scripts.push_back(compile(source, std::move(fileName)));
  co_return co_await run(std::move(job));
}

std::shared_ptr<JsRealm> JsEngine::openRealm() {
  std::uint64_t id = impl_->openRealm();
  return std::shared_ptr<JsRealm>(new JsRealm(impl_, id));
}

// ---- kept realms ----

JsRealm::~JsRealm() {
  auto impl = engine_.lock();
  if (!impl || std::this_thread::get_id() != impl->thread) return;
  impl->closeRealm(id_);
}

asio::awaitable<std::optional<Json>> JsRealm::run(JsRun job) { return runOnEngine(engine_, std::move(job), id_); }

asio::awaitable<std::optional<Json>> JsRealm::evaluate(std::string source, std::string fileName) {
  JsRun job;
  {
    auto impl = engine_.lock();
    if (!impl) throw ScriptError("The JavaScript engine was stopped");
    job.scripts.push_back(impl->compile(source, std::move(fileName)));
  }
  co_return co_await runOnEngine(engine_, std::move(job), id_);
}

void JsRealm::setHandler(std::string name, JsHandler handler) {
  auto impl = engine_.lock();
  if (!impl) return;
  impl->checkThread();
  auto realm = impl->realms.find(id_);
  if (realm != impl->realms.end()) realm->second.handlers[std::move(name)] = std::move(handler);
}

std::size_t JsEngine::activeRuns() const { return impl_->runs.size(); }

WorkerPool& JsEngine::workers() { return *impl_->workers; }

}  // namespace lumiqo
