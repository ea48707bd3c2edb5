#include "network/services/system_proxy.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <filesystem>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/bytes.h"
#include "base/logger.h"
#include "base/strings.h"
#include "network/util/file_util.h"
#include "network/util/uri.h"
#ifdef _WIN32
#include "platform/desktop_proxy.h"
#endif

namespace lumiqo {

namespace {
std::shared_ptr<SystemProxy>& slot() {
  static std::shared_ptr<SystemProxy> proxy;
  return proxy;
}

// The coroutines started without waiting hold the proxy object themselves.
asio::awaitable<void> writePassDomainsHolding(std::shared_ptr<SystemProxy> proxy, std::string passDomains) {
  co_await proxy->writePassDomains(std::move(passDomains));
}

// Operations started without waiting and not finished yet (the engine waits for them at stop).
std::atomic<std::size_t> detachedRunning{0};

// The writes to the system proxy run one after another, in the order they were asked for. Each
// platform write is several commands, and a switch-off that ran while a switch-on or its bypass
// list was still being written could be undone by it (gsettings with a keyfile store rewrites
// the whole file on every set), leaving the system pointed at a proxy that is gone.
std::mutex writeTurnsMutex;
std::uint64_t nextWriteTurn = 0;
std::set<std::uint64_t> writeTurnsTaken;  // asked for and not finished

// How long a write waits for the ones asked for before it; a write that hangs must not hold the
// stop forever.
constexpr auto kWriteTurnWait = std::chrono::seconds(10);

// A place in the line of writes, given back when the write ends or is dropped unrun.
class WriteTurn {
 public:
  WriteTurn() {
    std::lock_guard lock(writeTurnsMutex);
    id_ = nextWriteTurn++;
    writeTurnsTaken.insert(id_);
  }
  WriteTurn(WriteTurn&& other) noexcept : id_(std::exchange(other.id_, kNone)) {}
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  WriteTurn& operator=(WriteTurn&&) = delete;
  ~WriteTurn() {
    if (id_ == kNone) return;
    std::lock_guard lock(writeTurnsMutex);
    writeTurnsTaken.erase(id_);
  }
  bool isFirst() const {
    std::lock_guard lock(writeTurnsMutex);
    return !writeTurnsTaken.empty() && *writeTurnsTaken.begin() == id_;
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t id_ = kNone;
};

asio::awaitable<void> runInTurn(WriteTurn turn, asio::awaitable<void> write) {
  auto deadline = std::chrono::steady_clock::now() + kWriteTurnWait;
  if (!turn.isFirst()) {
    // Waiting is rare (two writes asked for close together) and short, so a timer looks again.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!turn.isFirst()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        logWarn("an earlier system proxy write has not finished; this one goes ahead");
        break;
      }
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  co_await std::move(write);
}

// Not a coroutine itself: the place in line is taken when the write is asked for, not when it
// starts to run.
asio::awaitable<void> inTurn(asio::awaitable<void> write) { return runInTurn(WriteTurn(), std::move(write)); }

asio::awaitable<void> startDetached(asio::awaitable<void> work, const char* what) {
  auto executor = co_await asio::this_coro::executor;
  ++detachedRunning;
  asio::co_spawn(executor, std::move(work), [what](std::exception_ptr error) {
    --detachedRunning;
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logWarn("{} failed: {}", what, e.what());
    }
  });
}

// The tokens of the first output line that names `value`.
std::optional<std::vector<std::string_view>> valueLine(std::string_view output, std::string_view value) {
  std::size_t pos = 0;
  while (pos <= output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(pos, end - pos);
    if (line.find(value) != std::string_view::npos) return splitWhitespace(line);
    pos = end + 1;
  }
  return std::nullopt;
}

// The token after the type token (REG_DWORD, REG_SZ, ...).
std::optional<std::string_view> registryValue(const std::vector<std::string_view>& t) {
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].starts_with("REG_")) return t[i + 1];
  }
  return std::nullopt;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

// ---- the user's saved settings and the observer ----

