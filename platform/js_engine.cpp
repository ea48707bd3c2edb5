#include "platform/js_engine.h"

// GCC 12 mistakes the engine's stack-rooting list (Rooted links itself into the context and
// unlinks in its destructor) for a dangling pointer.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/experimental/JSStencil.h>
#include <js/experimental/TypedData.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio/co_spawn.hpp>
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
#include "platform/js_builtins.h"

namespace lumiqo {

class JsScript {
 public:
  // Released when the engine stops: a stencil must not outlive the context it was made in.
  mutable RefPtr<JS::Stencil> stencil;
  std::string fileName;
};

// ---- values that do not need the engine ----

std::optional<Bytes> jsByteArray(const Json& value) {
  if (value.is_binary()) return Bytes(value.get_binary().begin(), value.get_binary().end());
  if (!value.is_array() || value.empty() || !value.front().is_number_integer()) return std::nullopt;
  Bytes out;
  out.reserve(value.size());
  for (const auto& e : value) {
    if (!e.is_number_integer()) throw std::invalid_argument("a byte array may hold integers only");
    out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>() & 0xFF));
  }
  return out;
}

Json jsPlainJson(const Json& value) {
  if (value.is_binary()) {
    Json out = Json::array();
    for (auto b : value.get_binary()) out.push_back(static_cast<int>(b));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(jsPlainJson(e));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : value.items()) out[k] = jsPlainJson(v);
    return out;
  }
  return value;
}

std::string jsDisplayText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return jsPlainJson(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The garbage-collected heap's ceiling without a memory limit.
constexpr std::uint32_t kHeapMaxBytes = 512u * 1024 * 1024;

// The ceiling of the garbage-collected heap for a memory limit (SpiderMonkey takes 32 bits).
std::uint32_t heapCeiling(std::size_t memory) {
  if (memory == 0) return kHeapMaxBytes;
  return static_cast<std::uint32_t>(std::min<std::size_t>(memory, 0xffffffffu));
}
constexpr int kMaxDepth = 512;
// An array of at least this many numbers 0..255 comes back to the host as binary.
constexpr std::size_t kBinaryArrayMin = 256;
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

std::chrono::nanoseconds cpuClockNow(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// UTF-8 with every invalid sequence replaced by U+FFFD, as a text decoder does.
std::string utf8Lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len > 0 && i + len <= in.size() && isValidUtf8(in.substr(i, len))) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1), &JS::DefaultGlobalClassOps};
// The global of a kept realm: several runs use it one after the other (or overlapping), so the
// run of a call is the one being executed, not one stored in the global.
const JSClass kKeptGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1), &JS::DefaultGlobalClassOps};

thread_local JsEngine::Impl* tlsEngine = nullptr;

bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// ---- conversions between host values and script values ----

JSString* newString(JSContext* cx, std::string_view utf8) {
  if (isValidUtf8(utf8)) return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(utf8.data(), utf8.size()));
  std::string fixed = utf8Lossy(utf8);
  return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(fixed.data(), fixed.size()));
}

bool stringToUtf8(JSContext* cx, JS::HandleString str, std::string& out) {
  JSLinearString* linear = JS_EnsureLinearString(cx, str);
  if (linear == nullptr) return false;
  std::size_t n = JS::GetDeflatedUTF8StringLength(linear);
  out.resize(n);
  JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), n));
  return true;
}

bool valueToUtf8(JSContext* cx, JS::HandleValue value, std::string& out) {
  JS::RootedString str(cx, JS::ToString(cx, value));
  return str && stringToUtf8(cx, str, out);
}

