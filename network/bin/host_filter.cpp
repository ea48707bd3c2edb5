#include "network/bin/host_filter.h"

#include <stdexcept>

namespace lumiqo {

void HostList::load(const nlohmann::ordered_json* map) {
  if (map == nullptr || map->is_null()) return;
  if (!map->is_object()) throw std::invalid_argument("a host list must be an object");
  std::vector<RegExp> patterns;
  auto it = map->find("list");
  if (it != map->end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("\"list\" of a host list must be an array");
    for (const auto& element : *it) {
      if (!element.is_string()) throw std::invalid_argument("a host pattern must be a text");
      patterns.push_back(RegExp::compile(element.get_ref<const std::string&>()));
    }
  }
  auto e = map->find("enabled");
  list = std::move(patterns);
  enabled = e != map->end() && e->is_boolean() && e->get<bool>();
}

nlohmann::ordered_json HostList::toJson() const {
  nlohmann::ordered_json patterns = nlohmann::ordered_json::array();
  for (const auto& p : list) patterns.push_back(p.source());
  return {{"list", std::move(patterns)}, {"enabled", enabled}};
}

bool HostList::matches(std::string_view host) const {
  for (const auto& p : list) {
    if (p.test(host)) return true;
  }
  return false;
}

bool HostFilter::filter(std::optional<std::string_view> host) const {
  if (!host) return false;
  if (whitelist.enabled) return !whitelist.matches(*host);
  if (blacklist.enabled) return blacklist.matches(*host);
  return false;
}

}  // namespace lumiqo