namespace {
std::mutex savedMutex;
std::filesystem::path& savedPath() {
  static std::filesystem::path path;
  return path;
}
std::filesystem::path currentSavedPath() {
  std::lock_guard lock(savedMutex);
  return savedPath();
}

std::mutex observerMutex;
SystemProxy::Observer& observerSlot() {
  static SystemProxy::Observer observer;
  return observer;
}

void tell(SystemProxyReport report) {
  SystemProxy::Observer observer;
  {
    std::lock_guard lock(observerMutex);
    observer = observerSlot();
  }
  if (observer) observer(report);
}

// The saved settings, or nothing (none saved, or a file that is not a saved snapshot).
std::optional<nlohmann::json> readSaved() {
  auto path = currentSavedPath();
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto text = files::readText(path);
  if (!text) return std::nullopt;
  auto saved = nlohmann::json::parse(*text, nullptr, false);
  if (!saved.is_object() || !saved.contains("backEnd") || !saved["backEnd"].is_string()) {
    logWarn("{} holds no saved system proxy; it is left alone", path.string());
    return std::nullopt;
  }
  return saved;
}

void writeSaved(const nlohmann::json& saved) {
  auto path = currentSavedPath();
  if (path.empty()) return;
  try {
    files::writeAtomic(path, saved.dump(2) + "\n", true);
  } catch (const std::exception& e) {
    // The switch goes ahead: the stop of this run still switches the proxy back (off).
    logWarn("the user's system proxy could not be saved in {}: {}", path.string(), e.what());
  }
}

void removeSaved() {
  auto path = currentSavedPath();
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) logWarn("{} could not be removed: {}", path.string(), ec.message());
}

bool loopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

// Saves the user's own settings (unless the file of a run that did not switch back holds this
// back end's already), then points the system proxy at host:port.
asio::awaitable<void> switchOn(std::shared_ptr<SystemProxy> proxy, std::string host, int port, bool ssl) {
  auto snapshot = co_await proxy->snapshot();
  if (snapshot) {
    auto saved = readSaved();
    if (!saved || (*saved)["backEnd"] != (*snapshot)["backEnd"]) {
      // Settings that point at this proxy already are the leftover of a run that did not switch
      // back and left no file: what the user gets back from them is "no proxy".
      auto current = co_await proxy->currentProxy();
      if (current && current->port == port && loopbackHost(current->host)) (*snapshot)["off"] = true;
      writeSaved(*snapshot);
    }
  }
  co_await proxy->applyProxy(std::move(host), port, ssl);
}

// The saved settings put back and the file removed; otherwise `upstream` (with a port) and the
// bypass list, else off.
asio::awaitable<void> switchBack(std::shared_ptr<SystemProxy> proxy, std::optional<ProxyInfo> upstream, bool ssl,
                                 std::string passDomains) {
  if (auto saved = readSaved()) {
    bool back = false;
    if (saved->value("off", false)) {
      co_await proxy->switchOff();
      back = true;
    } else {
      back = co_await proxy->putBack(*saved);
    }
    if (back) {
      removeSaved();
      co_return;
    }
    logWarn("the saved system proxy is not this desktop's ({}); it is kept", saved->value("backEnd", ""));
  }
  if (upstream && upstream->port) {
    co_await proxy->applyProxy(upstream->host, *upstream->port, ssl);
    co_await proxy->writePassDomains(std::move(passDomains));
    co_return;
  }
  co_await proxy->switchOff();
}

// A switch back, told to the observer, its failure passed on.
asio::awaitable<void> switchBackTold(std::shared_ptr<SystemProxy> proxy, std::optional<ProxyInfo> upstream, bool ssl,
                                     std::string passDomains) {
  SystemProxyReport report;
  report.action = SystemProxyReport::Action::back;
  std::exception_ptr failure;
  try {
    co_await switchBack(proxy, std::move(upstream), ssl, std::move(passDomains));
  } catch (const std::exception& e) {
    failure = std::current_exception();
    report.result = SystemProxyReport::Result::failed;
    report.detail = e.what();
  }
  report.backEnd = proxy->backEnd();
  tell(report);
  if (failure) std::rethrow_exception(failure);
}
}  // namespace

void SystemProxy::setSavedFile(std::filesystem::path file) {
  std::lock_guard lock(savedMutex);
  savedPath() = std::move(file);
}

std::filesystem::path SystemProxy::savedFile() { return currentSavedPath(); }

void SystemProxy::setObserver(Observer observer) {
  std::lock_guard lock(observerMutex);
  observerSlot() = std::move(observer);
}

