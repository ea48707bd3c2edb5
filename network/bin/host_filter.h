// The host white and black lists that decide per host whether the engine intercepts its traffic.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/util/regexp.h"

namespace lumiqo {

// Host patterns (case-sensitive regular expressions found anywhere in the host) and an enabled
// flag. JSON form: {"list": [pattern sources...], "enabled": bool}.
class HostList {
 public:
  std::vector<RegExp> list;
  bool enabled;

  // Reads the JSON form. Absent (nullptr or JSON null): nothing changes. Otherwise "list" must be
  // absent or an array of texts, each a valid pattern, and "enabled" becomes true only for the
  // boolean true. Throws std::invalid_argument or RegExpError, and then changes nothing.
  void load(const nlohmann::ordered_json* map);
  nlohmann::ordered_json toJson() const;

  // True when some pattern is found in the host.
  bool matches(std::string_view host) const;

 protected:
  explicit HostList(bool enabledByDefault) : enabled(enabledByDefault) {}
};

// The whitelist: off by default.
class Whites : public HostList {
 public:
  Whites() : HostList(false) {}
};

// The blacklist: on by default.
class Blacks : public HostList {
 public:
  Blacks() : HostList(true) {}
};

// The two lists of one configuration (keys "whitelist" and "blacklist" of its file).
class HostFilter {
 public:
  Whites whitelist;
  Blacks blacklist;

  // True means "do not intercept this host". An enabled whitelist exempts every host that none of
  // its patterns matches (all hosts when it is empty) and the blacklist is then not consulted;
  // otherwise an enabled blacklist exempts the hosts that one of its patterns matches. An absent
  // host is never exempt.
  bool filter(std::optional<std::string_view> host) const;
};

}  // namespace lumiqo
