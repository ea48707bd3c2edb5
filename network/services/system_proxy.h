// The desktop's system proxy: pointing it at the engine while it runs, switching it back, writing
// the bypass list, and reading the proxy that is currently on (the outgoing client's default
// upstream).
//
// Windows keeps these settings under the current user's Internet Settings key, read and written
// with the "reg" command; switching on goes through the system's proxy-setting call. On Linux the
// back end follows the desktop (LinuxSystemProxy): GNOME's settings through "gsettings" (also
// read by the desktops built on them), or KDE Plasma's kioslaverc. All commands run through the
// platform command runner.
//
// Before the proxy is pointed at the engine, the user's own settings of the back end are saved in
// a small file in the settings folder (setSavedFile); whatever switches the proxy back (a stop,
// the exit, Repair Network) writes them back and removes the file. A file that a run which ended
// without switching back left behind is kept at the next start and put back at its stop.
// Switching on tells the observer (setObserver) what came of it, so the user hears of a desktop
// without a back end or a switch that failed; the engine's proxy runs either way.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "network/bin/proxy_info.h"
#include "platform/command_runner.h"

namespace lumiqo {

// No back end applies on this desktop (neither GNOME's nor KDE's settings are there).
class SystemProxyUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What came of switching the system proxy, for the user to be told.
struct SystemProxyReport {
  enum class Action { on, back };
  enum class Result { switched, unavailable, failed };
  Action action = Action::on;
  Result result = Result::switched;
  std::string backEnd;  // "gnome", "kde", "windows"; empty when none applies
  int port = 0;         // the engine's port the system proxy was to point at (switching on)
  std::string detail;   // the failure, for the log
};

// A value a back end finds out once (with commands that take a while) and any loop then reads.
template <typename T>
class FoundOnce {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // The first value found stays; gives it.
  T set(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// The proxy a back end's settings name: `host` (not empty) and `port` written as decimal digits
// from 1 to 65535; nothing otherwise.
std::optional<ProxyInfo> proxyAt(std::string_view host, std::string_view port);

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;

  // The platform object (WindowsSystemProxy on Windows, LinuxSystemProxy elsewhere), created on
  // first use; setInstance replaces it (nullptr: the platform's again).
  static std::shared_ptr<SystemProxy> instance();
  static void setInstance(std::shared_ptr<SystemProxy> proxy);
  // How many operations that the calls below started without waiting are still running.
  static std::size_t operationsRunning();
  // Where the user's own settings are kept while the system proxy points at the engine; empty
  // (the default) keeps none.
  static void setSavedFile(std::filesystem::path file);
  static std::filesystem::path savedFile();
  // Told, on the thread that ran the switch, after every switch on and every switch back;
  // nullptr: nobody. It must not call into this class.
  using Observer = std::function<void(const SystemProxyReport&)>;
  static void setObserver(Observer observer);

  // The calls below that write the system proxy run their writes one after another, in the order
  // the calls were made, whether they wait for them or not.

  // enable: saves the user's settings and points the system proxy at 127.0.0.1:port (type https
  // when ssl, else http), waited for; then starts writing the bypass list without waiting. A
  // desktop without a back end is reported and is no failure; a switch that failed is reported
  // and reaches the caller. Disable: starts switching the system proxy back (the saved settings,
  // else off) and returns without waiting.
  static asio::awaitable<void> setSystemProxyEnable(int port, bool enable, bool ssl, std::string passDomains);
  // Starts writing the bypass list (entries separated by ";") without waiting.
  static asio::awaitable<void> setProxyPassDomains(std::string passDomains);
  // The system proxy that is on, or nothing.
  static asio::awaitable<std::optional<ProxyInfo>> getSystemProxy();
  // Starts switching the system proxy back when the engine stops, without waiting: the saved
  // settings, else the upstream proxy's own host and port, else off when that proxy has no port.
  static asio::awaitable<void> handOverTo(const ProxyInfo& upstream, bool ssl, std::string passDomains);
  // What a stop leaves behind, waited for to its end: the user's saved settings put back (and the
  // file removed); without them the system proxy pointed at `upstream` (when given with a port)
  // with the bypass list written again, else switched off. A failure of the platform call is
  // reported and reaches the caller; the saved file then stays for the next try.
  static asio::awaitable<void> restore(std::optional<ProxyInfo> upstream, bool ssl, std::string passDomains);

  // The platform operations behind the static ones.
  virtual asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) = 0;
  virtual asio::awaitable<void> switchOff() = 0;
  virtual asio::awaitable<void> writePassDomains(std::string passDomains) = 0;
  virtual asio::awaitable<std::optional<ProxyInfo>> currentProxy() = 0;
  // The back end's name for reports ("gnome", "kde", ...); empty while none is known.
  virtual std::string backEnd() const { return {}; }
  // The user's own settings that applyProxy and writePassDomains overwrite, as an object with
  // the back end's name under "backEnd"; nothing when this back end keeps no such record. Fails
  // with SystemProxyUnavailable where no back end applies.
  virtual asio::awaitable<std::optional<nlohmann::json>> snapshot() { co_return std::nullopt; }
  // Writes a snapshot back. False when it is not this back end's (nothing is written).
  virtual asio::awaitable<bool> putBack(const nlohmann::json& saved) {
    (void)saved;
    co_return false;
  }
};

// ---- Windows: reg ----

class WindowsSystemProxy final : public SystemProxy {
 public:
  static constexpr const char* kKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
  // The system-proxy setting call: the proxy address "host:port" and the type "http" or "https".
  using SetProxyCall = std::function<void(const std::string& address, const std::string& type)>;