std::optional<ProxyInfo> proxyAt(std::string_view host, std::string_view port) {
  if (host.empty() || !allDigits(port) || port.size() > 5) return std::nullopt;
  int number = std::stoi(std::string(port));
  if (number < 1 || number > 65535) return std::nullopt;
  ProxyInfo info;
  info.enabled = true;
  info.capturePacket = true;
  info.host = std::string(host);
  info.port = number;
  return info;
}

// ---- static operations ----

std::shared_ptr<SystemProxy> SystemProxy::instance() {
  auto& p = slot();
#ifdef _WIN32
  if (!p) p = std::make_shared<WindowsSystemProxy>();
#else
  if (!p) p = std::make_shared<LinuxSystemProxy>(LinuxSystemProxy::Environment::fromProcess());
#endif
  return p;
}

void SystemProxy::setInstance(std::shared_ptr<SystemProxy> proxy) { slot() = std::move(proxy); }

std::size_t SystemProxy::operationsRunning() { return detachedRunning.load(); }

asio::awaitable<void> SystemProxy::setSystemProxyEnable(int port, bool enable, bool ssl, std::string passDomains) {
  auto proxy = instance();
  if (!enable) {
    std::optional<ProxyInfo> noUpstream;
    co_await startDetached(inTurn(switchBackTold(proxy, noUpstream, ssl, std::move(passDomains))),
                           "switching the system proxy back");
    co_return;
  }
  SystemProxyReport report;
  report.port = port;
  std::exception_ptr failure;
  try {
    std::string loopback = "127.0.0.1";
    co_await inTurn(switchOn(proxy, loopback, port, ssl));
  } catch (const SystemProxyUnavailable& e) {
    report.result = SystemProxyReport::Result::unavailable;
    report.detail = e.what();
    logWarn("the system proxy is not switched: {}", e.what());
  } catch (const std::exception& e) {
    failure = std::current_exception();
    report.result = SystemProxyReport::Result::failed;
    report.detail = e.what();
  }
  report.backEnd = proxy->backEnd();
  tell(report);
  if (failure) std::rethrow_exception(failure);
  if (report.result != SystemProxyReport::Result::switched) co_return;
  co_await startDetached(inTurn(writePassDomainsHolding(proxy, std::move(passDomains))),
                         "writing the proxy bypass list");
}

asio::awaitable<void> SystemProxy::setProxyPassDomains(std::string passDomains) {
  co_await startDetached(inTurn(writePassDomainsHolding(instance(), std::move(passDomains))),
                         "writing the proxy bypass list");
}

asio::awaitable<std::optional<ProxyInfo>> SystemProxy::getSystemProxy() {
  auto proxy = instance();
  co_return co_await proxy->currentProxy();
}

asio::awaitable<void> SystemProxy::handOverTo(const ProxyInfo& upstream, bool ssl, std::string passDomains) {
  std::optional<ProxyInfo> to = upstream;
  co_await startDetached(inTurn(switchBackTold(instance(), to, ssl, std::move(passDomains))),
                         "handing the system proxy over");
}

asio::awaitable<void> SystemProxy::restore(std::optional<ProxyInfo> upstream, bool ssl, std::string passDomains) {
  co_await inTurn(switchBackTold(instance(), std::move(upstream), ssl, std::move(passDomains)));
}

// ---- Windows ----

WindowsSystemProxy::WindowsSystemProxy(std::shared_ptr<platform::CommandRunner> runner, SetProxyCall setProxy)
    : runner_(std::move(runner)), setProxy_(std::move(setProxy)) {
  if (!setProxy_) {
    setProxy_ = [](const std::string& address, const std::string& type) {
#ifdef _WIN32
      // https: the proxy serves every protocol; http: plain HTTP only.
      platform::setInternetProxy(type == "https" ? address : "http=" + address);
#else
      (void)address;
      (void)type;
      throw std::runtime_error("the Windows proxy setting is not available on this system");
#endif
    };
  }
}

platform::Command WindowsSystemProxy::switchOffCommand() {
  return {"reg", {"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/f", "/d", "0"}};
}

