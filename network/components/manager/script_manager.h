// The user's JavaScript scripts and their runner.
//
// A script is an entry of `script.json` in the application-support folder (name, URL wildcard,
// on/off) plus a text file under "scripts". The first enabled entry whose pattern is found in a
// request's scheme, host, port and path runs the script's onRequest(context, request) or
// onResponse(context, request, response) in a fresh realm of the store's JavaScript engine; the
// object it returns replaces the message's method, target, headers, status and body. What comes
// back unchanged keeps its original bytes and text (bodies, their Content-Encoding, repeated
// headers, the target). Console output of scripts goes to the registered log handlers.
//
// Everything runs on the engine loop; the store keeps no locks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "network/http/http_message.h"
#include "network/components/manager/wildcard.h"
#include "platform/js/js_engine.h"

namespace lumiqo {

class ScriptItem {
 public:
  bool enabled = false;
  std::optional<std::string> name;
  std::string url;  // wildcard: "*" is any run of characters, everything else regular-expression syntax
  std::optional<std::string> scriptPath;  // "\scripts\<16 letters or digits>.js" ("/" also taken)
  // Keys of the stored entry this version does not know (a newer one wrote them), written back
  // after its own.
  Json unknown = Json::object();

  ScriptItem() = default;
  ScriptItem(bool enabled_, std::optional<std::string> name_, std::string url_,
             std::optional<std::string> scriptPath_ = std::nullopt)
      : enabled(enabled_), name(std::move(name_)), url(std::move(url_)), scriptPath(std::move(scriptPath_)) {}

  // "enabled" must be a boolean and "url" a text; "name" and "scriptPath" a text, null or absent.
  // Fails with std::invalid_argument otherwise.
  static std::shared_ptr<ScriptItem> fromJson(const Json& json);
  Json toJson() const;
  std::string toString() const;

  // True when the pattern made from `url` is found anywhere in `key` (case counts). The pattern is
  // compiled at the first call and again when `url` has changed; a `url` that does not compile is
  // logged once and never matches.
  bool matches(std::string_view key) const;
  // Forgets the compiled pattern.
  void clearPattern() { pattern_ = LazyPattern(); }

 private:
  LazyPattern pattern_;
};

// One console line of a script.
struct LogInfo {
  LogInfo(std::string level_, std::string output_);  // stamped now
  std::chrono::system_clock::time_point time;
  std::string level;  // "log", "warn" or "error"
  std::string output;

  Json toJson() const;  // {"time": epoch millis, "level", "output"}
  std::string toString() const;
};

// A console subscriber: at most one per window id.
struct LogHandler {
  int windowId = 0;
  std::function<void(const LogInfo&)> callback;
};

// The store's entries and texts as the control loop last published them, for the script runners
// of the other loops.
struct ScriptState {
  bool enabled = true;
  std::vector<ScriptItem> list;
  // The texts the store had read, by entry position (nothing: read from the file when needed).
  std::vector<std::optional<std::string>> texts;
  std::optional<std::string> deviceId;
};

// The "session" object that all runs of one store share (also across loops).
class SharedSession {
 public:
  Json get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(Json value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  Json value_ = Json::object();
};

class ScriptManager {
 public:
  struct Options {
    // The application-support folder; empty means platform::applicationSupportDir().
    std::filesystem::path homeDir;
    // The device id handed to scripts: app-specific, never the raw machine id. Asked once by
    // initialize(); without a provider DeviceUtils::deviceId() answers. None gives scripts null.
    std::function<asio::awaitable<std::optional<std::string>>()> deviceId;
    JsLimits limits;
    // Where fetch and XMLHttpRequest of scripts go (the outgoing client's direct mode).
    JsHttpTransport http;
  };

  ScriptManager(asio::any_io_executor loop, Options options);
  ~ScriptManager();
  ScriptManager(const ScriptManager&) = delete;
  ScriptManager& operator=(const ScriptManager&) = delete;

  // The first load, then the device id and the engine with its console binding and bridges. All of
  // these are in place even when the load fails; its failure is rethrown afterwards.
  asio::awaitable<void> initialize();

  bool enabled = true;
  std::vector<std::shared_ptr<ScriptItem>> list;
  // Shared by all runs of this store; replaced by each run that returns.
  Json session = Json::object();

  // What a runner on another loop needs of this store (its texts are read first when they can be).
  ScriptState state();
  // Makes this store a runner of `state`: its entries and texts replace the runner's own (it never
  // writes script.json).
  void adopt(const ScriptState& state);
  // Runs of this store and of its runners share this session instead of `session`.
  void shareSession(std::shared_ptr<SharedSession> shared) { sharedSession_ = std::move(shared); }

  const std::filesystem::path& homePath() const { return home_; }
  std::filesystem::path configPath() const { return home_ / "script.json"; }
  const std::optional<std::string>& deviceId() const { return deviceId_; }
  // The engine, made at the first use with the console binding and the md5 and File bridges.
  JsEngine& jsRuntime();

