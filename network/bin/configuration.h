// The proxy engine's settings, kept in the file "localServerConfig" of the settings folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "network/bin/proxy_info.h"
#include "network/bin/host_filter.h"

namespace lumiqo {

class Configuration {
 public:
  static constexpr const char* kDefaultPassDomains =
      "192.168.0.*;10.0.0.*;172.16.0.*;127.0.0.1;localhost;*.local;<local>";

  int port = 9099;
  bool enableSsl = true;
  bool enableSystemProxy = true;
  std::string proxyPassDomains = kDefaultPassDomains;
  std::optional<ProxyInfo> externalProxy;
  std::vector<std::string> appWhitelist;
  bool appWhitelistEnabled = true;
  std::optional<std::vector<std::string>> appBlacklist;
  std::int64_t historyCacheTime = 0;
  // Who may use the proxy besides this user's own programs: devices of the local network may
  // read "/config" (it holds rule header values and script texts) only with `lanConfigAccess`;
  // clients with public addresses are served only with `allowPublicClients`.
  bool lanConfigAccess = false;
  bool allowPublicClients = false;
  // Time-outs in seconds: a client's request head must be complete within `requestHeadTimeout`
  // (408); a client connection with nothing under way is closed after `idleClientTimeout`; an
  // origin must start its answer within `originResponseTimeout` of the request (504).
  int requestHeadTimeout = 30;
  int idleClientTimeout = 120;
  int originResponseTimeout = 120;
  // The TLS connection to the origin of an intercepted client with nothing under way is let go
  // after `idleUpstreamTimeout`; the client's next request makes it again (resuming its session).
  int idleUpstreamTimeout = 10;
  bool startup = false;
  // The host white and black lists (keys "whitelist" and "blacklist").
  HostFilter hostFilter;
  // The memory the user scripts of one JavaScript engine (one per loop) may hold, in MiB (key
  // "scriptMemoryLimit", 16 to 4095); a script that goes beyond is stopped with a script error.
  static constexpr int kDefaultScriptMemoryLimit = 256;
  int scriptMemoryLimit = kDefaultScriptMemoryLimit;

  Configuration() = default;
  explicit Configuration(std::filesystem::path file) : file_(std::move(file)) {}

  bool enableCA() const { return enableCA_; }
  // Stores a changed value and saves; an equal value does nothing.
  void setEnableCA(bool value);

  // "localServerConfig" in FileRead::homeDir(). Throws when the settings folder is unknown.
  static std::filesystem::path configFile();

  // Reads `file` (none: all defaults). When the file cannot be read or holds a wrongly typed
  // value, the result has all defaults, a warning is logged and the old file is copied to
  // "<file>.bak" before the first save overwrites it.
  static std::unique_ptr<Configuration> load(std::filesystem::path file);

  // Writes the whole file (atomically) from the current values. A failure is logged.
  void flushConfig();

  // The stored form, keys in their fixed order.
  Json toJson() const;
  // What flushConfig writes: toJson() and, after its keys, the keys of the loaded file that this
  // version does not know, at every level (also inside "externalProxy").
  Json storedForm() const;
  // Takes every value of the stored form, or, when any value is wrongly typed, throws
  // std::invalid_argument (or RegExpError) and changes nothing.
  void fromJson(const Json& map);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  bool enableCA_ = false;
  bool backupBeforeSave_ = false;
  // The loaded file's object, for the keys this version does not know; shared by the copies the
  // engine publishes.
  std::shared_ptr<const Json> stored_;
};

}  // namespace lumiqo