platform::Command WindowsSystemProxy::passDomainsCommand(const std::string& passDomains) {
  return {"reg", {"add", kKey, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", passDomains, "/f"}};
}

platform::Command WindowsSystemProxy::queryCommand(const std::string& value) {
  return {"reg", {"query", kKey, "/v", value}};
}

asio::awaitable<platform::ProcessResult> WindowsSystemProxy::run(platform::Command command) {
  auto runner = runner_ ? runner_ : platform::commandRunner();
  co_return co_await runner->run(std::move(command));
}

asio::awaitable<void> WindowsSystemProxy::applyProxy(std::string host, int port, bool ssl) {
  setProxy_(bracketHost(host) + ":" + std::to_string(port), ssl ? "https" : "http");
  co_return;
}

asio::awaitable<void> WindowsSystemProxy::switchOff() {
  auto command = switchOffCommand();
  auto r = co_await run(std::move(command));
  if (r.exitCode != 0) logWarn("reg could not switch the system proxy off (exit code {})", r.exitCode);
}

asio::awaitable<void> WindowsSystemProxy::writePassDomains(std::string passDomains) {
  auto command = passDomainsCommand(passDomains);
  auto r = co_await run(std::move(command));
  if (r.exitCode != 0) logWarn("reg could not write the proxy bypass list (exit code {})", r.exitCode);
}

asio::awaitable<std::optional<ProxyInfo>> WindowsSystemProxy::currentProxy() {
  auto enableQuery = queryCommand("ProxyEnable");
  auto enable = co_await run(std::move(enableQuery));
  auto on = parseProxyEnable(enable.out);
  if (!on || !*on) co_return std::nullopt;
  try {
    auto serverQuery = queryCommand("ProxyServer");
    auto server = co_await run(std::move(serverQuery));
    co_return parseProxyServer(server.out);
  } catch (const std::exception& e) {
    logWarn("the system proxy server could not be read: {}", e.what());
  }
  co_return std::nullopt;
}

std::optional<bool> WindowsSystemProxy::parseProxyEnable(std::string_view output) {
  auto line = valueLine(output, "ProxyEnable");
  if (!line) return std::nullopt;
  auto value = registryValue(*line);
  if (!value) return false;
  try {
    std::int64_t n =
        value->starts_with("0x") || value->starts_with("0X") ? hexToInt(value->substr(2)) : parseDecimal(*value);
    return n != 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<ProxyInfo> WindowsSystemProxy::parseProxyServer(std::string_view output) {
  auto line = valueLine(output, "ProxyServer");
  if (!line) return std::nullopt;
  auto value = registryValue(*line);
  if (!value) return std::nullopt;
  std::string_view v = *value;
  for (std::string_view prefix : {"http://", "https://"}) {
    if (v.starts_with(prefix)) {
      v.remove_prefix(prefix.size());
      break;
    }
  }
  std::size_t colon = v.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = v.substr(0, colon);
  std::string_view rest = v.substr(colon + 1);
  return proxyAt(host, rest.substr(0, rest.find(':')));
}

// ---- GNOME ----

namespace {
constexpr const char* kProxySchema = "org.gnome.system.proxy";
constexpr const char* kHttpSchema = "org.gnome.system.proxy.http";
constexpr const char* kHttpsSchema = "org.gnome.system.proxy.https";

// "192.168.0.*" -> "192.168.0.0/24": leading numeric octets followed by wildcards only.
std::optional<std::string> wildcardToCidr(std::string_view entry) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = entry.find('.', start);
    parts.push_back(entry.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  std::size_t numeric = 0;
  while (numeric < parts.size() && allDigits(parts[numeric]) && parts[numeric].size() <= 3 &&
         std::stoi(std::string(parts[numeric])) <= 255) {
    ++numeric;
  }
  if (numeric == 0 || numeric == parts.size()) return std::nullopt;
  for (std::size_t i = numeric; i < parts.size(); ++i) {
    if (parts[i] != "*") return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += i < numeric ? std::to_string(std::stoi(std::string(parts[i]))) : "0";
  }
  return out + "/" + std::to_string(numeric * 8);
}

std::optional<std::string> readQuoted(std::string_view s, std::size_t& i) {
  if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) return std::nullopt;
  char q = s[i++];
  std::string out;
  while (i < s.size()) {
    char c = s[i++];
    if (c == q) return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= s.size()) return std::nullopt;
    char e = s[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'u':
      case 'U': {
        std::size_t n = e == 'u' ? 4 : 8;
        if (i + n > s.size()) return std::nullopt;
        try {
          appendUtf8(out, static_cast<char32_t>(hexToInt(s.substr(i, n))));
        } catch (const std::exception&) {
          return std::nullopt;
        }
        i += n;
        break;
      }
      default: out += e;
    }
  }
  return std::nullopt;
}

void skipSpaces(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
}

// Built outside the coroutines: GCC 12 mishandles braced lists of literals inside them.
platform::Command gsettingsGet(const char* schema, const char* key) { return {"gsettings", {"get", schema, key}}; }
platform::Command gsettingsSet(const char* schema, const char* key, std::string value) {
  return {"gsettings", {"set", schema, key, std::move(value)}};
}
}  // namespace

GnomeSystemProxy::GnomeSystemProxy(std::shared_ptr<platform::CommandRunner> runner) : runner_(std::move(runner)) {}

std::vector<std::string> GnomeSystemProxy::ignoreHosts(std::string_view passDomains) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= passDomains.size()) {
    std::size_t end = passDomains.find(';', start);
    if (end == std::string_view::npos) end = passDomains.size();
    std::string entry = trim(passDomains.substr(start, end - start));
    start = end + 1;
    if (entry.empty() || entry == "<local>") continue;
    out.push_back(wildcardToCidr(entry).value_or(entry));
  }
  return out;
}