bool toJs(JSContext* cx, const Json& value, JS::MutableHandleValue out, int depth = 0) {
  if (depth > kMaxDepth) {
    JS_ReportErrorUTF8(cx, "value nested too deeply");
    return false;
  }
  switch (value.type()) {
    case Json::value_t::null:
      out.setNull();
      return true;
    case Json::value_t::discarded:
      out.setUndefined();
      return true;
    case Json::value_t::boolean:
      out.setBoolean(value.get<bool>());
      return true;
    case Json::value_t::number_integer: {
      auto v = value.get<std::int64_t>();
      if (v >= INT32_MIN && v <= INT32_MAX) out.setInt32(static_cast<std::int32_t>(v));
      else out.setDouble(static_cast<double>(v));
      return true;
    }
    case Json::value_t::number_unsigned: {
      auto v = value.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(INT32_MAX)) out.setInt32(static_cast<std::int32_t>(v));
      else out.setDouble(static_cast<double>(v));
      return true;
    }
    case Json::value_t::number_float:
      out.set(JS::NumberValue(value.get<double>()));
      return true;
    case Json::value_t::string: {
      JSString* s = newString(cx, value.get_ref<const std::string&>());
      if (s == nullptr) return false;
      out.setString(s);
      return true;
    }
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      JS::RootedValueVector items(cx);
      if (!items.reserve(bytes.size())) return false;
      for (auto b : bytes) items.infallibleAppend(JS::Int32Value(b));
      JSObject* array = JS::NewArrayObject(cx, items);
      if (array == nullptr) return false;
      out.setObject(*array);
      return true;
    }
    case Json::value_t::array: {
      JS::RootedValueVector items(cx);
      if (!items.reserve(value.size())) return false;
      JS::RootedValue item(cx);
      for (const auto& e : value) {
        if (!toJs(cx, e, &item, depth + 1)) return false;
        items.infallibleAppend(item);
      }
      JSObject* array = JS::NewArrayObject(cx, items);
      if (array == nullptr) return false;
      out.setObject(*array);
      return true;
    }
    case Json::value_t::object: {
      JS::RootedObject obj(cx, JS_NewPlainObject(cx));
      if (!obj) return false;
      JS::RootedValue item(cx);
      JS::RootedValue key(cx);
      JS::RootedId id(cx);
      for (const auto& [k, v] : value.items()) {
        if (!toJs(cx, v, &item, depth + 1)) return false;
        // Through a value, so that index-like names ("0") become index keys as in script.
        JSString* name = newString(cx, k);
        if (name == nullptr) return false;
        key.setString(name);
        if (!JS_ValueToId(cx, key, &id)) return false;
        if (!JS_DefinePropertyById(cx, obj, id, item, JSPROP_ENUMERATE)) return false;
      }
      out.setObject(*obj);
      return true;
    }
  }
  out.setUndefined();
  return true;
}

class ToJson {
 public:
  explicit ToJson(JSContext* cx) : cx_(cx), stack_(cx) {}

  // `out` stays empty for values JSON leaves out (undefined, functions, symbols).
  bool convert(JS::HandleValue v, std::optional<Json>& out) {
    out.reset();
    if (v.isUndefined() || v.isSymbol()) return true;
    if (v.isNull()) {
      out.emplace(nullptr);
    } else if (v.isBoolean()) {
      out.emplace(v.toBoolean());
    } else if (v.isInt32()) {
      out.emplace(v.toInt32());
    } else if (v.isDouble()) {
      out.emplace(number(v.toDouble()));
    }
    if (out) return true;
    if (v.isString()) {
      JS::RootedString s(cx_, v.toString());
      std::string text;
      if (!stringToUtf8(cx_, s, text)) return false;
      out.emplace(std::move(text));
      return true;
    }
    if (v.isBigInt()) {
      std::string text;
      if (!valueToUtf8(cx_, v, text)) return false;
      out.emplace(std::move(text));
      return true;
    }
    if (!v.isObject()) return true;
    JS::RootedObject obj(cx_, &v.toObject());
    if (JS::IsCallable(obj)) return true;
    for (JSObject* seen : stack_) {
      if (seen == obj) {
        JS_ReportErrorUTF8(cx_, "cyclic object value");
        return false;
      }
    }
    if (stack_.length() >= static_cast<std::size_t>(kMaxDepth)) {
      JS_ReportErrorUTF8(cx_, "value nested too deeply");
      return false;
    }
    if (!stack_.append(obj)) return false;
    bool ok = convertObject(obj, out);
    stack_.popBack();
    return ok;
  }