  // Reads script.json (created empty when missing; an empty file changes nothing). Fails on a
  // file that is not JSON, lacks "list" or holds a mistyped entry; the store then stays as it was.
  void reloadScript();
  // Why the last read of script.json failed; nothing once a read succeeded. While it is set the
  // list is not the file's: an editor must not write it back.
  const std::optional<std::string>& loadError() const { return loadError_; }
  // Writes script.json. A file that failed to load is first copied once to script.json.bak.
  void flushConfig();
  // Removes the script files in the "scripts" folder that no entry names (left by imports and
  // removals), a minute old or older; only after script.json loaded, so that every file an entry
  // names is known. The number removed.
  std::size_t removeUnnamedScriptFiles();
  // Writes the text into a new file under "scripts", sets the item's scriptPath and appends it.
  // Fails when the file cannot be written. script.json is not saved.
  void addScript(std::shared_ptr<ScriptItem> item, const std::string& text);
  // Rewrites the item's file when the text differs from the cached one (a failure is logged).
  void updateScript(const std::shared_ptr<ScriptItem>& item, const std::string& text);
  // Removes list[index] and deletes its file (a failure is logged). script.json is not saved.
  void removeScript(std::size_t index);
  // The cached text, or the item's file read as UTF-8. Fails when the file is missing, unreadable
  // or not in the store's own form ("scripts", a separator, 16 letters or digits, ".js").
  std::string getScript(const std::shared_ptr<ScriptItem>& item);

  // The first enabled entry that matches the request; none while the store is off.
  std::shared_ptr<ScriptItem> match(const HttpRequest& request);
  // Whether any script could run: the store is on and an entry is enabled.
  bool mayRun() const;

  // Runs the matching script's onRequest / onResponse and applies its result to the message,
  // which is returned; nothing means: drop the message. Fails with ScriptError when the engine
  // ends the run with an error (a thrown exception, a rejected promise, a limit) and with
  // std::runtime_error / std::invalid_argument for a result that cannot be applied.
  asio::awaitable<std::shared_ptr<HttpRequest>> runScript(std::shared_ptr<HttpRequest> request);
  asio::awaitable<std::shared_ptr<HttpResponse>> runResponseScript(std::shared_ptr<HttpResponse> response);

  // Handler of the "ConsoleLog" channel: [level, arguments...] becomes a LogInfo for every
  // registered handler ("info" is shown as "warn").
  void consoleLog(const Json& arguments);
  // A run for `request` failed (it threw, did not compile or was stopped): the log and every
  // registered handler get an "error" line with the script's name, the URL and the error, whose
  // text carries the line it was found at.
  void reportFailure(const HttpRequest& request, const std::string& error);
  static std::string failureText(const std::string& scriptName, const std::string& url, const std::string& error);
  // Gives every registered handler an "error" line (a failing rewrite rule is told this way too).
  static void reportError(const std::string& text);

  // Console subscribers are process-wide.
  static void registerLogHandler(LogHandler handler);
  static void removeLogHandler(int windowId);
  // Subscribes a window: each line is sent to it as the window message "consoleLog" with the
  // line's JSON, without waiting; a failed send removes the subscription.
  static void registerConsoleLog(int windowId);
  using WindowSender = std::function<asio::awaitable<void>(int windowId, std::string method, Json argument)>;
  static void setWindowSender(asio::any_io_executor loop, WindowSender sender);

  // The objects handed to scripts (exposed for the tools that show them).
  Json contextObject(const ScriptItem& item) const;
  static Json requestObject(const HttpRequest& request);
  static Json responseObject(const HttpResponse& response);

 private:
  struct Cached {
    std::string text;
    std::shared_ptr<const JsScript> compiled;
  };
  std::shared_ptr<const JsScript> compiledScript(const std::shared_ptr<ScriptItem>& item);
  std::optional<std::filesystem::path> scriptFile(const ScriptItem& item) const;
  void takeSession(const Json& scriptContext);
  // Passes a line to every registered handler, in registration order.
  static void deliver(const LogInfo& info);
  // Apply a run's value to the message ("original" holds what the script was given).
  std::shared_ptr<HttpRequest> applyRequestResult(std::shared_ptr<HttpRequest> request, std::optional<Json> value,
                                                  const Json& original);
  std::shared_ptr<HttpResponse> applyResponseResult(std::shared_ptr<HttpResponse> response, std::optional<Json> value,
                                                    const Json& originalBody);

  asio::any_io_executor loop_;
  Options options_;
  std::filesystem::path home_;
  std::optional<std::string> deviceId_;
  bool loadFailed_ = false;
  bool loaded_ = false;  // script.json was there and read
  std::optional<std::string> loadError_;
  // script.json's object as last read: its keys this version does not know are written back.
  Json stored_ = Json::object();
  std::map<std::shared_ptr<ScriptItem>, Cached> cache_;
  std::shared_ptr<SharedSession> sharedSession_;
  std::unique_ptr<JsEngine> engine_;
  std::shared_ptr<const JsScript> linkRequest_;
  std::shared_ptr<const JsScript> linkResponse_;
};

}  // namespace lumiqo
