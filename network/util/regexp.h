// Regular expressions with ECMAScript syntax and semantics, over UTF-8 text, on PCRE2.
// Used by every pattern of the system: host lists, rule and script patterns, rewrite actions and
// the tools. std::regex is never used.
//
// The pattern is translated into PCRE2 syntax so that it means what it means in JavaScript:
// "^" and "$" only at the ends of the text (at line terminators too with multiLine), "." without
// "\r", "\n", U+2028 and U+2029 (unless dotAll), "\s" with the Unicode spaces, "\uXXXX" and
// "\xHH" escapes, empty classes "[]" and "[^]", back-references to groups that took no part (they
// match the empty text), "\8" and "\9" without such groups as the digits, and legacy octal escapes.
// Each pass of a quantified group starts with the captures inside it unset, so a group reports
// what the last pass captured ("(?:(a)|b)+" on "ab" leaves group 1 unset), and a pass beyond a
// minimum of 0 or 1 that matches nothing fails ("(a*)?" on "b" leaves group 1 unset).
//
// Where the meaning still differs from JavaScript's:
// - A pattern PCRE2 cannot compile (for instance a lookbehind of varying length) is reported as an
//   invalid pattern.
// - Text is UTF-8, so a character outside the BMP is always one character (as with the unicode
//   flag); letter case follows Unicode's simple case folding.
// - A back-reference sees the value an earlier pass of a quantified group gave its group where
//   JavaScript sees the group unset: within the pass before the pass sets it, or after the
//   repetition when the last pass did not set it.
// - A pass that matches nothing ends the repetition when it is a first pass under a minimum of 1
//   ("(?:|a)+" on "aa" matches nothing; JavaScript goes on to "aa"), and is accepted beyond a
//   minimum of 2 or more.
//
// Compiled patterns are immutable and may be shared between threads; every search has its own
// match data. Each search runs with a match limit, a heap limit and a JIT stack of a few MiB, and
// every operation (a test, an exec, a whole matchAll or replace) has one time budget for all the
// searches it makes, so a pattern that runs away over a large text ends with a RegExpError.
#pragma once

#include <functional>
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

  // Gives the text that replaces one match.
  using Replacer = std::function<std::string(const RegExpMatch&)>;

  // Fails with RegExpError naming the pattern and the reason.
  static RegExp compile(std::string_view pattern, Flags flags);
  static RegExp compile(std::string_view pattern) { return compile(pattern, Flags{}); }

  const std::string& source() const;
  const Flags& flags() const;
  // The number of capturing groups.
  std::size_t groupCount() const;

  // Unanchored search. A pattern that exceeds its match budget fails with RegExpError. Bytes that
  // are not valid UTF-8 match no character.
  bool test(std::string_view text) const;
  std::optional<RegExpMatch> exec(std::string_view text, std::size_t start = 0) const;
  // Every match from the start on; after an empty match the search goes on one character later.
  std::vector<RegExpMatch> matchAll(std::string_view text) const;
  // Replaces the first match, or every match when the pattern is global, expanding "$1", "$&",
  // "$$", "$<name>" and the like as JavaScript's String.prototype.replace does.
  std::string replace(std::string_view text, std::string_view replacement) const;
  std::string replaceAll(std::string_view text, std::string_view replacement) const;
  // Replaces every match by what `replacer` gives for it, taken literally.
  std::string replaceAll(std::string_view text, const Replacer& replacer) const;

 private:
  struct Impl;
  explicit RegExp(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace lumiqo