  // Defaults: the process's command runner and the system's own setting call.
  explicit WindowsSystemProxy(std::shared_ptr<platform::CommandRunner> runner = nullptr,
                              SetProxyCall setProxy = nullptr);

  asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) override;
  asio::awaitable<void> switchOff() override;
  asio::awaitable<void> writePassDomains(std::string passDomains) override;
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override;
  std::string backEnd() const override { return "windows"; }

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

  // Fails with SystemProxyUnavailable where gsettings or its proxy schema is missing, and when a
  // value does not read back as written. The others do nothing there.
  asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) override;
  asio::awaitable<void> switchOff() override;
  asio::awaitable<void> writePassDomains(std::string passDomains) override;
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override;
  std::string backEnd() const override { return "gnome"; }
  // The mode, the bypass list and the HTTP and HTTPS hosts and ports, as gsettings prints them.
  asio::awaitable<std::optional<nlohmann::json>> snapshot() override;
  asio::awaitable<bool> putBack(const nlohmann::json& saved) override;

  // False (logged once) where gsettings or the proxy schema is missing.
  asio::awaitable<bool> available();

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
  asio::awaitable<std::optional<std::string>> get(const char* schema, const char* key);
  // Fails with the gsettings message when the value is refused.
  asio::awaitable<void> set(const char* schema, const char* key, std::string value);
  std::shared_ptr<platform::CommandRunner> runner_;
  FoundOnce<bool> available_;
};

// ---- Linux: KDE Plasma's kioslaverc ----

// The [Proxy Settings] group of kioslaverc (read by KDE's and Qt's programs through KIO): ProxyType
// (0 none, 1 manual), httpProxy and httpsProxy ("http://host port"), NoProxyFor (entries separated
// by ",") and ReversedException (false: NoProxyFor lists the hosts that bypass the proxy). Written
// with kwriteconfig6 or kwriteconfig5 where one is installed, else directly (the whole file
// written anew and renamed into place); then running KIO programs are told to read it again with
// the org.kde.KIO.Scheduler reparse signal on the session bus.
class KdeSystemProxy final : public SystemProxy {
 public:
  static constexpr const char* kGroup = "Proxy Settings";
  // The keys the switch writes, and the snapshot keeps.
  static const std::vector<std::string>& keys();

