#include "network/bin/configuration.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "network/components/host_filter.h"
#include "network/util/file_util.h"
#include "base/logger.h"
#include "platform/paths.h"
#include "platform/secret.h"

namespace lumiqo {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw std::invalid_argument(std::string("\"") + key + "\" must be " + expected);
}

// The value under `key`; nullptr when it is absent or null.
const Json* present(const Json& map, const char* key) {
  auto it = map.find(key);
  return (it == map.end() || it->is_null()) ? nullptr : &*it;
}

std::optional<bool> flag(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) wrongType(key, "true or false");
  return v->get<bool>();
}

std::optional<std::int64_t> integer(const Json& map, const char* key, std::int64_t min, std::int64_t max) {
  const Json* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number_integer()) wrongType(key, "an integer");
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) wrongType(key, "in range");
  auto n = v->get<std::int64_t>();
  if (n < min || n > max) wrongType(key, "in range");
  return n;
}

std::optional<std::string> text(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) wrongType(key, "a text");
  return v->get<std::string>();
}

std::optional<std::vector<std::string>> texts(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_array()) wrongType(key, "an array of texts");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) wrongType(key, "an array of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

Json optionalText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

fs::path& assetRoot() {
  static fs::path root = platform::executableDir();
  return root;
}
}  // namespace

// ---- ProxyInfo ----

Json ProxyInfo::toJson() const {
  Json storedPassword = nullptr;
  if (password) {
    try {
      storedPassword = platform::secretProtector().protect(*password);
    } catch (const std::exception& e) {
      logWarn("the upstream proxy's password could not be protected ({}); it is not stored", e.what());
      if (unreadablePassword) storedPassword = *unreadablePassword;
    }
  } else if (unreadablePassword) {
    storedPassword = *unreadablePassword;
  }
  return {{"enabled", enabled},
          {"capturePacket", capturePacket},
          {"host", host},
          {"port", port ? Json(*port) : Json(nullptr)},
          {"username", optionalText(username)},
          {"password", std::move(storedPassword)}};
}

ProxyInfo ProxyInfo::fromJson(const Json& map) {
  if (!map.is_object()) wrongType("externalProxy", "an object");
  ProxyInfo info;
  auto enabledIt = map.find("enabled");
  info.enabled = enabledIt != map.end() && enabledIt->is_boolean() && enabledIt->get<bool>();
  info.capturePacket = flag(map, "capturePacket").value_or(true);
  auto host = text(map, "host");
  if (!host) throw std::invalid_argument("\"host\" of the upstream proxy is missing");
  info.host = std::move(*host);
  if (auto port = integer(map, "port", 0, 65535)) info.port = static_cast<int>(*port);
  info.username = text(map, "username");
  if (auto stored = text(map, "password")) {
    if (platform::isProtectedSecret(*stored)) {
      if (auto plain = platform::secretProtector().unprotect(*stored)) {
        info.password = std::move(*plain);
      } else {
        info.unreadablePassword = std::move(*stored);
        logWarn("the upstream proxy's stored password cannot be unprotected for this account; it is kept but not used");
      }
    } else {
      // Clear text from an older file; the next save writes it protected.
      info.password = std::move(*stored);
    }
  }
  return info;
}

std::string ProxyInfo::toString() const {
  std::ostringstream out;
  out << "ProxyInfo{enabled: " << (enabled ? "true" : "false") << ", capturePacket: " << (capturePacket ? "true" : "false")
      << ", host: " << host << ", port: " << (port ? std::to_string(*port) : "null")
      << ", username: " << (username ? *username : "null") << "}";
  return out.str();
}

// ---- Configuration ----

void Configuration::setEnableCA(bool value) {
  if (value == enableCA_) return;
  enableCA_ = value;
  flushConfig();
}

Configuration& Configuration::instance() {
  static std::unique_ptr<Configuration> config;
  if (!config) {
    try {
      config = load(configFile());
    } catch (const std::exception& e) {
      logWarn("the proxy configuration uses its defaults: {}", e.what());
      config = std::make_unique<Configuration>();
    }
  }
  return *config;
}

fs::path Configuration::configFile() { return FileRead::homeDir() / "localServerConfig"; }