std::string GnomeSystemProxy::quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += "\\u00";
      static const char kHex[] = "0123456789abcdef";
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string GnomeSystemProxy::quoteArray(const std::vector<std::string>& items) {
  if (items.empty()) return "@as []";
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote(items[i]);
  }
  return out + "]";
}

std::optional<std::string> GnomeSystemProxy::parseString(std::string_view printed) {
  std::string_view s = trimView(printed);
  if (s.starts_with("@s ")) s.remove_prefix(3);
  std::size_t i = 0;
  auto v = readQuoted(s, i);
  if (!v || i != s.size()) return std::nullopt;
  return v;
}

std::optional<std::vector<std::string>> GnomeSystemProxy::parseStringArray(std::string_view printed) {
  std::string_view s = trimView(printed);
  if (s.starts_with("@as ")) s.remove_prefix(4);
  std::size_t i = 0;
  if (s.empty() || s[i] != '[') return std::nullopt;
  ++i;
  std::vector<std::string> out;
  skipSpaces(s, i);
  if (i < s.size() && s[i] == ']') return i + 1 == s.size() ? std::optional(out) : std::nullopt;
  for (;;) {
    skipSpaces(s, i);
    auto item = readQuoted(s, i);
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
    skipSpaces(s, i);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == ']') return i + 1 == s.size() ? std::optional(out) : std::nullopt;
    if (s[i] != ',') return std::nullopt;
    ++i;
  }
}

asio::awaitable<bool> GnomeSystemProxy::available() {
  if (auto known = available_.get()) co_return *known;
  auto runner = runner_ ? runner_ : platform::commandRunner();
  bool found = false;
  try {
    auto r = co_await runner->run(gsettingsGet(kProxySchema, "mode"));
    found = r.exitCode == 0;
    if (!found)
      logInfo("the desktop's proxy settings are not available ({}); the system proxy is left alone", trim(r.err));
  } catch (const std::exception& e) {
    logInfo("gsettings cannot be run ({}); the system proxy is left alone", e.what());
  }
  co_return available_.set(found);
}

asio::awaitable<std::optional<std::string>> GnomeSystemProxy::get(const char* schema, const char* key) {
  auto runner = runner_ ? runner_ : platform::commandRunner();
  auto r = co_await runner->run(gsettingsGet(schema, key));
  if (r.exitCode != 0) co_return std::nullopt;
  co_return trim(r.out);
}

asio::awaitable<void> GnomeSystemProxy::set(const char* schema, const char* key, std::string value) {
  auto runner = runner_ ? runner_ : platform::commandRunner();
  auto r = co_await runner->run(gsettingsSet(schema, key, std::move(value)));
  if (r.exitCode != 0) {
    throw std::runtime_error(std::string("gsettings could not set ") + schema + " " + key + ": " + trim(r.err));
  }
}

