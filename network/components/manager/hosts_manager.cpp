#include "network/components/manager/hosts_manager.h"

#include <stdexcept>

#include "network/components/manager/wildcard.h"
#include "network/util/file_util.h"
#include "base/logger.h"
#include "base/strings.h"
#include "platform/paths.h"

namespace lumiqo {

namespace {

std::optional<std::string> optionalText(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

Json textOrNull(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

bool HostsItem::match(std::string_view target) const { return pattern_.test(wildcardToRegExp(host), target); }

HostsItem HostsItem::fromJson(const Json& map) {
  if (!map.is_object()) throw std::invalid_argument("a hosts entry must be an object");
  HostsItem item;
  auto host = map.find("host");
  if (host == map.end() || !host->is_string()) throw std::invalid_argument("\"host\" must be a text");
  auto enabled = map.find("enabled");
  if (enabled == map.end() || !enabled->is_boolean()) throw std::invalid_argument("\"enabled\" must be a boolean");
  item.host = host->get<std::string>();
  item.enabled = enabled->get<bool>();
  item.id = optionalText(map, "id").value_or("");
  if (item.id.empty()) item.id = generateId();
  item.parent = optionalText(map, "parent");
  auto folder = map.find("isFolder");
  item.isFolder = folder != map.end() && folder->is_boolean() && folder->get<bool>();
  item.toAddress = optionalText(map, "toAddress");
  return item;
}

Json HostsItem::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["parent"] = textOrNull(parent);
  j["enabled"] = enabled;
  j["isFolder"] = isFolder;
  j["host"] = host;
  j["toAddress"] = textOrNull(toAddress);
  return j;
}

std::string HostsItem::generateId() {
  auto millis = toEpochMillis(std::chrono::system_clock::now());
  return toBase36(static_cast<std::uint64_t>(millis)) + RandomUtil::randomString(4);
}

HostsManager::HostsManager(std::filesystem::path folder) : folder_(std::move(folder)) {}

HostsManager& HostsManager::instanceIn(std::unique_ptr<HostsManager>& slot, const std::filesystem::path& folder) {
  // The store becomes the instance before its file is read: a failed load fails only its caller.
  if (slot) return *slot;
  slot = std::make_unique<HostsManager>(folder);
  slot->load();
  return *slot;
}

const std::filesystem::path& HostsManager::configFile() {
  if (!configFile_) {
    auto file = folder_ / "hosts.json";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) files::writeAtomic(file, "");
    configFile_ = file;
  }
  return *configFile_;
}

void HostsManager::load() {
  const auto& file = configFile();
  auto text = files::readText(file);
  if (!text) throw std::runtime_error("cannot read " + file.string());
  if (trimView(*text).empty()) return;
  Json json;
  try {
    json = Json::parse(*text);
  } catch (const Json::parse_error& e) {
    throw std::runtime_error(file.string() + " is not JSON: " + e.what());
  }
  if (!json.is_object()) throw std::invalid_argument(file.string() + " must hold a JSON object");
  auto items = json.find("list");
  if (items != json.end() && !items->is_null() && !items->is_array()) {
    throw std::invalid_argument(file.string() + ": \"list\" must be an array");
  }
  // Everything is parsed before the store changes, so a lookup sees all entries or none.
  std::vector<HostsItem> top;
  std::map<std::string, std::vector<HostsItem>> byFolder;
  if (items != json.end() && items->is_array()) {
    std::size_t index = 0;
    for (const auto& entry : *items) {
      try {
        HostsItem item = HostsItem::fromJson(entry);
        if (item.parent) {
          byFolder[*item.parent].push_back(std::move(item));
        } else {
          if (item.isFolder) byFolder.try_emplace(item.id);
          top.push_back(std::move(item));
        }
      } catch (const std::exception& e) {
        logWarn("{}: entry {} skipped: {}", file.string(), index, e.what());
      }
      ++index;
    }
  }
  auto flag = json.find("enabled");
  enabled = flag != json.end() && flag->is_boolean() && flag->get<bool>();
  list = std::move(top);
  folders = std::move(byFolder);
}

const HostsItem* HostsManager::getHosts(std::string_view host) const {
  if (!enabled) return nullptr;
  for (const auto& entry : list) {
    if (!entry.enabled) continue;
    if (!entry.isFolder) {
      if (entry.match(host)) return &entry;
      continue;
    }
    auto it = folders.find(entry.id);
    if (it == folders.end()) continue;
    for (const auto& item : it->second) {
      if (item.enabled && item.match(host)) return &item;
    }
  }
  return nullptr;
}

}  // namespace lumiqo