std::unique_ptr<Configuration> Configuration::load(fs::path file) {
  auto config = std::make_unique<Configuration>(file);
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return config;
  try {
    auto content = files::readText(file);
    if (!content) throw std::runtime_error("the file cannot be read");
    Json map;
    try {
      map = Json::parse(*content);
    } catch (const Json::parse_error& e) {
      // The parser's message quotes the text it read, which may hold a password: give the place only.
      throw std::runtime_error("invalid JSON at byte " + std::to_string(e.byte));
    }
    if (!map.is_object()) throw std::invalid_argument("the file is not a JSON object");
    config->fromJson(map);
  } catch (const std::exception& e) {
    logWarn("{} could not be loaded ({}); the defaults are used and the old file is kept as {}.bak", file.string(),
            e.what(), file.filename().string());
    config = std::make_unique<Configuration>(file);
    config->backupBeforeSave_ = true;
  }
  return config;
}

void Configuration::flushConfig() {
  if (file_.empty()) {
    logWarn("the proxy configuration cannot be saved: the settings folder is unknown");
    return;
  }
  try {
    if (backupBeforeSave_) {
      files::backupOnce(file_);
      backupBeforeSave_ = false;
    }
    files::writeAtomic(file_, toJson().dump());
  } catch (const std::exception& e) {
    logWarn("the proxy configuration could not be saved to {}: {}", file_.string(), e.what());
  }
}

Json Configuration::toJson() const {
  Json appBlack = nullptr;
  if (appBlacklist) appBlack = *appBlacklist;
  return {{"port", port},
          {"enableSsl", enableSsl},
          {"enableCA", enableCA_},
          {"startup", startup},
          {"enableSystemProxy", enableSystemProxy},
          {"proxyPassDomains", proxyPassDomains},
          {"externalProxy", externalProxy ? externalProxy->toJson() : Json(nullptr)},
          {"appWhitelist", appWhitelist},
          {"appWhitelistEnabled", appWhitelistEnabled},
          {"appBlacklist", std::move(appBlack)},
          {"historyCacheTime", historyCacheTime},
          {"whitelist", HostFilter::whitelist().toJson()},
          {"blacklist", HostFilter::blacklist().toJson()}};
}

void Configuration::fromJson(const Json& map) {
  if (!map.is_object()) throw std::invalid_argument("the configuration must be a JSON object");
  // Everything is read into temporaries first, so a bad value leaves no half-taken state.
  Configuration next(file_);
  next.enableCA_ = flag(map, "enableCA").value_or(false);
  next.enableSsl = flag(map, "enableSsl").value_or(true);
  next.startup = flag(map, "startup").value_or(false);
  next.port = static_cast<int>(integer(map, "port", 0, 65535).value_or(9099));
  next.historyCacheTime = integer(map, "historyCacheTime", INT64_MIN, INT64_MAX).value_or(0);
  auto systemProxy = flag(map, "enableSystemProxy");
  if (!systemProxy) systemProxy = flag(map, "enableDesktop");
  next.enableSystemProxy = systemProxy.value_or(true);
  next.proxyPassDomains = text(map, "proxyPassDomains").value_or(kDefaultPassDomains);
  if (const Json* proxy = present(map, "externalProxy")) next.externalProxy = ProxyInfo::fromJson(*proxy);
  next.appWhitelist = texts(map, "appWhitelist").value_or(std::vector<std::string>{});
  next.appWhitelistEnabled = flag(map, "appWhitelistEnabled").value_or(true);
  next.appBlacklist = texts(map, "appBlacklist");
  Whites white = HostFilter::whitelist();
  white.load(present(map, "whitelist"));
  Blacks black = HostFilter::blacklist();
  black.load(present(map, "blacklist"));

  next.backupBeforeSave_ = backupBeforeSave_;
  *this = std::move(next);
  HostFilter::whitelist() = std::move(white);
  HostFilter::blacklist() = std::move(black);
}

// ---- FileRead ----

fs::path FileRead::homeDir() {
  static const fs::path dir = platform::userHome().empty() ? fs::path() : platform::settingsDir();
  if (dir.empty()) throw std::runtime_error("neither HOME nor USERPROFILE is set");
  return dir;
}

std::optional<Bytes> FileRead::read(std::string_view key) {
  auto path = files::resolveInside(assetRoot(), key);
  if (!path) return std::nullopt;
  return readFile(*path);
}

void FileRead::setAssetRoot(fs::path root) { assetRoot() = std::move(root); }

std::optional<Bytes> FileRead::readFile(const fs::path& path) {
  auto content = files::readText(path);
  if (!content) return std::nullopt;
  return Bytes(content->begin(), content->end());
}

}  // namespace lumiqo
