#include "network/components/manager/request_block_manager.h"

#include <stdexcept>

#include "network/util/file_util.h"
#include "base/logger.h"
#include "base/strings.h"
#include "platform/paths.h"

namespace lumiqo {

std::string_view name(BlockType type) { return type == BlockType::blockRequest ? "blockRequest" : "blockResponse"; }

std::string_view label(BlockType type) { return type == BlockType::blockRequest ? "屏蔽请求" : "屏蔽响应"; }

BlockType blockTypeNameOf(std::string_view text) {
  for (BlockType t : {BlockType::blockRequest, BlockType::blockResponse}) {
    if (name(t) == text) return t;
  }
  throw std::invalid_argument("No BlockType named " + std::string(text));
}

bool RequestBlockItem::match(std::string_view domainPath, BlockType wanted) const {
  if (!enabled || type != wanted) return false;
  return pattern_.test("^" + wildcardToRegExp(url), domainPath);
}

RequestBlockItem RequestBlockItem::fromJson(const Json& map) {
  if (!map.is_object()) throw std::invalid_argument("a block rule must be an object");
  auto enabled = map.find("enabled");
  if (enabled == map.end() || !enabled->is_boolean()) throw std::invalid_argument("\"enabled\" must be a boolean");
  auto url = map.find("url");
  if (url == map.end() || !url->is_string()) throw std::invalid_argument("\"url\" must be a text");
  auto type = map.find("type");
  if (type == map.end() || !type->is_string()) throw std::invalid_argument("\"type\" must be a text");
  return RequestBlockItem(enabled->get<bool>(), url->get<std::string>(), blockTypeNameOf(type->get<std::string>()));
}

Json RequestBlockItem::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["url"] = url;
  j["type"] = std::string(name(type));
  return j;
}

std::string RequestBlockItem::toString() const { return toJson().dump(); }

RequestBlockManager::RequestBlockManager(std::filesystem::path file) : file_(std::move(file)) {}

RequestBlockManager& RequestBlockManager::instanceIn(std::unique_ptr<RequestBlockManager>& slot,
                                                     const std::filesystem::path& folder) {
  if (slot) return *slot;
  // The file is located first: when that fails no store is kept and the next call tries again.
  auto file = configFile(folder);
  slot = std::make_unique<RequestBlockManager>(std::move(file));
  slot->load();
  return *slot;
}

std::filesystem::path RequestBlockManager::configFile(const std::filesystem::path& folder) {
  auto file = folder / "request_block.json";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) files::writeAtomic(file, "");
  return file;
}

void RequestBlockManager::load() {
  auto text = files::readText(file_);
  if (!text) throw std::runtime_error("cannot read " + file_.string());
  if (trimView(*text).empty()) return;
  Json json;
  try {
    json = Json::parse(*text);
  } catch (const Json::parse_error& e) {
    throw std::runtime_error(file_.string() + " is not JSON: " + e.what());
  }
  if (!json.is_object()) throw std::invalid_argument(file_.string() + " must hold a JSON object");
  auto rules = json.find("list");
  if (rules != json.end() && !rules->is_null() && !rules->is_array()) {
    throw std::invalid_argument(file_.string() + ": \"list\" must be an array");
  }
  std::vector<RequestBlockItem> loaded;
  if (rules != json.end() && rules->is_array()) {
    std::size_t index = 0;
    for (const auto& entry : *rules) {
      try {
        loaded.push_back(RequestBlockItem::fromJson(entry));
      } catch (const std::exception& e) {
        logWarn("{}: rule {} skipped: {}", file_.string(), index, e.what());
      }
      ++index;
    }
  }
  auto flag = json.find("enabled");
  enabled = flag != json.end() && flag->is_boolean() && flag->get<bool>();
  list = std::move(loaded);
}

bool RequestBlockManager::enableBlockRequest(std::string_view domainPath) const {
  if (!enabled) return false;
  for (const auto& rule : list) {
    if (rule.match(domainPath, BlockType::blockRequest)) return true;
  }
  return false;
}

bool RequestBlockManager::enableBlockResponse(std::string_view domainPath) const {
  if (!enabled) return false;
  for (const auto& rule : list) {
    if (rule.match(domainPath, BlockType::blockResponse)) return true;
  }
  return false;
}

}  // namespace lumiqo
