#include "network/components/manager/wildcard.h"

#include "base/logger.h"

namespace lumiqo {

std::string wildcardToRegExp(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  for (char c : pattern) {
    if (c == '*')
      out += ".*";
    else
      out.push_back(c);
  }
  return out;
}

bool LazyPattern::test(const std::string& source, std::string_view text) const {
  if (source_ != source) {
    source_ = source;
    regExp_.reset();
    try {
      regExp_ = RegExp::compile(source);
    } catch (const RegExpError& e) {
      logWarn("rule pattern never matches: {}", e.what());
    }
  }
  if (!regExp_) return false;
  try {
    return regExp_->test(text);
  } catch (const RegExpError& e) {
    logWarn("{}", e.what());
    return false;
  }
}

}  // namespace lumiqo
