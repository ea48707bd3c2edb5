#include "network/services/process_info.h"

#include <stdexcept>

#include "base/logger.h"
#include "base/strings.h"
#include "platform/blocking.h"
#include "platform/process_lookup.h"

namespace lumiqo {

namespace {
struct State {
  std::shared_ptr<ProcessLookup> lookup = std::make_shared<PlatformProcessLookup>();
  ExpiringCache<std::string, std::shared_ptr<ProcessInfo>> processes{std::chrono::seconds(300)};
  ExpiringCache<std::string, Bytes> icons{std::chrono::seconds(300)};
};

State& state() {
  static State s;
  return s;
}

}  // namespace

// ---- ProcessInfo ----

ProcessInfo ProcessInfo::fromPath(std::string path) {
#ifdef _WIN32
  std::size_t sep = path.find_last_of("\\/");
#else
  std::size_t sep = path.find_last_of('/');
#endif
  std::string id = sep == std::string::npos ? path : path.substr(sep + 1);
  std::string name = id.substr(0, id.find('.'));
  return ProcessInfo(std::move(id), std::move(name), std::move(path));
}

std::string ProcessInfo::toString() const { return "{id: " + id + ", name: " + name + ", path: " + path + "}"; }

asio::awaitable<Bytes> ProcessInfo::getIcon() {
  if (icon) co_return *icon;
  auto& cache = ProcessInfoUtils::iconCache();
  if (auto cached = cache.get(id)) co_return *cached;
  try {
    auto found = co_await ProcessInfoUtils::lookup().executableIcon(path);
    icon = found.value_or(Bytes{});
    cache.set(id, *icon);
  } catch (const std::exception& e) {
    logDebug("no icon for {}: {}", path, e.what());
    icon = Bytes{};
  }
  co_return *icon;
}

// ---- lookups ----

// The work and its awaitable are named locals: GCC 12 corrupts lambdas and aggregates created as
// temporaries inside a co_await expression.
asio::awaitable<std::optional<int>> PlatformProcessLookup::processIdOfLocalSocket(std::string address, int port) {
  auto work = [address = std::move(address), port] { return platform::processIdOfLocalSocket(address, port); };
  auto pending = platform::runBlocking(std::move(work));
  co_return co_await std::move(pending);
}

asio::awaitable<std::optional<int>> PlatformProcessLookup::processIdOfConnection(std::string address, int port,
                                                                                 std::string remoteAddress,
                                                                                 int remotePort) {
  auto work = [address = std::move(address), port, remoteAddress = std::move(remoteAddress), remotePort] {
    return platform::processIdOfConnection(address, port, remoteAddress, remotePort);
  };
  auto pending = platform::runBlocking(std::move(work));
  co_return co_await std::move(pending);
}

asio::awaitable<std::string> PlatformProcessLookup::executablePath(int pid) {
  auto work = [pid] { return platform::executablePath(pid); };
  auto pending = platform::runBlocking(std::move(work));
  co_return co_await std::move(pending);
}

asio::awaitable<std::optional<Bytes>> PlatformProcessLookup::executableIcon(std::string path) {
  auto work = [path = std::move(path)] { return platform::executableIcon(path); };
  auto pending = platform::runBlocking(std::move(work));
  co_return co_await std::move(pending);
}

namespace {
// The program of a found process, cached under the caller's domain and the process id.
asio::awaitable<std::shared_ptr<ProcessInfo>> cachedProcess(std::optional<int> pid, std::string domain) {
  if (!pid) co_return nullptr;
  std::string key = domain + ":" + std::to_string(*pid);
  if (auto cached = ProcessInfoUtils::processInfoCache().get(key)) co_return *cached;
  auto info = co_await ProcessInfoUtils::getProcess(*pid);
  ProcessInfoUtils::processInfoCache().set(key, info);
  co_return info;
}
}  // namespace

asio::awaitable<std::shared_ptr<ProcessInfo>> ProcessInfoUtils::getProcessByPort(std::string address, int port,
                                                                                 std::string domain) {
  auto lookupRef = state().lookup;  // kept alive across the waits
  auto pid = co_await lookupRef->processIdOfLocalSocket(std::move(address), port);
  co_return co_await cachedProcess(pid, std::move(domain));
}

asio::awaitable<std::shared_ptr<ProcessInfo>> ProcessInfoUtils::getProcessByConnection(std::string address, int port,
                                                                                       std::string localAddress,
                                                                                       int localPort,
                                                                                       std::string domain) {
  auto lookupRef = state().lookup;  // kept alive across the waits
  auto pid = co_await lookupRef->processIdOfConnection(std::move(address), port, std::move(localAddress), localPort);
  co_return co_await cachedProcess(pid, std::move(domain));
}

asio::awaitable<std::shared_ptr<ProcessInfo>> ProcessInfoUtils::getProcess(int pid) {
  auto lookupRef = state().lookup;
  std::string path = co_await lookupRef->executablePath(pid);
  if (path.empty()) co_return std::make_shared<ProcessInfo>();
  co_return std::make_shared<ProcessInfo>(ProcessInfo::fromPath(std::move(path)));
}

ProcessLookup& ProcessInfoUtils::lookup() { return *state().lookup; }

void ProcessInfoUtils::setLookup(std::shared_ptr<ProcessLookup> lookup, std::function<Clock::time_point()> now) {
  auto& s = state();
  s.lookup = lookup ? std::move(lookup) : std::make_shared<PlatformProcessLookup>();
  s.processes = ExpiringCache<std::string, std::shared_ptr<ProcessInfo>>(std::chrono::seconds(300), now);
  s.icons = ExpiringCache<std::string, Bytes>(std::chrono::seconds(300), now);
}

ExpiringCache<std::string, std::shared_ptr<ProcessInfo>>& ProcessInfoUtils::processInfoCache() {
  return state().processes;
}

ExpiringCache<std::string, Bytes>& ProcessInfoUtils::iconCache() { return state().icons; }

// ---- command outputs ----

namespace process_output {

std::optional<int> parseNetstat(std::string_view output, std::string_view address, int port) {
  std::string host(address);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // A dual-stack listener sees IPv4 clients as IPv4-mapped addresses; netstat lists them as IPv4.
  if (host.starts_with("::ffff:") && host.find('.') != std::string::npos) host = host.substr(7);
  std::string wanted = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    auto cols = splitWhitespace(output.substr(pos, end - pos));
    pos = end + 1;
    if (cols.size() < 5 || cols[1] != wanted) continue;
    try {
      auto pid = parseDecimal(cols[4]);
      if (pid < 0 || pid > INT32_MAX) return std::nullopt;
      return static_cast<int>(pid);
    } catch (const FormatException&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string parseWmic(std::string_view output) {
  std::size_t first = output.find('\n');
  if (first == std::string_view::npos) throw std::runtime_error("wmic printed no executable path");
  std::string_view rest = output.substr(first + 1);
  return trim(rest.substr(0, rest.find('\n')));
}

}  // namespace process_output

}  // namespace lumiqo