 private:
  static Json number(double d) {
    if (!std::isfinite(d)) return nullptr;
    if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) return static_cast<std::int64_t>(d);
    return d;
  }

  bool convertObject(JS::HandleObject obj, std::optional<Json>& out) {
    JS::RootedValue toJson(cx_);
    if (!JS_GetProperty(cx_, obj, "toJSON", &toJson)) return false;
    if (toJson.isObject() && JS::IsCallable(&toJson.toObject())) {
      JS::RootedValue self(cx_, JS::ObjectValue(*obj));
      JS::RootedValue result(cx_);
      if (!JS::Call(cx_, self, toJson, JS::HandleValueArray::empty(), &result)) return false;
      if (result.isObject() && &result.toObject() == obj.get()) return plainObject(obj, out);
      return convert(result, out);
    }
    if (JS::IsArrayBufferObject(obj)) {
      bool shared = false;
      JS::AutoCheckCannotGC nogc;
      std::size_t n = JS::GetArrayBufferByteLength(obj);
      const std::uint8_t* data = JS::GetArrayBufferData(obj, &shared, nogc);
      out.emplace(Json::binary(Bytes(data, data + n)));
      return true;
    }
    if (JS_IsArrayBufferViewObject(obj)) {
      JS::Scalar::Type type = JS_GetArrayBufferViewType(obj);
      if (type == JS::Scalar::Uint8 || type == JS::Scalar::Uint8Clamped || type == JS::Scalar::MaxTypedArrayViewType) {
        bool shared = false;
        JS::AutoCheckCannotGC nogc;
        std::size_t n = JS_GetArrayBufferViewByteLength(obj);
        const auto* data = static_cast<const std::uint8_t*>(JS_GetArrayBufferViewData(obj, &shared, nogc));
        out.emplace(Json::binary(Bytes(data, data + n)));
        return true;
      }
      return arrayLike(obj, JS_GetTypedArrayLength(obj), out);
    }
    js::ESClass cls = js::ESClass::Other;
    if (!JS::GetBuiltinClass(cx_, obj, &cls)) return false;
    switch (cls) {
      case js::ESClass::Array: {
        std::uint32_t length = 0;
        if (!JS::GetArrayLength(cx_, obj, &length)) return false;
        return arrayLike(obj, length, out);
      }
      case js::ESClass::Number:
      case js::ESClass::String:
      case js::ESClass::Boolean:
      case js::ESClass::BigInt: {
        // A boxed primitive stands for its value.
        JS::RootedValue inner(cx_);
        if (!JS_CallFunctionName(cx_, obj, "valueOf", JS::HandleValueArray::empty(), &inner)) return false;
        if (inner.isObject()) return plainObject(obj, out);
        return convert(inner, out);
      }
      default:
        return plainObject(obj, out);
    }
  }

  // Elements in order; numbers 0..255 are gathered as bytes until the first other element.
  bool arrayLike(JS::HandleObject obj, std::size_t length, std::optional<Json>& out) {
    Bytes bytes;
    bool allBytes = true;
    Json list;
    JS::RootedValue item(cx_);
    std::optional<Json> converted;
    for (std::size_t i = 0; i < length; ++i) {
      if (!JS_GetElement(cx_, obj, static_cast<std::uint32_t>(i), &item)) return false;
      if (allBytes) {
        if (item.isInt32() && item.toInt32() >= 0 && item.toInt32() <= 255) {
          bytes.push_back(static_cast<std::uint8_t>(item.toInt32()));
          continue;
        }
        allBytes = false;
        list = Json::array();
        for (auto b : bytes) list.push_back(static_cast<int>(b));
      }
      if (!convert(item, converted)) return false;
      list.push_back(converted ? std::move(*converted) : Json(nullptr));
    }
    if (!allBytes) {
      out.emplace(std::move(list));
    } else if (bytes.size() >= kBinaryArrayMin) {
      out.emplace(Json::binary(std::move(bytes)));
    } else {
      Json small = Json::array();
      for (auto b : bytes) small.push_back(static_cast<int>(b));
      out.emplace(std::move(small));
    }
    return true;
  }

  bool plainObject(JS::HandleObject obj, std::optional<Json>& out) {
    JS::RootedIdVector ids(cx_);
    if (!js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY, &ids)) return false;
    Json result = Json::object();
    JS::RootedValue key(cx_);
    JS::RootedValue item(cx_);
    std::optional<Json> converted;
    for (std::size_t i = 0; i < ids.length(); ++i) {
      if (!JS_IdToValue(cx_, ids[i], &key)) return false;
      std::string name;
      if (!valueToUtf8(cx_, key, name)) return false;
      if (!JS_GetPropertyById(cx_, obj, ids[i], &item)) return false;
      if (!convert(item, converted)) return false;
      if (converted) result[name] = std::move(*converted);
    }
    out.emplace(std::move(result));
    return true;
  }

  JSContext* cx_;
  JS::RootedObjectVector stack_;
};

// Where an error was found (line and column from 1; 0 when unknown).
struct ErrorPosition {
  int line = 0;
  int column = 0;
};

