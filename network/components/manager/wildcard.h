// Wildcard patterns of the rule stores: every "*" stands for any run of characters and every other
// character keeps its regular-expression meaning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "network/util/regexp.h"

namespace lumiqo {

// The pattern with every "*" turned into ".*".
std::string wildcardToRegExp(std::string_view pattern);

// A regular expression compiled at its first use and again whenever its source changes. A source
// that does not compile is logged once and never matches, so a bad rule never fails traffic.
class LazyPattern {
 public:
  bool test(const std::string& source, std::string_view text) const;

 private:
  mutable std::optional<RegExp> regExp_;
  mutable std::optional<std::string> source_;
};

}  // namespace lumiqo
