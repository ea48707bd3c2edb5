// The JavaScript engine behind user scripts (SpiderMonkey; its headers stay inside the
// sources of platform/js/).
//
// One engine per process and loop thread: it must be made, used and destroyed on the thread that
// runs its loop. Every run gets a fresh global scope (a new realm) in which the built-ins (console,
// timers, fetch, XMLHttpRequest, sendMessage) and the setup scripts of the bridges are installed,
// so top-level `let`, `const` and `class` work on every run and overlapping runs never see each
// other's globals. Scripts are compiled once and may be run any number of times.
//
// Values cross between host and script as JSON (nlohmann::ordered_json): objects keep their key
// order, numbers that are whole come back as integers. A JSON binary value stands for a byte array:
// the script sees a plain array of numbers, and a script array of at least 256 numbers 0..255 comes
// back as binary. Read byte arrays with jsByteArray().
//
// A realm can also be kept (openRealm): every text evaluated in it runs in the same global scope,
// so what one run defines is there for the next (the JavaScript tool's scratch pad).
//
// Limits: a run may execute for `Limits::cpu` of CPU time (counted over all its timer callbacks and
// promise jobs) and its promise may stay pending for `Limits::pending`; a run past either limit is
// stopped and fails with ScriptError. When a run ends or is stopped its timers, HTTP requests and
// pending host replies are cancelled; nothing that completes later touches its realm.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/errors.h"
#include "base/worker_pool.h"

namespace lumiqo {

using Json = nlohmann::ordered_json;

// The bytes of a byte-array value: a JSON binary, or an array whose first element is an integer
// (each element must be an integer and gives its low eight bits). Nothing for any other value,
// including an empty array. Fails with std::invalid_argument when a later element is no integer.
std::optional<Bytes> jsByteArray(const Json& value);

// The value with every binary replaced by the array of its numbers (for display and storage).
Json jsPlainJson(const Json& value);

// The host's text form of a value: a text as it is, null as "null", numbers and booleans as
// written, arrays and objects (byte arrays included) as compact JSON ("[]" for an empty array).
std::string jsDisplayText(const Json& value);

// What a channel handler gives back to `sendMessage`: undefined, a value now, or a value later
// (the script then gets a promise that settles when the work completes or fails).
class JsReply {
 public:
  JsReply() = default;
  JsReply(Json value) : value_(std::move(value)) {}  // NOLINT: a plain value is the common reply
  static JsReply later(asio::awaitable<Json> work) {
    JsReply r;
    r.later_.emplace(std::move(work));
    return r;
  }

  std::optional<Json>& value() { return value_; }
  std::optional<asio::awaitable<Json>>& work() { return later_; }

 private:
  std::optional<Json> value_;
  std::optional<asio::awaitable<Json>> later_;
};

// A host handler of a named channel. It gets the JSON-decoded text that the script sent; a thrown
// exception is raised in the script as an Error with the exception's text.
using JsHandler = std::function<JsReply(const Json& argument)>;

// The HTTP requests of `fetch` and `XMLHttpRequest`. The transport completes on the engine's loop
// or throws (the script then sees a network failure with the exception's text).
struct JsHttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};
struct JsHttpResponse {
  int status = 0;
  std::string reasonPhrase;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};
using JsHttpTransport = std::function<asio::awaitable<JsHttpResponse>(JsHttpRequest request)>;

// A compiled script (opaque).
class JsScript;

// A source text that does not compile. The text is the engine's ("SyntaxError: ... (file:3:7)");
// line and column (both from 1) say where the engine found the error.
class JsSyntaxError : public ScriptError {
 public:
  JsSyntaxError(const std::string& text, int line, int column) : ScriptError(text), line_(line), column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

class JsRealm;

// An argument of the function a run calls: a global defined for the run (by name) or a value.
struct JsArg {
  std::optional<std::string> global;
  Json value;

  static JsArg ofGlobal(std::string name) { return JsArg{std::move(name), nullptr}; }
  static JsArg of(Json value) { return JsArg{std::nullopt, std::move(value)}; }
};

// One run in a new realm: the globals are defined, the scripts run in order, then the function
// (looked up like an identifier of the scripts, so `const f = ...` counts too) is called with the
// arguments. The run's value is the function's return value, or without a function the completion
// value of the last script; a promise is awaited.
struct JsRun {
  std::vector<std::pair<std::string, Json>> globals;
  std::vector<std::shared_ptr<const JsScript>> scripts;
  std::optional<std::string> function;
  std::vector<JsArg> args;
};

// How long a run may execute (CPU time), how long its promise may stay pending, and how much
// memory the engine's scripts may hold (bytes, the garbage-collected heap and the buffers its
// objects own, counted over every realm of the engine; 0: no limit of the engine's own).
struct JsLimits {
  static constexpr std::size_t kDefaultMemory = std::size_t(256) * 1024 * 1024;
  std::chrono::milliseconds cpu{5000};
  std::chrono::milliseconds pending{30000};
  std::size_t memory = kDefaultMemory;
};

class JsEngine {
 public:
  using Limits = JsLimits;