// The text of a thrown value: "TypeError: x is undefined (file.js:3:7)".
std::string describe(JSContext* cx, const JS::ExceptionStack& exception, ErrorPosition* position = nullptr) {
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, exception, JS::ErrorReportBuilder::WithSideEffects)) {
    JS_ClearPendingException(cx);
    return "script error";
  }
  std::string text = builder.toStringResult().c_str() ? builder.toStringResult().c_str() : "script error";
  const JSErrorReport* report = builder.report();
  if (report != nullptr && report->filename != nullptr && report->lineno > 0) {
    text += " (" + std::string(report->filename) + ":" + std::to_string(report->lineno) + ":" +
            std::to_string(report->column + 1) + ")";
    if (position != nullptr) *position = {static_cast<int>(report->lineno), static_cast<int>(report->column + 1)};
  }
  return text;
}

std::string describeValue(JSContext* cx, JS::HandleValue value) {
  JS::ExceptionStack exception(cx, value, nullptr);
  return describe(cx, exception);
}

// An Error object carrying the host's failure text.
bool makeError(JSContext* cx, const std::string& message, JS::MutableHandleValue out) {
  JS_ReportErrorUTF8(cx, "%s", message.c_str());
  if (!JS_GetPendingException(cx, out)) return false;
  JS_ClearPendingException(cx);
  return true;
}

// Stops a run that spends too long in script code. The loop thread cannot notice by itself
// while a script spins, so this thread looks at the CPU time of the current stretch of script
// execution a few times per limit and asks the engine to interrupt when the run's budget is
// spent. The engine thread only publishes each stretch (a sequence-locked record of atomics);
// it never waits for or wakes this thread.
class Watchdog {
 public:
  Watchdog(JSContext* cx, clockid_t engineClock, std::chrono::milliseconds limit)
      : cx_(cx), clock_(engineClock), period_(periodFor(limit)), thread_([this] { loop(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void setLimit(std::chrono::milliseconds limit) { period_.store(periodFor(limit), std::memory_order_relaxed); }
  // While a stretch runs, interrupt it at every period so that its memory is weighed.
  void setMemoryChecks(bool on) { memoryChecks_.store(on, std::memory_order_relaxed); }

  // Engine thread: a stretch of run `runId` starts with `budget` CPU time left.
  void begin(std::uint64_t runId, std::chrono::nanoseconds budget, std::chrono::nanoseconds cpuStart) {
    publish(runId, budget.count(), cpuStart.count());
  }
  void end() { publish(0, 0, 0); }

  // The run the engine was asked to interrupt (0: none).
  std::uint64_t target() const { return target_.load(std::memory_order_acquire); }

 private:
  static std::int64_t periodFor(std::chrono::milliseconds limit) {
    // At most 20 ms apart: a script allocating at full speed gains a few megabytes in that time.
    auto period = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(limit) / 20,
                             std::chrono::nanoseconds(std::chrono::milliseconds(2)),
                             std::chrono::nanoseconds(std::chrono::milliseconds(20)));
    return period.count();
  }

  void publish(std::uint64_t runId, std::int64_t budget, std::int64_t start) {
    std::uint64_t seq = sequence_.load(std::memory_order_relaxed);
    sequence_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    runId_.store(runId, std::memory_order_relaxed);
    budget_.store(budget, std::memory_order_relaxed);
    start_.store(start, std::memory_order_relaxed);
    sequence_.store(seq + 2, std::memory_order_release);
  }

  void check() {
    std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) return;  // being written; look again next time
    std::uint64_t runId = runId_.load(std::memory_order_relaxed);
    std::int64_t budget = budget_.load(std::memory_order_relaxed);
    std::int64_t start = start_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before || runId == 0) return;
    if (cpuClockNow(clock_).count() - start >= budget && target_.load(std::memory_order_relaxed) != runId) {
      target_.store(runId, std::memory_order_release);
      JS_RequestInterruptCallback(cx_);
    } else if (memoryChecks_.load(std::memory_order_relaxed)) {
      // The engine's thread weighs its memory at the interrupt.
      JS_RequestInterruptCallback(cx_);
    }
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      cv_.wait_for(lock, std::chrono::nanoseconds(period_.load(std::memory_order_relaxed)), [&] { return stopping_; });
      if (!stopping_) check();
    }
  }

  JSContext* cx_;
  clockid_t clock_;
  std::atomic<std::int64_t> period_;
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> runId_{0};
  std::atomic<std::int64_t> budget_{0};
  std::atomic<std::int64_t> start_{0};
  std::atomic<std::uint64_t> target_{0};
  std::atomic<bool> memoryChecks_{false};
  std::mutex mutex_;  // only for waking the thread when it stops
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

// ---- the engine ----

namespace {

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

}  // namespace

