// The Linux back ends of the system proxy besides GNOME's: KDE Plasma's kioslaverc, and the
// choice of the back end for this desktop.
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "base/logger.h"
#include "base/strings.h"
#include "network/util/file_util.h"
#include "network/services/system_proxy.h"
#include "network/util/uri.h"

namespace lumiqo {

namespace {
// The lines of a text, without their line ends.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

// A group header line ("[Name]") gives the group's name.
std::optional<std::string> groupOf(std::string_view line) {
  std::string_view t = trimView(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return std::string(t.substr(1, t.size() - 2));
}

// A "key=value" line gives its key (trimmed) and its raw value.
std::optional<std::pair<std::string, std::string_view>> entryOf(std::string_view line) {
  std::string_view t = trimView(line);
  if (t.empty() || t.front() == '#' || t.front() == '[') return std::nullopt;
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(eq + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return std::make_pair(trim(line.substr(0, eq)), value);
}

// KDE's settings files escape backslashes, line ends, tabs and a space at either end.
std::string unescape(std::string_view raw) {
  std::string_view v = raw;
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    char e = v[++i];
    switch (e) {
      case 's': out += ' '; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case 'x':
        // Two hexadecimal digits: one byte.
        if (i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
          out += static_cast<char>(hexToInt(v.substr(i + 1, 2)));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default: out += '\\'; out += e;
    }
  }
  return out;
}

std::string escape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && (i == 0 || i + 1 == value.size())) {
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

std::string proxyValue(const std::string& host, int port) {
  return "http://" + bracketHost(host) + " " + std::to_string(port);
}

// The keys in the order a put-back writes them: the type last, as the switch writes it.
const std::vector<std::string>& putBackOrder() {
  static const std::vector<std::string> order{"httpProxy", "httpsProxy", "NoProxyFor", "ReversedException",
                                              "ProxyType"};
  return order;
}

// A snapshot: the back end's name and its values (built outside the coroutines).
nlohmann::json savedRecord(std::string backEnd, nlohmann::json values) {
  nlohmann::json record = nlohmann::json::object();
  record["backEnd"] = std::move(backEnd);
  record["values"] = std::move(values);
  return record;
}

// Built outside the coroutines: GCC 12 mishandles braced lists inside them.
using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
Values switchOnValues(const std::string& value, bool ssl) {
  return {{"httpProxy", value},
          {"httpsProxy", ssl ? value : std::string()},
          {"ReversedException", std::string("false")},
          {"ProxyType", std::string("1")}};
}
Values oneValue(const char* key, std::string value) { return {{key, std::move(value)}}; }
platform::Command helpCommand(const char* tool) { return {tool, {"--help"}}; }
constexpr const char* kSettingsTools[] = {"kwriteconfig6", "kwriteconfig5"};

bool namesKde(std::string_view desktops) {
  std::size_t start = 0;
  while (start <= desktops.size()) {
    std::size_t end = desktops.find(':', start);
    if (end == std::string_view::npos) end = desktops.size();
    if (toLowerAscii(trim(desktops.substr(start, end - start))) == "kde") return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

// ---- kioslaverc ----

const std::vector<std::string>& KdeSystemProxy::keys() {
  static const std::vector<std::string> k{"ProxyType", "httpProxy", "httpsProxy", "NoProxyFor", "ReversedException"};
  return k;
}

KdeSystemProxy::KdeSystemProxy(std::filesystem::path file, std::shared_ptr<platform::CommandRunner> runner)
    : file_(std::move(file)), runner_(std::move(runner)) {}

std::optional<std::string> KdeSystemProxy::readValue(std::string_view text, std::string_view group,
                                                     std::string_view key) {
  bool inGroup = false;
  std::optional<std::string> found;
  for (const std::string& line : splitLines(text)) {
    if (auto name = groupOf(line)) {
      inGroup = *name == group;
      continue;
    }
    if (!inGroup) continue;
    auto entry = entryOf(line);
    // The last of repeated keys wins, as KDE reads them.
    if (entry && entry->first == key) found = unescape(entry->second);
  }
  return found;
}

std::string KdeSystemProxy::withValue(std::string_view text, std::string_view group, std::string_view key,
                                      const std::optional<std::string>& value) {
  std::vector<std::string> lines = splitLines(text);
  const std::string line = std::string(key) + "=" + (value ? escape(*value) : std::string());
  std::optional<std::size_t> groupStart;
  std::size_t groupEnd = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto name = groupOf(lines[i]);
    if (!name) continue;
    if (groupStart) {
      groupEnd = i;
      break;
    }
    if (*name == group) groupStart = i;
  }
  if (!groupStart) {
    if (value) {
      while (!lines.empty() && trimView(lines.back()).empty()) lines.pop_back();
      if (!lines.empty()) lines.emplace_back();
      lines.push_back("[" + std::string(group) + "]");
      lines.push_back(line);
    }
  } else {
    bool placed = false;
    for (std::size_t i = *groupStart + 1; i < groupEnd;) {
      auto entry = entryOf(lines[i]);
      if (!entry || entry->first != key) {
        ++i;
        continue;
      }
      if (value && !placed) {
        lines[i] = line;
        placed = true;
        ++i;
      } else {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        --groupEnd;
      }
    }
    if (value && !placed) {
      // After the group's last entry, before the blank lines that part it from the next group.
      std::size_t at = groupEnd;
      while (at > *groupStart + 1 && trimView(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::optional<ProxyInfo> KdeSystemProxy::parseProxyValue(std::string_view value) {
  std::string_view v = trimView(value);
  std::size_t scheme = v.find("://");
  if (scheme != std::string_view::npos) v.remove_prefix(scheme + 3);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  std::string_view host, portText;
  std::size_t space = v.find(' ');
  if (space != std::string_view::npos) {
    host = v.substr(0, space);
    portText = trimView(v.substr(space + 1));
  } else {
    std::size_t colon = v.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = v.substr(0, colon);
    portText = v.substr(colon + 1);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return proxyAt(host, portText);
}

platform::Command KdeSystemProxy::writeCommand(const std::string& tool, const std::filesystem::path& file,
                                               const std::string& key, const std::optional<std::string>& value) {
  platform::Command command{tool, {"--file", file.string(), "--group", kGroup, "--key", key}};
  if (value) {
    command.args.push_back(*value);
  } else {
    command.args.push_back("--delete");
  }
  return command;
}

platform::Command KdeSystemProxy::reparseCommand() {
  // The argument names the protocol whose settings changed; empty: all of them.
  return {"gdbus",
          {"emit", "--session", "--object-path", "/KIO/Scheduler", "--signal",
           "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "''"}};
}

asio::awaitable<std::string> KdeSystemProxy::tool() {
  if (auto known = tool_.get()) co_return *known;
  auto runner = runner_ ? runner_ : platform::commandRunner();
  std::string found;
  for (const char* name : kSettingsTools) {
    try {
      auto r = co_await runner->run(helpCommand(name));
      if (r.exitCode == 0) {
        found = name;
        break;
      }
    } catch (const std::exception&) {
      // Not installed.
    }
  }
  co_return tool_.set(found);
}

asio::awaitable<bool> KdeSystemProxy::present() {
  std::error_code ec;
  if (std::filesystem::exists(file_, ec)) co_return true;
  co_return !(co_await tool()).empty();
}

std::optional<std::string> KdeSystemProxy::read(const std::string& key) const {
  auto text = files::readText(file_);
  if (!text) return std::nullopt;
  return readValue(*text, kGroup, key);
}

asio::awaitable<void> KdeSystemProxy::write(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
  auto runner = runner_ ? runner_ : platform::commandRunner();
  std::string settingsTool = co_await tool();
  if (!settingsTool.empty()) {
    for (const auto& [key, value] : values) {
      auto command = writeCommand(settingsTool, file_, key, value);
      auto r = co_await runner->run(std::move(command));
      if (r.exitCode != 0) throw std::runtime_error(settingsTool + " could not write " + key + ": " + trim(r.err));
    }
  } else {
    std::string text = files::readText(file_).value_or("");
    for (const auto& [key, value] : values) text = withValue(text, kGroup, key, value);
    try {
      files::writeAtomic(file_, text);
    } catch (const std::exception& e) {
      throw std::runtime_error("the KDE proxy settings could not be written: " + std::string(e.what()));
    }
  }
  for (const auto& [key, value] : values) {
    if (read(key) != value) throw std::runtime_error("the KDE proxy setting " + key + " was not stored");
  }
  // Running KIO programs read the file again; a session without a bus has none to tell.
  try {
    auto r = co_await runner->run(reparseCommand());
    if (r.exitCode != 0) logInfo("the KDE programs were not told of the proxy change: {}", trim(r.err));
  } catch (const std::exception& e) {
    logInfo("the KDE programs were not told of the proxy change: {}", e.what());
  }
}

asio::awaitable<void> KdeSystemProxy::applyProxy(std::string host, int port, bool ssl) {
  auto values = switchOnValues(proxyValue(host, port), ssl);
  co_await write(std::move(values));
}

asio::awaitable<void> KdeSystemProxy::switchOff() {
  auto values = oneValue("ProxyType", "0");
  co_await write(std::move(values));
}

asio::awaitable<void> KdeSystemProxy::writePassDomains(std::string passDomains) {
  std::string joined;
  for (const std::string& host : GnomeSystemProxy::ignoreHosts(passDomains)) {
    if (!joined.empty()) joined += ',';
    joined += host;
  }
  auto values = oneValue("NoProxyFor", joined);
  co_await write(std::move(values));
}

asio::awaitable<std::optional<ProxyInfo>> KdeSystemProxy::currentProxy() {
  if (read("ProxyType") != "1") co_return std::nullopt;
  auto value = read("httpProxy");
  if (!value) co_return std::nullopt;
  co_return parseProxyValue(*value);
}

asio::awaitable<std::optional<nlohmann::json>> KdeSystemProxy::snapshot() {
  nlohmann::json values = nlohmann::json::object();
  for (const std::string& key : keys()) {
    auto value = read(key);
    values[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  }
  co_return savedRecord(backEnd(), std::move(values));
}

asio::awaitable<bool> KdeSystemProxy::putBack(const nlohmann::json& saved) {
  if (saved.value("backEnd", "") != backEnd() || !saved.contains("values") || !saved["values"].is_object()) {
    co_return false;
  }
  const nlohmann::json& values = saved["values"];
  std::vector<std::pair<std::string, std::optional<std::string>>> writes;
  for (const std::string& key : putBackOrder()) {
    auto found = values.find(key);
    if (found == values.end()) continue;
    if (found->is_string()) {
      writes.emplace_back(key, found->get<std::string>());
    } else if (found->is_null()) {
      writes.emplace_back(key, std::nullopt);
    }
  }
  co_await write(std::move(writes));
  co_return true;
}

// ---- the back end of this desktop ----

LinuxSystemProxy::Environment LinuxSystemProxy::Environment::fromProcess() {
  Environment environment;
  if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) environment.currentDesktop = desktop;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && std::filesystem::path(config).is_absolute()) {
    environment.configHome = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    environment.configHome = std::filesystem::path(home) / ".config";
  } else {
    try {
      environment.configHome = FileRead::homeDir().parent_path() / ".config";
    } catch (const std::exception&) {
      // No home folder: kioslaverc is looked for nowhere.
    }
  }
  return environment;
}

LinuxSystemProxy::LinuxSystemProxy(Environment environment, std::shared_ptr<platform::CommandRunner> runner)
    : environment_(std::move(environment)),
      gnome_(std::make_shared<GnomeSystemProxy>(runner)),
      kde_(std::make_shared<KdeSystemProxy>(environment_.configHome / "kioslaverc", runner)) {}

asio::awaitable<SystemProxy*> LinuxSystemProxy::chosen() {
  if (auto known = chosen_.get()) co_return *known;
  SystemProxy* pick = nullptr;
  if (namesKde(environment_.currentDesktop)) {
    pick = kde_.get();
  } else if (co_await gnome_->available()) {
    pick = gnome_.get();
  } else if (!environment_.configHome.empty() && co_await kde_->present()) {
    pick = kde_.get();
  }
  if (pick) {
    logInfo("the system proxy is switched through the {} settings", pick->backEnd());
  } else {
    logInfo("neither GNOME's nor KDE's proxy settings are on this desktop ({}); the system proxy is left alone",
            environment_.currentDesktop.empty() ? "XDG_CURRENT_DESKTOP unset" : environment_.currentDesktop);
  }
  co_return chosen_.set(pick);
}

std::string LinuxSystemProxy::backEnd() const {
  auto known = chosen_.get();
  return known && *known ? (*known)->backEnd() : std::string();
}

asio::awaitable<void> LinuxSystemProxy::applyProxy(std::string host, int port, bool ssl) {
  SystemProxy* backEnd = co_await chosen();
  if (!backEnd) throw SystemProxyUnavailable("neither GNOME's nor KDE's proxy settings are on this desktop");
  co_await backEnd->applyProxy(std::move(host), port, ssl);
}

asio::awaitable<void> LinuxSystemProxy::switchOff() {
  if (SystemProxy* backEnd = co_await chosen()) co_await backEnd->switchOff();
}

asio::awaitable<void> LinuxSystemProxy::writePassDomains(std::string passDomains) {
  if (SystemProxy* backEnd = co_await chosen()) co_await backEnd->writePassDomains(std::move(passDomains));
}

asio::awaitable<std::optional<ProxyInfo>> LinuxSystemProxy::currentProxy() {
  SystemProxy* backEnd = co_await chosen();
  if (!backEnd) co_return std::nullopt;
  co_return co_await backEnd->currentProxy();
}

asio::awaitable<std::optional<nlohmann::json>> LinuxSystemProxy::snapshot() {
  SystemProxy* backEnd = co_await chosen();
  if (!backEnd) throw SystemProxyUnavailable("neither GNOME's nor KDE's proxy settings are on this desktop");
  co_return co_await backEnd->snapshot();
}

asio::awaitable<bool> LinuxSystemProxy::putBack(const nlohmann::json& saved) {
  // To the back end that saved it, whichever this desktop would choose now.
  const std::string name = saved.value("backEnd", "");
  if (name == gnome_->backEnd()) co_return co_await gnome_->putBack(saved);
  if (name == kde_->backEnd()) co_return co_await kde_->putBack(saved);
  co_return false;
}

}  // namespace lumiqo