  // The stack the engine may use for native and script frames.
  static constexpr std::size_t kStackQuota = 1048576;

  // Sets up the engine's process-wide state once and registers its teardown at exit (which only
  // happens when every engine is gone by then). Engines call it themselves; an owner that keeps an
  // engine in a static calls it before making that static, so the engine is destroyed first.
  static void initProcess();

  // Must be called on the thread that runs `loop`. Fails with std::logic_error when that thread
  // already has an engine.
  explicit JsEngine(asio::any_io_executor loop, Limits limits = {});
  ~JsEngine();
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  const Limits& limits() const;
  void setLimits(Limits limits);

  // The channel registry of `sendMessage(name, text)`. A name without handler gives undefined.
  // "ConsoleLog" starts with a handler that writes the lines to the logger.
  bool hasHandler(std::string_view name) const;
  void setHandler(std::string name, JsHandler handler);

  // A script run at the start of every realm, after the built-ins, in the order added (the script
  // sides of the bridges). Fails with ScriptError when it does not compile.
  void addSetupScript(std::string_view source, std::string fileName);

  // Where fetch and XMLHttpRequest send their requests. Without one they fail.
  void setHttpTransport(JsHttpTransport transport);

  // Fails with JsSyntaxError when the source does not compile (a source too large to compile
  // fails with ScriptError).
  std::shared_ptr<const JsScript> compile(std::string_view source, std::string fileName = "script.js");

  // Runs in a new realm; nothing when the value is undefined. Fails with ScriptError carrying the
  // engine's error text (a thrown exception, a rejected promise, a limit) and with std::logic_error
  // when called off the engine's thread.
  asio::awaitable<std::optional<Json>> run(JsRun run);

  // Compiles and runs a source text alone in a new realm.
  asio::awaitable<std::optional<Json>> evaluate(std::string source, std::string fileName = "eval.js");

  // A realm whose global scope is kept from run to run: the built-ins and the setup scripts run
  // in it once, here. Fails with ScriptError when they fail. The realm must be released on the
  // engine's thread; the engine's end closes it as well.
  std::shared_ptr<JsRealm> openRealm();

  // Runs blocking work (file operations) on the engine's own worker thread and resumes on the loop
  // with its value or its exception.
  template <typename F>
  auto offload(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
    return workers().run(std::move(fn));
  }

  // The number of runs started and not yet finished.
  std::size_t activeRuns() const;

  struct Impl;

 private:
  WorkerPool& workers();
  std::shared_ptr<Impl> impl_;
};

// A kept realm (JsEngine::openRealm). Every run in it has the engine's limits and is stopped,
// cancelled and cleaned up like any other run; only the global scope stays. Runs may overlap and
// then share that scope. Use it on the engine's thread only.
class JsRealm {
 public:
  // Stops the realm's runs that are still going (they fail with ScriptError) and lets the realm
  // go. Off the engine's thread, or after the engine's end, nothing is touched.
  ~JsRealm();
  JsRealm(const JsRealm&) = delete;
  JsRealm& operator=(const JsRealm&) = delete;

  // Compiles the text and runs it in this realm: the value of its last statement, a promise
  // awaited; nothing when it is undefined. Fails as JsEngine::run does, with JsSyntaxError for a
  // text that does not compile (which leaves the realm as it was).
  asio::awaitable<std::optional<Json>> evaluate(std::string source, std::string fileName = "eval.js");
  // A run in this realm: its globals are defined in the kept scope.
  asio::awaitable<std::optional<Json>> run(JsRun run);

  // A channel handler of this realm only; it is asked before the engine's handler of that name.
  void setHandler(std::string name, JsHandler handler);

 private:
  friend class JsEngine;
  JsRealm(std::weak_ptr<JsEngine::Impl> engine, std::uint64_t id) : engine_(std::move(engine)), id_(id) {}
  std::weak_ptr<JsEngine::Impl> engine_;
  std::uint64_t id_;
};

}  // namespace lumiqo