struct JsEngine::Impl : std::enable_shared_from_this<Impl> {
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
  std::uint64_t memoryStopped = 0;  // the run stopped for its memory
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

  int addTimer(Run& run, JS::HandleObject callback, JS::HandleObject args, std::chrono::milliseconds delay, bool repeat);
  void armTimer(Run& run, int id, std::chrono::milliseconds delay);
  void fireTimer(std::uint64_t runId, int id);
};

namespace {

JsEngine::Impl* implOf(JSContext* cx) { return static_cast<JsEngine::Impl*>(JS_GetContextPrivate(cx)); }

Run* runOf(JSContext* cx) {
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

Run* requireRun(JSContext* cx) {
  Run* run = runOf(cx);
  if (run == nullptr) JS_ReportErrorUTF8(cx, "this realm has no active run");
  return run;
}

// sendMessage(name, text): calls the channel's host handler with the decoded text.
bool nativeSendMessage(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsEngine::Impl* impl = implOf(cx);
  Run* run = requireRun(cx);
  if (run == nullptr) return false;
  std::string name;
  if (!valueToUtf8(cx, args.get(0), name)) return false;
  Json argument = nullptr;
  if (!args.get(1).isUndefined()) {
    std::string text;
    if (!valueToUtf8(cx, args.get(1), text)) return false;
    try {
      argument = Json::parse(text);
    } catch (const Json::exception& e) {
      JS_ReportErrorUTF8(cx, "sendMessage(\"%s\"): the message is not JSON: %s", name.c_str(), e.what());
      return false;
    }
  }
  JsHandler handler;  // a copy: a handler may replace itself
  if (run->realmId != 0) {
    auto realm = impl->realms.find(run->realmId);
    if (realm != impl->realms.end()) {
      auto own = realm->second.handlers.find(name);
      if (own != realm->second.handlers.end()) handler = own->second;
    }
  }
  if (!handler) {
    auto it = impl->handlers.find(name);
    if (it == impl->handlers.end()) {
      args.rval().setUndefined();
      return true;
    }
    handler = it->second;
  }
  JsReply reply;
  try {
    reply = handler(argument);
  } catch (const std::exception& e) {
    JS_ReportErrorUTF8(cx, "%s", e.what());
    return false;
  }
  if (reply.work()) {
    JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
    if (!promise) return false;
    impl->startOp(*run, promise, std::move(*reply.work()), PendingOp::Kind::reply, {});
    args.rval().setObject(*promise);
    return true;
  }
  if (reply.value()) return toJs(cx, *reply.value(), args.rval());
  args.rval().setUndefined();
  return true;
}

bool timerDelay(JSContext* cx, JS::HandleValue value, std::chrono::milliseconds& out) {
  double ms = 0;
  if (!value.isUndefined() && !JS::ToNumber(cx, value, &ms)) return false;
  if (!std::isfinite(ms) || ms < 0) ms = 0;
  out = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, 2147483647.0)));
  return true;
}

bool addTimerNative(JSContext* cx, unsigned argc, JS::Value* vp, bool repeat) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Run* run = requireRun(cx);
  if (run == nullptr) return false;
  if (!args.get(0).isObject() || !JS::IsCallable(&args.get(0).toObject())) {
    JS_ReportErrorUTF8(cx, "%s: the callback is not a function", repeat ? "setInterval" : "setTimeout");
    return false;
  }
  std::chrono::milliseconds delay{0};
  if (!timerDelay(cx, args.get(1), delay)) return false;
  JS::RootedValueVector extra(cx);
  for (unsigned i = 2; i < args.length(); ++i) {
    if (!extra.append(args[i])) return false;
  }
  JS::RootedObject list(cx, JS::NewArrayObject(cx, extra));
  if (!list) return false;
  JS::RootedObject callback(cx, &args.get(0).toObject());
  args.rval().setInt32(implOf(cx)->addTimer(*run, callback, list, delay, repeat));
  return true;
}

bool nativeSetTimeout(JSContext* cx, unsigned argc, JS::Value* vp) { return addTimerNative(cx, argc, vp, false); }
bool nativeSetInterval(JSContext* cx, unsigned argc, JS::Value* vp) { return addTimerNative(cx, argc, vp, true); }

bool nativeClearTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  Run* run = runOf(cx);
  if (run == nullptr || !args.get(0).isNumber()) return true;
  run->timers.erase(static_cast<int>(args.get(0).toNumber()));
  return true;
}

