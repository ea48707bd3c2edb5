// Regular expressions with ECMAScript syntax and semantics, over UTF-8 text, on PCRE2.
// Used by every pattern of the system: host lists, rule and script patterns, rewrite actions and
// the tools. std::regex is never used.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumiqo {

class RegExpError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct RegExpMatch {
  std::size_t index = 0;   // byte offset of the match
  std::size_t length = 0;  // byte length of the match
  // Group 0 is the whole match; a group that took no part is nothing.
  std::vector<std::optional<std::string>> groups;
};

class RegExp {
 public:
  struct Flags {
    bool ignoreCase = false;
    bool multiLine = false;
    bool dotAll = false;
    bool unicode = false;
    bool global = false;
  };

  // Fails with RegExpError naming the pattern and the reason.
  static RegExp compile(std::string_view pattern, Flags flags);
  static RegExp compile(std::string_view pattern) { return compile(pattern, Flags{}); }

  const std::string& source() const;
  const Flags& flags() const;

  // Unanchored search. A pattern that exceeds its match budget fails with RegExpError.
  bool test(std::string_view text) const;
  std::optional<RegExpMatch> exec(std::string_view text, std::size_t start = 0) const;
  std::vector<RegExpMatch> matchAll(std::string_view text) const;
  // Replaces the first match, or every match when the pattern is global, expanding "$1", "$&",
  // "$$" and the like as JavaScript's String.prototype.replace does.
  std::string replace(std::string_view text, std::string_view replacement) const;
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  struct Impl;
  explicit RegExp(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace lumiqo
