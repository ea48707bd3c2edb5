// The desktop's system proxy: pointing it at the engine while it runs, switching it off, writing
// the bypass list, and reading the proxy that is currently on (the outgoing client's default
// upstream).
//
// Windows keeps these settings under the current user's Internet Settings key, read and written
// with the "reg" command; switching on goes through the system's proxy-setting call. On Linux the
// GNOME proxy settings are used through "gsettings", and nothing happens (with a log line) where
// gsettings or its schema is missing. All commands run through the platform command runner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "network/bin/proxy_info.h"
#include "platform/command_runner.h"

namespace lumiqo {

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;

  // The platform object (WindowsSystemProxy on Windows, GnomeSystemProxy elsewhere), created on
  // first use; setInstance replaces it (nullptr: the platform's again).
  static std::shared_ptr<SystemProxy> instance();
  static void setInstance(std::shared_ptr<SystemProxy> proxy);
  // How many operations that the calls below started without waiting are still running.
  static std::size_t operationsRunning();

  // The calls below that write the system proxy run their writes one after another, in the order
  // the calls were made, whether they wait for them or not.

  // enable: setSystemProxy(port, ssl, passDomains), waited for. Disable: starts switching the
  // system proxy off and returns without waiting.
  static asio::awaitable<void> setSystemProxyEnable(int port, bool enable, bool ssl, std::string passDomains);
  // Points the system proxy at host:port (type https when ssl, else http), waited for; then starts
  // writing the bypass list without waiting.
  static asio::awaitable<void> setSystemProxy(int port, bool ssl, std::string passDomains,
                                              std::string host = "127.0.0.1");
  // Starts writing the bypass list (entries separated by ";") without waiting.
  static asio::awaitable<void> setProxyPassDomains(std::string passDomains);
  // The system proxy that is on, or nothing.
  static asio::awaitable<std::optional<ProxyInfo>> getSystemProxy();
  // Hands the system proxy over to an upstream proxy when the engine stops: points it at the
  // upstream proxy's own host and port, or switches it off when that proxy has no port.
  static asio::awaitable<void> handOverTo(const ProxyInfo& upstream, bool ssl, std::string passDomains);
  // What a stop leaves behind, waited for to its end: the system proxy pointed at `upstream` (when
  // given with a port) with the bypass list written again, else switched off. A failure of the
  // platform call reaches the caller.
  static asio::awaitable<void> restore(std::optional<ProxyInfo> upstream, bool ssl, std::string passDomains);

  // The platform operations behind the static ones.
  virtual asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) = 0;
  virtual asio::awaitable<void> switchOff() = 0;
  virtual asio::awaitable<void> writePassDomains(std::string passDomains) = 0;
  virtual asio::awaitable<std::optional<ProxyInfo>> currentProxy() = 0;
};

// ---- Windows: reg ----

class WindowsSystemProxy final : public SystemProxy {
 public:
  static constexpr const char* kKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
  // The system-proxy setting call: the proxy address "host:port" and the type "http" or "https".
  using SetProxyCall = std::function<void(const std::string& address, const std::string& type)>;

  // Defaults: the process's command runner and the system's own setting call.
  explicit WindowsSystemProxy(std::shared_ptr<platform::CommandRunner> runner = nullptr, SetProxyCall setProxy = nullptr);

  asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) override;
  asio::awaitable<void> switchOff() override;
  asio::awaitable<void> writePassDomains(std::string passDomains) override;
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override;

  static platform::Command switchOffCommand();
  static platform::Command passDomainsCommand(const std::string& passDomains);
  static platform::Command queryCommand(const std::string& value);  // "ProxyEnable" or "ProxyServer"

  // "reg query" output: whether the ProxyEnable value is on (nothing when there is no such value),
  // and the ProxyServer value as a host and port (nothing for an empty, per-protocol or
  // unparsable value).
  static std::optional<bool> parseProxyEnable(std::string_view output);
  static std::optional<ProxyInfo> parseProxyServer(std::string_view output);

 private:
  asio::awaitable<platform::ProcessResult> run(platform::Command command);
  std::shared_ptr<platform::CommandRunner> runner_;
  SetProxyCall setProxy_;
};

// ---- Linux: GNOME settings through gsettings ----

class GnomeSystemProxy final : public SystemProxy {
 public:
  explicit GnomeSystemProxy(std::shared_ptr<platform::CommandRunner> runner = nullptr);

  asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) override;
  asio::awaitable<void> switchOff() override;
  asio::awaitable<void> writePassDomains(std::string passDomains) override;
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override;

  // The bypass list as ignore-hosts entries: "<local>" and empty entries dropped, an address
  // wildcard such as "192.168.0.*" turned into its CIDR block ("192.168.0.0/24").
  static std::vector<std::string> ignoreHosts(std::string_view passDomains);
  // GVariant text of a string, and of an array of strings.
  static std::string quote(std::string_view text);
  static std::string quoteArray(const std::vector<std::string>& items);
  // Reads gsettings' printed string ('...' or "...") and string array; nothing when malformed.
  static std::optional<std::string> parseString(std::string_view printed);
  static std::optional<std::vector<std::string>> parseStringArray(std::string_view printed);

 private:
  // False (logged once) where gsettings or the proxy schema is missing.
  asio::awaitable<bool> available();
  asio::awaitable<std::optional<std::string>> get(const char* schema, const char* key);
  asio::awaitable<void> set(const char* schema, const char* key, std::string value);
  std::shared_ptr<platform::CommandRunner> runner_;
  std::optional<bool> available_;
};

}  // namespace lumiqo