// host.http(method, url, [[name, value], ...], body): a promise of
// {status, statusText, url, headers: [[name, value], ...], body: ArrayBuffer}.
bool nativeHttp(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsEngine::Impl* impl = implOf(cx);
  Run* run = requireRun(cx);
  if (run == nullptr) return false;
  JsHttpRequest request;
  if (!valueToUtf8(cx, args.get(0), request.method) || !valueToUtf8(cx, args.get(1), request.url)) return false;
  ToJson toJson(cx);
  std::optional<Json> headers;
  if (!toJson.convert(args.get(2), headers)) return false;
  if (headers && headers->is_array()) {
    for (const auto& pair : *headers) {
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
  }
  JS::HandleValue body = args.get(3);
  if (body.isString()) {
    JS::RootedString s(cx, body.toString());
    std::string text;
    if (!stringToUtf8(cx, s, text)) return false;
    request.body = toBytes(text);
  } else if (body.isObject() && JS::IsArrayBufferObject(&body.toObject())) {
    JSObject* buffer = &body.toObject();
    bool shared = false;
    JS::AutoCheckCannotGC nogc;
    std::size_t n = JS::GetArrayBufferByteLength(buffer);
    const std::uint8_t* data = JS::GetArrayBufferData(buffer, &shared, nogc);
    request.body.assign(data, data + n);
  }
  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
  if (!promise) return false;
  std::string url = request.url;
  JsHttpTransport transport = impl->transport;
  auto work = [](JsHttpTransport transport, JsHttpRequest request) -> asio::awaitable<Json> {
    if (!transport) throw std::runtime_error("no HTTP client is configured for scripts");
    JsHttpResponse response = co_await transport(std::move(request));
    Json headers = Json::array();
    for (auto& [name, value] : response.headers) headers.push_back(Json::array({name, value}));
    co_return Json{{"status", response.status},
                   {"statusText", response.reasonPhrase},
                   {"headers", std::move(headers)},
                   {"body", Json::binary(std::move(response.body))}};
  };
  impl->startOp(*run, promise, work(std::move(transport), std::move(request)), PendingOp::Kind::http, std::move(url));
  args.rval().setObject(*promise);
  return true;
}

bool nativeDecodeUtf8(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text;
  if (args.get(0).isObject() && JS::IsArrayBufferObject(&args.get(0).toObject())) {
    JSObject* buffer = &args.get(0).toObject();
    bool shared = false;
    JS::AutoCheckCannotGC nogc;
    std::size_t n = JS::GetArrayBufferByteLength(buffer);
    const std::uint8_t* data = JS::GetArrayBufferData(buffer, &shared, nogc);
    text = utf8Lossy(asChars(ByteView(data, n)));
  }
  JSString* s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
  if (s == nullptr) return false;
  args.rval().setString(s);
  return true;
}

const JSFunctionSpec kGlobalFunctions[] = {
    JS_FN("sendMessage", nativeSendMessage, 2, 0),
    JS_FN("setTimeout", nativeSetTimeout, 2, 0),
    JS_FN("setInterval", nativeSetInterval, 2, 0),
    JS_FN("clearTimeout", nativeClearTimer, 1, 0),
    JS_FN("clearInterval", nativeClearTimer, 1, 0),
    JS_FS_END,
};

const JSFunctionSpec kHostFunctions[] = {
    JS_FN("http", nativeHttp, 4, 0),
    JS_FN("decodeUtf8", nativeDecodeUtf8, 1, 0),
    JS_FS_END,
};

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
    case JS::PromiseState::Pending:
      return State::pending;
    case JS::PromiseState::Fulfilled:
      return State::settled;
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
                 asio::bind_cancellation_slot(signal->slot(), [weak, ex, runId = run.id, opId, signal](
                                                                  std::exception_ptr error, Json value) {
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
      ok = ok && toJs(cx, value["status"], &field) && JS_DefineProperty(cx, response, "status", field, JSPROP_ENUMERATE);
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

int JsEngine::Impl::addTimer(Run& run, JS::HandleObject callback, JS::HandleObject args, std::chrono::milliseconds delay,
                             bool repeat) {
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
void JsEngine::setHandler(std::string name, JsHandler handler) { impl_->handlers[std::move(name)] = std::move(handler); }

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

void JsEngine::collectGarbage() {
  impl_->checkThread();
  JS_GC(impl_->cx);
}

std::size_t JsEngine::activeRuns() const { return impl_->runs.size(); }

WorkerPool& JsEngine::workers() { return *impl_->workers; }

}  // namespace lumiqo
