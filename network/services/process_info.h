// The client program behind a connection, and its lookup from the connection's local end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "network/util/cache.h"

namespace lumiqo {

struct ProcessInfo {
  std::string id;             // the executable's file name
  std::string name;           // id up to its first "."
  std::string path;           // the executable's full path
  std::optional<Bytes> icon;  // filled by getIcon; empty bytes when none could be had

  ProcessInfo() = default;
  ProcessInfo(std::string id_, std::string name_, std::string path_)
      : id(std::move(id_)), name(std::move(name_)), path(std::move(path_)) {}

  // id and name from an executable path.
  static ProcessInfo fromPath(std::string path);

  nlohmann::ordered_json toJson() const { return {{"id", id}, {"name", name}, {"path", path}}; }
  // "{id: ..., name: ..., path: ...}"
  std::string toString() const;

  // The program's icon as image bytes; empty bytes when none can be had. Never fails. A found
  // icon (or the answer that there is none) is cached by id for 300 s; a failed look is not.
  asio::awaitable<Bytes> getIcon();
};

// Where the lookups get their facts; replaceable for tests.
class ProcessLookup {
 public:
  virtual ~ProcessLookup() = default;
  // The process whose TCP socket has exactly this local address and port.
  virtual asio::awaitable<std::optional<int>> processIdOfLocalSocket(std::string address, int port) = 0;
  // The same when the socket's other end is known too; systems that can find a connection by
  // both ends answer faster. The default looks at the local end only.
  virtual asio::awaitable<std::optional<int>> processIdOfConnection(std::string address, int port,
                                                                    std::string remoteAddress, int remotePort) {
    (void)remoteAddress;
    (void)remotePort;
    co_return co_await processIdOfLocalSocket(std::move(address), port);
  }
  // The executable's full path ("" when it cannot be read). Throws when the lookup itself fails.
  virtual asio::awaitable<std::string> executablePath(int pid) = 0;
  // The program's icon; nothing when it has none. Throws when it cannot be looked at.
  virtual asio::awaitable<std::optional<Bytes>> executableIcon(std::string path) = 0;
};

// The system's tables, read off the engine loop.
class PlatformProcessLookup final : public ProcessLookup {
 public:
  asio::awaitable<std::optional<int>> processIdOfLocalSocket(std::string address, int port) override;
  asio::awaitable<std::optional<int>> processIdOfConnection(std::string address, int port, std::string remoteAddress,
                                                            int remotePort) override;
  asio::awaitable<std::string> executablePath(int pid) override;
  asio::awaitable<std::optional<Bytes>> executableIcon(std::string path) override;
};

class ProcessInfoUtils {
 public:
  using Clock = std::chrono::steady_clock;

  ProcessInfoUtils() = delete;

  // The program whose socket is the client's end (address and port as the proxy sees the peer)
  // of a connection to this machine; nothing when no local socket has that end. The program is
  // cached for 300 s under domain + ":" + pid; the socket's owner is looked up every time.
  static asio::awaitable<std::shared_ptr<ProcessInfo>> getProcessByPort(std::string address, int port,
                                                                        std::string domain);
  // The same with the proxy's own end of the connection (address and port the client connected to).
  static asio::awaitable<std::shared_ptr<ProcessInfo>> getProcessByConnection(std::string address, int port,
                                                                              std::string localAddress, int localPort,
                                                                              std::string domain);
  // The program of a process id.
  static asio::awaitable<std::shared_ptr<ProcessInfo>> getProcess(int pid);

  static ProcessLookup& lookup();
  // Replaces the lookup and empties both caches, which then read time from `now` (tests).
  static void setLookup(std::shared_ptr<ProcessLookup> lookup, std::function<Clock::time_point()> now = &Clock::now);

  static ExpiringCache<std::string, std::shared_ptr<ProcessInfo>>& processInfoCache();
  static ExpiringCache<std::string, Bytes>& iconCache();
};

// Parsers of the Windows command outputs ("netstat -ano" and
// "wmic process where processid=<pid> get ExecutablePath").
namespace process_output {
// The PID column of the first TCP line whose local-address column is exactly address:port
// ("[address]:port" for IPv6). Lines with fewer than five columns are skipped.
std::optional<int> parseNetstat(std::string_view output, std::string_view address, int port);
// The executable path from wmic's output: its second line, trimmed. Throws std::runtime_error when
// the output has fewer than two lines.
std::string parseWmic(std::string_view output);
}  // namespace process_output

}  // namespace lumiqo
