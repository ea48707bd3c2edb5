#include "network/bin/configuration.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "network/bin/json_fields.h"
#include "network/util/file_util.h"
#include "network/util/write_failures.h"
#include "base/logger.h"
#include "platform/paths.h"

namespace lumiqo {

namespace fs = std::filesystem;

using namespace json_fields;

// ---- Configuration ----

void Configuration::setEnableCA(bool value) {
  if (value == enableCA_) return;
  enableCA_ = value;
  flushConfig();
}

fs::path Configuration::configFile() { return FileRead::homeDir() / "localServerConfig"; }

std::unique_ptr<Configuration> Configuration::load(fs::path file) {
  auto config = std::make_unique<Configuration>(file);
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return config;
  std::shared_ptr<const Json> stored;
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
    stored = std::make_shared<const Json>(map);
    config->fromJson(map);
  } catch (const std::exception& e) {
    logWarn("{} could not be loaded ({}); the defaults are used and the old file is kept as {}.bak", file.string(),
            e.what(), file.filename().string());
    config = std::make_unique<Configuration>(file);
    config->backupBeforeSave_ = true;
  }
  // Keys of a newer version are written back as they were read, whatever this version took.
  config->stored_ = std::move(stored);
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
    files::writeAtomic(file_, storedForm().dump());
    write_failures::succeeded(write_failures::Cause::proxySettings);
  } catch (const std::exception& e) {
    logWarn("the proxy configuration could not be saved to {}: {}", file_.string(), e.what());
    write_failures::failed(write_failures::Cause::proxySettings, file_, e);
  }
}

Json Configuration::storedForm() const {
  Json json = toJson();
  // "enableDesktop" is the older name of "enableSystemProxy", which is written instead.
  if (stored_) keepUnknownKeys(json, *stored_, {"enableDesktop"});
  return json;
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
          {"lanConfigAccess", lanConfigAccess},
          {"allowPublicClients", allowPublicClients},
          {"requestHeadTimeout", requestHeadTimeout},
          {"idleClientTimeout", idleClientTimeout},
          {"originResponseTimeout", originResponseTimeout},
          {"idleUpstreamTimeout", idleUpstreamTimeout},
          {"whitelist", hostFilter.whitelist.toJson()},
          {"blacklist", hostFilter.blacklist.toJson()},
          {"scriptMemoryLimit", scriptMemoryLimit}};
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
  next.lanConfigAccess = flag(map, "lanConfigAccess").value_or(false);
  next.allowPublicClients = flag(map, "allowPublicClients").value_or(false);
  next.requestHeadTimeout = static_cast<int>(integer(map, "requestHeadTimeout", 1, 86400).value_or(30));
  next.idleClientTimeout = static_cast<int>(integer(map, "idleClientTimeout", 1, 86400).value_or(120));
  next.originResponseTimeout = static_cast<int>(integer(map, "originResponseTimeout", 1, 86400).value_or(120));
  next.idleUpstreamTimeout = static_cast<int>(integer(map, "idleUpstreamTimeout", 1, 86400).value_or(10));
  if (const Json* proxy = present(map, "externalProxy")) next.externalProxy = ProxyInfo::fromJson(*proxy);
  next.appWhitelist = texts(map, "appWhitelist").value_or(std::vector<std::string>{});
  next.appWhitelistEnabled = flag(map, "appWhitelistEnabled").value_or(true);
  next.appBlacklist = texts(map, "appBlacklist");
  next.scriptMemoryLimit =
      static_cast<int>(integer(map, "scriptMemoryLimit", 16, 4095).value_or(kDefaultScriptMemoryLimit));
  next.hostFilter = hostFilter;
  next.hostFilter.whitelist.load(present(map, "whitelist"));
  next.hostFilter.blacklist.load(present(map, "blacklist"));

  next.backupBeforeSave_ = backupBeforeSave_;
  next.stored_ = std::move(stored_);
  *this = std::move(next);
}

}  // namespace lumiqo
