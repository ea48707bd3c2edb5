#include "network/components/manager/request_rewrite_manager.h"

#include <set>

#include <algorithm>
#include <stdexcept>

#include "network/bin/json_fields.h"
#include "network/util/file_util.h"
#include "network/util/home_folders.h"
#include "network/util/write_failures.h"
#include "base/logger.h"
#include "base/strings.h"
#include "platform/paths.h"

namespace lumiqo {

namespace fs = std::filesystem;

namespace {

std::string dumpCompact(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json itemsToJson(const RewriteItems& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item.toJson());
  return out;
}

std::optional<std::string> nonEmptyText(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

RequestRewriteManager::RequestRewriteManager(fs::path settingsFolder) : folder_(std::move(settingsFolder)) {}

RequestRewriteManager& RequestRewriteManager::instanceIn(std::unique_ptr<RequestRewriteManager>& slot,
                                                         const fs::path& folder) {
  if (slot) return *slot;
  auto store = std::make_unique<RequestRewriteManager>(folder);
  auto map = store->readRuleFile();  // a file that is not an object keeps no store
  slot = std::move(store);
  slot->reload(map);
  return *slot;
}

std::unique_ptr<RequestRewriteManager> RequestRewriteManager::clone() const {
  auto out = std::make_unique<RequestRewriteManager>(folder_);
  out->enabled = enabled;
  out->fileLoadedWhole_ = fileLoadedWhole_;
  out->stored_ = stored_;
  out->rules.reserve(rules.size());
  for (const auto& rule : rules) {
    auto copy = std::make_shared<RequestRewriteRule>(*rule);
    if (auto it = itemsCache_.find(rule); it != itemsCache_.end()) out->itemsCache_[copy] = it->second;
    out->rules.push_back(std::move(copy));
  }
  return out;
}

std::optional<Json> RequestRewriteManager::readRuleFile() {
  auto file = ruleFile();
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  auto text = files::readText(file);
  try {
    if (!text) throw std::runtime_error("cannot read " + file.string());
    if (trimView(*text).empty()) return std::nullopt;
    Json json;
    try {
      json = Json::parse(*text);
    } catch (const Json::parse_error& e) {
      throw std::runtime_error(file.string() + " is not JSON: " + e.what());
    }
    if (!json.is_object()) throw std::invalid_argument(file.string() + " must hold a JSON object");
    return json;
  } catch (const std::exception& e) {
    fileLoadedWhole_ = false;
    logWarn("rewrite rules not loaded: {}", e.what());
    throw;
  }
}

void RequestRewriteManager::reload(const std::optional<Json>& map) {
  itemsCache_.clear();
  if (!map) return;
  stored_ = *map;
  auto flag = map->find("enabled");
  enabled = flag != map->end() && flag->is_boolean() && flag->get<bool>();
  auto list = map->find("rules");
  if (list != map->end() && !list->is_array()) {
    fileLoadedWhole_ = false;
    throw std::invalid_argument(ruleFile().string() + ": \"rules\" must be an array");
  }
  rules.clear();
  fileLoadedWhole_ = true;
  ruleFileRead_ = true;
  if (list == map->end()) return;
  bool converted = false;
  std::size_t index = 0;
  for (const auto& entry : *list) {
    try {
      converted = loadEntry(entry) || converted;
    } catch (const std::exception& e) {
      logWarn("{}: rule {} kept as read, it does not load: {}", ruleFile().string(), index, e.what());
      rules.push_back(RequestRewriteRule::unreadable(entry));
    }
    ++index;
  }
  if (converted) {
    try {
      flushRequestRewriteConfig();
    } catch (const std::exception&) {
      // logged by the flush; the converted rules stay in memory
    }
  }
}

bool RequestRewriteManager::loadEntry(const Json& entry) {
  // Entries of older versions carry their actions inline; they become rules with items files.
  std::vector<std::pair<std::shared_ptr<RequestRewriteRule>, RewriteItems>> made;
  if (entry.is_object()) {
    Json current = entry;
    auto requestBody = nonEmptyText(entry, "requestBody");
    auto queryParam = nonEmptyText(entry, "queryParam");
    if (requestBody || queryParam) {
      current["type"] = "requestReplace";
      RewriteItems items;
      if (requestBody) {
        RewriteItem body(RewriteType::replaceRequestBody, true);
        body.setBody(*requestBody);
        items.push_back(std::move(body));
      }
      if (queryParam) {
        RewriteItem line(RewriteType::replaceRequestLine, true);
        line.setQueryParam(*queryParam);
        items.push_back(std::move(line));
      }
      made.emplace_back(RequestRewriteRule::fromJson(current), std::move(items));
    }
    if (auto responseBody = nonEmptyText(entry, "responseBody")) {
      current["type"] = "responseReplace";
      RewriteItem body(RewriteType::replaceResponseBody, true);
      body.setBody(*responseBody);
      made.emplace_back(RequestRewriteRule::fromJson(current), RewriteItems{std::move(body)});
    } else if (auto redirectUrl = nonEmptyText(entry, "redirectUrl")) {
      RewriteItem redirect(RewriteType::redirect, true);
      redirect.setRedirectUrl(*redirectUrl);
      made.emplace_back(RequestRewriteRule::fromJson(current), RewriteItems{std::move(redirect)});
    }
  }
  if (made.empty()) {
    rules.push_back(RequestRewriteRule::fromJson(entry));
    return false;
  }
  // All items files of the entry are written before any of its rules joins the list.
  std::vector<fs::path> written;
  try {
    for (auto& [rule, items] : made) {
      rule->rewritePath = newRewritePath();
      auto file = resolveRewritePath(*rule);
      writeItems(*file, items);
      written.push_back(*file);
    }
  } catch (...) {
    for (const auto& file : written) {
      std::error_code ec;
      fs::remove(file, ec);
    }
    throw;
  }
  for (auto& [rule, items] : made) {
    itemsCache_[rule] = std::make_shared<const RewriteItems>(std::move(items));
    rules.push_back(rule);
  }
  return true;
}

void RequestRewriteManager::reloadRequestRewrite() { reload(readRuleFile()); }

bool RequestRewriteManager::isStoredRewritePath(std::string_view path) {
  constexpr std::string_view folder = "rewrite";
  constexpr std::string_view suffix = ".json";
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() != 1 + folder.size() + 1 + 16 + suffix.size()) return false;
  if (!isSeparator(path[0]) || path.substr(1, folder.size()) != folder || !isSeparator(path[1 + folder.size()])) {
    return false;
  }
  std::string_view random = path.substr(2 + folder.size(), 16);
  for (char c : random) {
    if (!isAlnum(c)) return false;
  }
  return path.substr(path.size() - suffix.size()) == suffix;
}

std::optional<fs::path> RequestRewriteManager::resolveRewritePath(const RequestRewriteRule& rule) const {
  if (!rule.rewritePath) return std::nullopt;
  std::optional<fs::path> file;
  if (isStoredRewritePath(*rule.rewritePath)) file = files::resolveInside(folder_, *rule.rewritePath);
  if (!file && !rule.rewritePathWarned) {
    rule.rewritePathWarned = true;
    logWarn("rewrite rule \"{}\": items path \"{}\" is not one this store makes; it is not used", rule.url,
            *rule.rewritePath);
  }
  return file;
}

std::string RequestRewriteManager::newRewritePath() const {
  for (;;) {
    std::string path = std::string(1, separator) + "rewrite" + separator + RandomUtil::randomString(16) + ".json";
    std::error_code ec;
    if (!fs::exists(*files::resolveInside(folder_, path), ec)) return path;
  }
}

void RequestRewriteManager::writeItems(const fs::path& file, const RewriteItems& items) const {
  try {
    files::writeAtomic(file, dumpCompact(itemsToJson(items)));
  } catch (const std::exception& e) {
    logError("cannot write rewrite items {}: {}", file.string(), e.what());
    write_failures::failed(write_failures::Cause::rules, file, e);
    throw;
  }
}

void RequestRewriteManager::checkItems(const RewriteItems& items) {
  for (const auto& item : items) {
    if (item.isUnreadable()) continue;  // disabled, written back as it was read
    if (auto problem = item.headerFieldProblem()) throw std::invalid_argument(*problem);
  }
}

void RequestRewriteManager::addRule(std::shared_ptr<RequestRewriteRule> rule, RewriteItems items) {
  checkItems(items);
  std::string path = newRewritePath();
  writeItems(*files::resolveInside(folder_, path), items);
  rule->rewritePath = std::move(path);
  rule->rewritePathWarned = false;
  itemsCache_[rule] = std::make_shared<const RewriteItems>(std::move(items));
  rules.push_back(std::move(rule));
}

void RequestRewriteManager::updateRule(std::size_t index, std::shared_ptr<RequestRewriteRule> rule,
                                       std::optional<RewriteItems> items) {
  if (index >= rules.size()) {
    throw std::out_of_range("rule index " + std::to_string(index) + " outside 0.." + std::to_string(rules.size()));
  }
  if (items) checkItems(*items);
  itemsCache_.erase(rules[index]);
  rule->updatePathReg();
  rules[index] = rule;
  if (!items) return;
  auto file = resolveRewritePath(*rule);
  if (!file) {
    rule->rewritePath = newRewritePath();
    rule->rewritePathWarned = false;
    file = resolveRewritePath(*rule);
  }
  writeItems(*file, *items);
  itemsCache_[rule] = std::make_shared<const RewriteItems>(std::move(*items));
}

void RequestRewriteManager::removeIndex(const std::vector<std::size_t>& indexes) {
  for (std::size_t index : indexes) {
    if (index >= rules.size()) {
      throw std::out_of_range("rule index " + std::to_string(index) + " outside 0.." + std::to_string(rules.size()));
    }
    auto rule = rules[index];
    rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(index));
    itemsCache_.erase(rule);
    if (auto file = resolveRewritePath(*rule)) {
      std::error_code ec;
      fs::remove(*file, ec);
    }
    rule->rewritePath.reset();
  }
}

std::shared_ptr<const RewriteItems> RequestRewriteManager::getRewriteItems(
    const std::shared_ptr<RequestRewriteRule>& rule) {
  if (auto it = itemsCache_.find(rule); it != itemsCache_.end()) return it->second;
  auto file = resolveRewritePath(*rule);
  if (!file) return nullptr;
  // A file that cannot be read or decoded gives no items and is read again next time.
  auto text = files::readText(*file);
  if (!text) {
    logWarn("cannot read rewrite items {}", file->string());
    return std::make_shared<const RewriteItems>();
  }
  Json json;
  try {
    json = Json::parse(*text);
  } catch (const std::exception& e) {
    logWarn("rewrite items {} not loaded: {}", file->string(), e.what());
    return std::make_shared<const RewriteItems>();
  }
  if (!json.is_null() && !json.is_array()) {
    logWarn("rewrite items {} not loaded: not a list", file->string());
    return std::make_shared<const RewriteItems>();
  }
  auto items = std::make_shared<RewriteItems>();
  if (json.is_array()) {
    for (const auto& element : json) {
      try {
        items->push_back(RewriteItem::fromJson(element));
      } catch (const std::exception& e) {
        logWarn("rewrite items {}: an item kept as read, it does not load: {}", file->string(), e.what());
        items->push_back(RewriteItem::unreadable(element));
      }
    }
  }
  std::shared_ptr<const RewriteItems> result = std::move(items);
  itemsCache_[rule] = result;
  return result;
}

void RequestRewriteManager::setRewriteItems(const std::shared_ptr<RequestRewriteRule>& rule, RewriteItems items) {
  checkItems(items);
  itemsCache_[rule] = std::make_shared<const RewriteItems>(std::move(items));
}

std::shared_ptr<RequestRewriteRule> RequestRewriteManager::getRewriteRule(std::string_view url,
                                                                          std::initializer_list<RuleType> types) const {
  if (!enabled) return nullptr;
  for (const auto& rule : rules) {
    if (std::find(types.begin(), types.end(), rule->type) == types.end()) continue;
    if (rule->match(url)) return rule;
  }
  return nullptr;
}

std::shared_ptr<RequestRewriteRule> RequestRewriteManager::getRequestRewriteRule(const HttpRequest& request,
                                                                                 RuleType type) const {
  std::string domainPath = request.domainPath();
  for (const auto& rule : rules) {
    if (rule->type == type && rule->match(domainPath)) return rule;
  }
  return std::make_shared<RequestRewriteRule>(type, domainPath);
}

std::size_t RequestRewriteManager::removeUnnamedItemFiles() {
  // Without a rule file that loaded whole, a file may belong to a rule that is not known here.
  if (!fileLoadedWhole_ || !ruleFileRead_) return 0;
  std::set<fs::path> named;
  for (const auto& rule : rules) {
    if (auto file = resolveRewritePath(*rule)) named.insert(file->lexically_normal());
  }
  fs::path folder = folder_ / "rewrite";
  return home_folders::removeUnnamed(
      folder,
      [](std::string_view name) {
        // The names this store makes: 16 letters or digits and ".json".
        return isStoredRewritePath(std::string(1, separator) + "rewrite" + separator + std::string(name));
      },
      [&named](const fs::path& file) { return named.count(file.lexically_normal()) > 0; });
}

void RequestRewriteManager::flushRequestRewriteConfig() {
  auto file = ruleFile();
  try {
    if (!fileLoadedWhole_) files::backupOnce(file);
    Json out = toJson();
    json_fields::keepUnknownKeys(out, stored_);
    files::writeAtomic(file, dumpCompact(out));
    fileLoadedWhole_ = true;
    write_failures::succeeded(write_failures::Cause::rules);
  } catch (const std::exception& e) {
    logError("cannot write rewrite rules {}: {}", file.string(), e.what());
    write_failures::failed(write_failures::Cause::rules, file, e);
    throw;
  }
}

Json RequestRewriteManager::toJson() const {
  Json out = Json::object();
  out["enabled"] = enabled;
  Json list = Json::array();
  for (const auto& rule : rules) list.push_back(rule->toJson());
  out["rules"] = std::move(list);
  return out;
}

Json RequestRewriteManager::toFullJson() {
  Json out = Json::object();
  out["enabled"] = enabled;
  Json list = Json::array();
  for (const auto& rule : rules) {
    Json j = rule->toJson();
    if (j.is_object() && !rule->isUnreadable()) {
      auto items = getRewriteItems(rule);
      j["items"] = items ? itemsToJson(*items) : Json(nullptr);
    }
    list.push_back(std::move(j));
  }
  out["rules"] = std::move(list);
  return out;
}

}  // namespace lumiqo