  // `file`: the kioslaverc path (XDG_CONFIG_HOME, else ~/.config, joined with "kioslaverc").
  explicit KdeSystemProxy(std::filesystem::path file, std::shared_ptr<platform::CommandRunner> runner = nullptr);

  // Fail when the values do not read back as written.
  asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) override;
  asio::awaitable<void> switchOff() override;
  asio::awaitable<void> writePassDomains(std::string passDomains) override;
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override;
  std::string backEnd() const override { return "kde"; }
  // The keys above, a key the file does not have as null.
  asio::awaitable<std::optional<nlohmann::json>> snapshot() override;
  asio::awaitable<bool> putBack(const nlohmann::json& saved) override;

  // A KDE settings tool is installed or the file is there (a Plasma user's home).
  asio::awaitable<bool> present();
  const std::filesystem::path& file() const { return file_; }

  // The value of `key` in `group` of a KDE settings file's text (escapes read), or nothing.
  static std::optional<std::string> readValue(std::string_view text, std::string_view group, std::string_view key);
  // The text with `key` in `group` set to `value` (escaped as KDE writes it), or removed for
  // nothing; the group is added at the end when missing; every other line is kept.
  static std::string withValue(std::string_view text, std::string_view group, std::string_view key,
                               const std::optional<std::string>& value);
  // "http://host port" (or "host:port") as a host and port; nothing when malformed.
  static std::optional<ProxyInfo> parseProxyValue(std::string_view value);
  // The kwriteconfig command that sets (or with nothing, deletes) one key.
  static platform::Command writeCommand(const std::string& tool, const std::filesystem::path& file,
                                        const std::string& key, const std::optional<std::string>& value);
  static platform::Command reparseCommand();

 private:
  // Writes the keys in order, then reads them back; fails when one did not take.
  asio::awaitable<void> write(std::vector<std::pair<std::string, std::optional<std::string>>> values);
  // The installed settings tool ("kwriteconfig6", "kwriteconfig5"), or empty; looked up once.
  asio::awaitable<std::string> tool();
  std::optional<std::string> read(const std::string& key) const;
  std::filesystem::path file_;
  std::shared_ptr<platform::CommandRunner> runner_;
  FoundOnce<std::string> tool_;
};

// ---- Linux: the back end of this desktop ----

// Chooses on first use: KDE when XDG_CURRENT_DESKTOP names KDE; else GNOME where its proxy
// schema is installed (GNOME and the desktops built on its settings); else KDE where a KDE
// settings tool or kioslaverc is there; else none (applyProxy and snapshot then fail with
// SystemProxyUnavailable; the others do nothing). A saved snapshot goes back to the back end
// that made it.
class LinuxSystemProxy final : public SystemProxy {
 public:
  struct Environment {
    std::string currentDesktop;        // XDG_CURRENT_DESKTOP: names separated by ":"
    std::filesystem::path configHome;  // XDG_CONFIG_HOME, else ~/.config
    // The process's environment.
    static Environment fromProcess();
  };

  explicit LinuxSystemProxy(Environment environment, std::shared_ptr<platform::CommandRunner> runner = nullptr);

  asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) override;
  asio::awaitable<void> switchOff() override;
  asio::awaitable<void> writePassDomains(std::string passDomains) override;
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override;
  std::string backEnd() const override;
  asio::awaitable<std::optional<nlohmann::json>> snapshot() override;
  asio::awaitable<bool> putBack(const nlohmann::json& saved) override;

  // The chosen back end, or nullptr when none applies.
  asio::awaitable<SystemProxy*> chosen();

 private:
  Environment environment_;
  std::shared_ptr<GnomeSystemProxy> gnome_;
  std::shared_ptr<KdeSystemProxy> kde_;
  FoundOnce<SystemProxy*> chosen_;
};

}  // namespace lumiqo