asio::awaitable<void> GnomeSystemProxy::applyProxy(std::string host, int port, bool ssl) {
  if (!co_await available()) throw SystemProxyUnavailable("the GNOME proxy settings are not installed");
  // Values are named locals: GCC 12 mishandles temporaries made inside a co_await expression.
  std::string quotedHost = quote(host);
  std::string portText = std::to_string(port);
  std::string httpsHost = ssl ? quotedHost : quote("");
  std::string httpsPort = ssl ? portText : "0";
  std::string manual = quote("manual");
  co_await set(kHttpSchema, "host", quotedHost);
  co_await set(kHttpSchema, "port", portText);
  co_await set(kHttpsSchema, "host", httpsHost);
  co_await set(kHttpsSchema, "port", httpsPort);
  co_await set(kProxySchema, "mode", manual);
  // gsettings reports success even when nothing was stored, so read the values back.
  auto mode = co_await get(kProxySchema, "mode");
  auto storedHost = co_await get(kHttpSchema, "host");
  auto storedPort = co_await get(kHttpSchema, "port");
  if (!mode || parseString(*mode) != "manual" || !storedHost || parseString(*storedHost) != host ||
      storedPort != portText) {
    throw std::runtime_error("the GNOME proxy setting was not stored");
  }
}

asio::awaitable<void> GnomeSystemProxy::switchOff() {
  if (!co_await available()) co_return;
  std::string none = quote("none");
  co_await set(kProxySchema, "mode", none);
  auto mode = co_await get(kProxySchema, "mode");
  if (!mode || parseString(*mode) != "none") throw std::runtime_error("the GNOME proxy could not be switched off");
}

asio::awaitable<void> GnomeSystemProxy::writePassDomains(std::string passDomains) {
  if (!co_await available()) co_return;
  auto hosts = ignoreHosts(passDomains);
  std::string value = quoteArray(hosts);
  co_await set(kProxySchema, "ignore-hosts", value);
  auto stored = co_await get(kProxySchema, "ignore-hosts");
  if (!stored || parseStringArray(*stored) != hosts) throw std::runtime_error("the proxy bypass list was not stored");
}

namespace {
// The keys a switch writes, in the order they go back: the mode last, so that programs reading
// the settings meanwhile never see the user's mode with this proxy's hosts.
struct GnomeKey {
  const char* schema;
  const char* key;
};
constexpr GnomeKey kGnomeKeys[] = {{kHttpSchema, "host"},  {kHttpSchema, "port"},          {kHttpsSchema, "host"},
                                   {kHttpsSchema, "port"}, {kProxySchema, "ignore-hosts"}, {kProxySchema, "mode"}};

// A snapshot: the back end's name and its values (built outside the coroutines).
nlohmann::json savedRecord(std::string backEnd, nlohmann::json values) {
  nlohmann::json record = nlohmann::json::object();
  record["backEnd"] = std::move(backEnd);
  record["values"] = std::move(values);
  return record;
}

std::string gnomeName(const GnomeKey& k) { return std::string(k.schema) + " " + k.key; }
}  // namespace

asio::awaitable<std::optional<nlohmann::json>> GnomeSystemProxy::snapshot() {
  if (!co_await available()) throw SystemProxyUnavailable("the GNOME proxy settings are not installed");
  nlohmann::json values = nlohmann::json::object();
  for (const GnomeKey& k : kGnomeKeys) {
    auto value = co_await get(k.schema, k.key);
    if (!value) throw std::runtime_error(std::string("gsettings could not read ") + k.schema + " " + k.key);
    values[gnomeName(k)] = *value;
  }
  co_return savedRecord(backEnd(), std::move(values));
}

asio::awaitable<bool> GnomeSystemProxy::putBack(const nlohmann::json& saved) {
  if (saved.value("backEnd", "") != backEnd() || !saved.contains("values") || !saved["values"].is_object()) {
    co_return false;
  }
  if (!co_await available()) co_return false;
  const nlohmann::json& values = saved["values"];
  for (const GnomeKey& k : kGnomeKeys) {
    auto found = values.find(gnomeName(k));
    if (found == values.end() || !found->is_string()) continue;
    std::string value = found->get<std::string>();
    co_await set(k.schema, k.key, value);
  }
  co_return true;
}

asio::awaitable<std::optional<ProxyInfo>> GnomeSystemProxy::currentProxy() {
  if (!co_await available()) co_return std::nullopt;
  auto mode = co_await get(kProxySchema, "mode");
  if (!mode || parseString(*mode) != "manual") co_return std::nullopt;
  auto host = co_await get(kHttpSchema, "host");
  auto port = co_await get(kHttpSchema, "port");
  auto hostText = host ? parseString(*host) : std::nullopt;
  if (!hostText || !port) co_return std::nullopt;
  co_return proxyAt(*hostText, *port);
}

}  // namespace lumiqo
