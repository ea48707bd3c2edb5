#define PCRE2_CODE_UNIT_WIDTH 8
#include "network/util/regexp.h"

#include "base/bytes.h"

#include <pcre2.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace lumiqo {

namespace {

// Limits of one search and of one operation. The JIT stack bounds deep backtracking, the match
// and heap limits bound the interpreter (used when JIT is not available) and long searches, and
// the time budget bounds an operation that makes many searches (a replace-all).
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 4 * 1024 * 1024;
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr auto kOperationBudget = std::chrono::seconds(2);

constexpr char32_t kMaxCodePoint = 0x10FFFF;

struct Range {
  char32_t lo;
  char32_t hi;
};

// The sets of the class escapes, as JavaScript defines them: "\s" holds the white space and line
// terminators, "\d" and "\w" are ASCII. They are written out as ranges rather than left to PCRE2,
// whose "\s" is ASCII-only and whose JIT mishandles "\W" and "\D" on non-ASCII text together with
// PCRE2_MATCH_INVALID_UTF.
constexpr Range kSpaces[] = {{0x09, 0x0D}, {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                             {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                             {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
constexpr Range kDigits[] = {{'0', '9'}};
constexpr Range kWordChars[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
// Without case, U+017F and U+212A are the same as "s" and "k", so "\W" leaves them out.
constexpr Range kWordCharsCaseless[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}, {0x17F, 0x17F}, {0x212A, 0x212A}};

bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isSyntaxChar(char c) {
  switch (c) {
    case '^': case '$': case '\\': case '.': case '*': case '+': case '?':
    case '(': case ')': case '[': case ']': case '{': case '}': case '|': case '/':
      return true;
    default:
      return false;
  }
}

std::string hexEscape(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
  return buf;
}

// A range written for a PCRE2 class; surrogates cannot occur in UTF-8 text and PCRE2 refuses
// them, so they are cut out.
void appendClassRange(std::string& out, char32_t lo, char32_t hi) {
  auto emit = [&](char32_t a, char32_t b) {
    if (a > b) return;
    out += hexEscape(a);
    if (b != a) out += "-" + hexEscape(b);
  };
  if (hi < 0xD800 || lo > 0xDFFF) {
    emit(lo, hi);
    return;
  }
  if (lo < 0xD800) emit(lo, 0xD7FF);
  if (hi > 0xDFFF) emit(0xE000, hi);
}

// The ranges of a set, or of its complement, for use inside a PCRE2 class.
template <std::size_t N>
std::string setBody(const Range (&ranges)[N], bool negated) {
  std::string out;
  if (!negated) {
    for (const auto& r : ranges) appendClassRange(out, r.lo, r.hi);
    return out;
  }
  char32_t next = 0;
  for (const auto& r : ranges) {
    if (r.lo > next) appendClassRange(out, next, r.lo - 1);
    next = r.hi + 1;
  }
  appendClassRange(out, next, kMaxCodePoint);
  return out;
}

// The set of a class escape letter (d, D, s, S, w, W) for use inside a class.
std::string classEscapeBody(char letter, bool ignoreCase) {
  bool negated = letter >= 'A' && letter <= 'Z';
  switch (letter | 0x20) {
    case 'd': return setBody(kDigits, negated);
    case 's': return setBody(kSpaces, negated);
    default: return negated && ignoreCase ? setBody(kWordCharsCaseless, true) : setBody(kWordChars, negated);
  }
}

// The same as a whole class; a negated set is written as a negated class.
std::string classEscape(char letter, bool ignoreCase) {
  bool negated = letter >= 'A' && letter <= 'Z';
  return (negated ? "[^" : "[") + classEscapeBody(static_cast<char>(letter | 0x20), ignoreCase) + "]";
}

// "^", "$" and "." in PCRE2 terms: line terminators are \n, \r, U+2028 and U+2029.
constexpr const char* kLineStart = "(?<![^\\n\\r\\x{2028}\\x{2029}])";
constexpr const char* kLineEnd = "(?![^\\n\\r\\x{2028}\\x{2029}])";
constexpr const char* kNotLineTerminator = "[^\\n\\r\\x{2028}\\x{2029}]";

// One item of a character class: a single character or a set such as "\d".
struct ClassAtom {
  bool isSet = false;
  bool nothing = false;  // a lone surrogate: no UTF-8 character is one
  char32_t cp = 0;
  std::string set;
};

// Translates a JavaScript pattern into a PCRE2 pattern of the same meaning.
class Translator {
 public:
  Translator(std::string_view source, const RegExp::Flags& flags) : s_(source), flags_(flags) {}

  std::string run() {
    prescan();
    while (i_ < s_.size()) term();
    if (!groups_.empty()) fail("Unterminated group");
    return std::move(out_);
  }

 private:
  enum class GroupKind { capture, plain, lookahead, lookbehind };

  [[noreturn]] void fail(const std::string& reason) const { throw RegExpError(reason); }

  bool at(std::size_t pos, char c) const { return pos < s_.size() && s_[pos] == c; }

  // Counts capturing groups and notes named ones, as back-references depend on both.
  void prescan() {
    bool inClass = false;
    for (std::size_t k = 0; k < s_.size(); ++k) {
      char c = s_[k];
      if (c == '\\') {
        ++k;
      } else if (inClass) {
        if (c == ']') inClass = false;
      } else if (c == '[') {
        inClass = true;
      } else if (c == '(') {
        if (!at(k + 1, '?')) {
          ++groupCount_;
        } else if (at(k + 2, '<') && !at(k + 3, '=') && !at(k + 3, '!')) {
          ++groupCount_;
          hasNamedGroups_ = true;
        }
      }
    }
  }

  // Decodes the UTF-8 character at pos and moves pos past it.
  char32_t decode(std::size_t& pos) const {
    auto b0 = static_cast<unsigned char>(s_[pos]);
    if (b0 < 0x80) {
      ++pos;
      return b0;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || b0 > 0xF4 || pos + len > s_.size()) fail("Invalid UTF-8 in pattern");
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s_[pos + k]);
      if ((b & 0xC0) != 0x80) fail("Invalid UTF-8 in pattern");
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > kMaxCodePoint || isSurrogate(cp)) fail("Invalid UTF-8 in pattern");
    pos += len;
    return cp;
  }

  void term() {
    char c = s_[i_];
    switch (c) {
      case '\\':
        atomEscape();
        return;
      case '[':
        characterClass();
        canRepeat_ = true;
        return;
      case '(':
        openGroup();
        return;
      case ')':
        closeGroup();
        return;
      case '|':
        out_ += '|';
        ++i_;
        canRepeat_ = false;
        return;
      case '^':
        out_ += flags_.multiLine ? kLineStart : "\\A";
        ++i_;
        canRepeat_ = false;
        return;
      case '$':
        out_ += flags_.multiLine ? kLineEnd : "\\z";
        ++i_;
        canRepeat_ = false;
        return;
      case '.':
        out_ += flags_.dotAll ? "(?s:.)" : kNotLineTerminator;
        ++i_;
        canRepeat_ = true;
        return;
      case '*':
      case '+':
      case '?':
        quantifier(1);
        return;
      case '{': {
        std::size_t len = braceQuantifierLength(i_);
        if (len > 0) {
          quantifier(len);
          return;
        }
        if (flags_.unicode) fail("Lone quantifier brackets");
        out_ += "\\{";
        ++i_;
        canRepeat_ = true;
        return;
      }
      case '}':
      case ']':
        if (flags_.unicode) fail("Lone quantifier brackets");
        out_ += '\\';
        out_ += c;
        ++i_;
        canRepeat_ = true;
        return;
      default:
        literal(decode(i_));
        return;
    }
  }

  // Length of "{n}", "{n,}" or "{n,m}" at pos, or 0 when there is none.
  std::size_t braceQuantifierLength(std::size_t pos) const {
    std::size_t k = pos + 1;
    std::size_t digits = k;
    while (k < s_.size() && isDigit(s_[k])) ++k;
    if (k == digits) return 0;
    if (at(k, ',')) {
      ++k;
      while (k < s_.size() && isDigit(s_[k])) ++k;
    }
    return at(k, '}') ? k + 1 - pos : 0;
  }

  void quantifier(std::size_t len) {
    if (!canRepeat_) fail("Nothing to repeat");
    out_.append(s_.substr(i_, len));
    i_ += len;
    if (at(i_, '?')) {
      out_ += '?';
      ++i_;
    }
    // A second quantifier would be possessive or nested in PCRE2; in JavaScript it is an error.
    canRepeat_ = false;
  }

  void literal(char32_t cp) {
    if (cp < 0x80 && (isSyntaxChar(static_cast<char>(cp)) || cp == 0)) {
      out_ += hexEscape(cp);
    } else {
      appendUtf8(out_, cp);
    }
    canRepeat_ = true;
  }


  // A character given by code; a lone surrogate can never match UTF-8 text.
  void codePointAtom(char32_t cp) {
    if (isSurrogate(cp)) {
      out_ += "(?:(?!))";
      canRepeat_ = true;
      return;
    }
    out_ += hexEscape(cp);
    canRepeat_ = true;
  }

  void openGroup() {
    if (!at(i_ + 1, '?')) {
      groups_.push_back(GroupKind::capture);
      out_ += '(';
      ++i_;
    } else if (at(i_ + 2, ':')) {
      groups_.push_back(GroupKind::plain);
      out_ += "(?:";
      i_ += 3;
    } else if (at(i_ + 2, '=') || at(i_ + 2, '!')) {
      groups_.push_back(GroupKind::lookahead);
      out_.append(s_.substr(i_, 3));
      i_ += 3;
    } else if (at(i_ + 2, '<') && (at(i_ + 3, '=') || at(i_ + 3, '!'))) {
      groups_.push_back(GroupKind::lookbehind);
      out_.append(s_.substr(i_, 4));
      i_ += 4;
    } else if (at(i_ + 2, '<')) {
      i_ += 3;
      std::string name = groupName();
      groups_.push_back(GroupKind::capture);
      out_ += "(?<" + name + ">";
    } else {
      fail("Invalid group");
    }
    canRepeat_ = false;
  }

  // A group name up to its ">", which is consumed.
  std::string groupName() {
    std::size_t end = s_.find('>', i_);
    if (end == std::string_view::npos || end == i_) fail("Invalid capture group name");
    std::string name(s_.substr(i_, end - i_));
    for (std::size_t k = 0; k < name.size(); ++k) {
      char c = name[k];
      bool ok = isAsciiLetter(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80 ||
                (k > 0 && isDigit(c));
      if (!ok) fail("Invalid capture group name");
    }
    i_ = end + 1;
    return name;
  }

  void closeGroup() {
    if (groups_.empty()) fail("Unmatched ')'");
    GroupKind kind = groups_.back();
    groups_.pop_back();
    out_ += ')';
    ++i_;
    canRepeat_ = kind == GroupKind::capture || kind == GroupKind::plain ||
                 (kind == GroupKind::lookahead && !flags_.unicode);
  }

  // Up to three octal digits with a value of at most 0377 (legacy octal escape).
  char32_t legacyOctal() {
    char32_t v = static_cast<char32_t>(s_[i_] - '0');
    ++i_;
    if (i_ < s_.size() && isOctal(s_[i_])) {
      v = v * 8 + static_cast<char32_t>(s_[i_] - '0');
      ++i_;
      if (v < 32 && i_ < s_.size() && isOctal(s_[i_])) {
        v = v * 8 + static_cast<char32_t>(s_[i_] - '0');
        ++i_;
      }
    }
    return v;
  }

  // "\xHH", "\uXXXX", a surrogate pair of two "\u" escapes, or with the unicode flag
  // "\u{X...}". i_ points at the "x" or "u"; nothing (and i_ unchanged) when the escape is not one.
  std::optional<char32_t> hexCharEscape() {
    char kind = s_[i_];
    if (kind == 'x') {
      if (i_ + 2 < s_.size() && isHex(s_[i_ + 1]) && isHex(s_[i_ + 2])) {
        char32_t v = static_cast<char32_t>(hexValue(s_[i_ + 1]) * 16 + hexValue(s_[i_ + 2]));
        i_ += 3;
        return v;
      }
      return std::nullopt;
    }
    if (flags_.unicode && at(i_ + 1, '{')) {
      std::size_t k = i_ + 2;
      char32_t v = 0;
      std::size_t digits = 0;
      while (k < s_.size() && isHex(s_[k])) {
        v = v * 16 + static_cast<char32_t>(hexValue(s_[k]));
        if (v > kMaxCodePoint) fail("Invalid Unicode escape");
        ++k;
        ++digits;
      }
      if (digits == 0 || !at(k, '}')) fail("Invalid Unicode escape");
      i_ = k + 1;
      return v;
    }
    auto four = [&](std::size_t pos) -> std::optional<char32_t> {
      if (pos + 4 > s_.size()) return std::nullopt;
      char32_t v = 0;
      for (std::size_t k = pos; k < pos + 4; ++k) {
        if (!isHex(s_[k])) return std::nullopt;
        v = v * 16 + static_cast<char32_t>(hexValue(s_[k]));
      }
      return v;
    };
    auto unit = four(i_ + 1);
    if (!unit) return std::nullopt;
    i_ += 5;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && at(i_, '\\') && at(i_ + 1, 'u')) {
      auto low = four(i_ + 2);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        i_ += 6;
        return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
      }
    }
    return *unit;
  }

  // "\p{...}" or "\P{...}" with the unicode flag; i_ points at the "p" or "P".
  std::string propertyEscape() {
    char kind = s_[i_];
    if (!at(i_ + 1, '{')) fail("Invalid property name");
    std::size_t end = s_.find('}', i_ + 2);
    if (end == std::string_view::npos || end == i_ + 2) fail("Invalid property name");
    std::string name(s_.substr(i_ + 2, end - i_ - 2));
    for (const char* prefix : {"General_Category=", "gc=", "Script=", "sc="}) {
      if (name.starts_with(prefix)) {
        name.erase(0, std::char_traits<char>::length(prefix));
        break;
      }
    }
    for (const char* prefix : {"Script_Extensions=", "scx="}) {
      if (name.starts_with(prefix)) name = "scx:" + name.substr(std::char_traits<char>::length(prefix));
    }
    i_ = end + 1;
    return std::string("\\") + kind + "{" + name + "}";
  }

  void atomEscape() {
    if (i_ + 1 >= s_.size()) fail("\\ at end of pattern");
    ++i_;  // now at the escaped character
    char c = s_[i_];
    switch (c) {
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
        out_ += classEscape(c, flags_.ignoreCase);
        ++i_;
        canRepeat_ = true;
        return;
      case 'b': case 'B':
        out_ += '\\';
        out_ += c;
        ++i_;
        canRepeat_ = false;
        return;
      case 'f': codePointAtom(0x0C); ++i_; return;
      case 'n': codePointAtom(0x0A); ++i_; return;
      case 'r': codePointAtom(0x0D); ++i_; return;
      case 't': codePointAtom(0x09); ++i_; return;
      case 'v': codePointAtom(0x0B); ++i_; return;
      case 'c':
        if (i_ + 1 < s_.size() && isAsciiLetter(s_[i_ + 1])) {
          codePointAtom(static_cast<char32_t>(s_[i_ + 1]) % 32);
          i_ += 2;
          return;
        }
        if (flags_.unicode) fail("Invalid unicode escape");
        // "\c" without a letter is a backslash; the "c" is read as itself next.
        codePointAtom('\\');
        return;
      case '0':
        if (i_ + 1 < s_.size() && isDigit(s_[i_ + 1])) {
          if (flags_.unicode) fail("Invalid decimal escape");
          codePointAtom(legacyOctal());
          return;
        }
        codePointAtom(0);
        ++i_;
        return;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        std::size_t k = i_;
        std::size_t n = 0;
        while (k < s_.size() && isDigit(s_[k])) {
          n = n * 10 + static_cast<std::size_t>(s_[k] - '0');
          if (n > 100000) n = 100000;
          ++k;
        }
        if (n <= groupCount_) {
          out_ += "\\g{" + std::to_string(n) + "}";
          i_ = k;
          canRepeat_ = true;
          return;
        }
        if (flags_.unicode) fail("Invalid escape");
        if (c == '8' || c == '9') {
          codePointAtom(static_cast<char32_t>(c));
          ++i_;
          return;
        }
        codePointAtom(legacyOctal());
        return;
      }
      case 'k':
        if (flags_.unicode || hasNamedGroups_) {
          if (!at(i_ + 1, '<')) fail("Invalid named reference");
          i_ += 2;
          std::string name = groupName();
          out_ += "\\k<" + name + ">";
          canRepeat_ = true;
          return;
        }
        codePointAtom('k');
        ++i_;
        return;
      case 'x':
      case 'u':
        if (auto cp = hexCharEscape()) {
          codePointAtom(*cp);
          return;
        }
        if (flags_.unicode) fail("Invalid Unicode escape");
        codePointAtom(static_cast<char32_t>(c));
        ++i_;
        return;
      case 'p':
      case 'P':
        if (flags_.unicode) {
          out_ += propertyEscape();
          canRepeat_ = true;
          return;
        }
        codePointAtom(static_cast<char32_t>(c));
        ++i_;
        return;
      default:
        if (isSyntaxChar(c)) {
          codePointAtom(static_cast<char32_t>(c));
          ++i_;
          return;
        }
        if (flags_.unicode) fail("Invalid escape");
        // Any other escaped character stands for itself.
        codePointAtom(decode(i_));
        return;
    }
  }

  // One item of a class, at i_.
  ClassAtom classAtom() {
    ClassAtom a;
    if (s_[i_] != '\\') {
      a.cp = decode(i_);
      return a;
    }
    if (i_ + 1 >= s_.size()) fail("\\ at end of pattern");
    ++i_;
    char c = s_[i_];
    auto set = [&](std::string text) {
      a.isSet = true;
      a.set = std::move(text);
      ++i_;
      return a;
    };
    auto single = [&](char32_t cp) {
      a.cp = cp;
      ++i_;
      return a;
    };
    switch (c) {
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
        return set(classEscapeBody(c, flags_.ignoreCase));
      case 'b': return single(0x08);
      case 'f': return single(0x0C);
      case 'n': return single(0x0A);
      case 'r': return single(0x0D);
      case 't': return single(0x09);
      case 'v': return single(0x0B);
      case '-': return single('-');
      case 'c':
        if (i_ + 1 < s_.size() &&
            (isAsciiLetter(s_[i_ + 1]) || (!flags_.unicode && (isDigit(s_[i_ + 1]) || s_[i_ + 1] == '_')))) {
          a.cp = static_cast<char32_t>(s_[i_ + 1]) % 32;
          i_ += 2;
          return a;
        }
        if (flags_.unicode) fail("Invalid class escape");
        a.cp = '\\';  // the "c" is read as itself next
        return a;
      case '0':
        if (i_ + 1 < s_.size() && isDigit(s_[i_ + 1])) {
          if (flags_.unicode) fail("Invalid class escape");
          a.cp = legacyOctal();
          return a;
        }
        return single(0);
      case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        if (flags_.unicode) fail("Invalid class escape");
        a.cp = legacyOctal();
        return a;
      case '8': case '9':
        if (flags_.unicode) fail("Invalid class escape");
        return single(static_cast<char32_t>(c));
      case 'x':
      case 'u':
        if (auto cp = hexCharEscape()) {
          a.cp = *cp;
          a.nothing = isSurrogate(*cp);
          return a;
        }
        if (flags_.unicode) fail("Invalid Unicode escape");
        return single(static_cast<char32_t>(c));
      case 'p':
      case 'P':
        if (flags_.unicode) {
          a.isSet = true;
          a.set = propertyEscape();
          return a;
        }
        return single(static_cast<char32_t>(c));
      default:
        if (isSyntaxChar(c)) return single(static_cast<char32_t>(c));
        if (flags_.unicode) fail("Invalid class escape");
        a.cp = decode(i_);
        return a;
    }
  }

  void characterClass() {
    ++i_;
    bool negated = false;
    if (at(i_, '^')) {
      negated = true;
      ++i_;
    }
    std::string body;
    auto add = [&](const ClassAtom& a) {
      if (a.isSet) body += a.set;
      else if (!a.nothing) appendClassRange(body, a.cp, a.cp);
    };
    for (;;) {
      if (i_ >= s_.size()) fail("Unterminated character class");
      if (s_[i_] == ']') {
        ++i_;
        break;
      }
      ClassAtom from = classAtom();
      if (at(i_, '-') && i_ + 1 < s_.size() && s_[i_ + 1] != ']') {
        ++i_;
        ClassAtom to = classAtom();
        if (from.isSet || to.isSet) {
          if (flags_.unicode) fail("Invalid character class");
          add(from);
          appendClassRange(body, '-', '-');
          add(to);
          continue;
        }
        if (from.cp > to.cp) fail("Range out of order in character class");
        appendClassRange(body, from.cp, to.cp);
        continue;
      }
      add(from);
    }
    if (body.empty()) {
      // "[]" matches nothing, "[^]" any character.
      out_ += negated ? "(?s:.)" : "(?:(?!))";
      return;
    }
    out_ += negated ? "[^" : "[";
    out_ += body;
    out_ += ']';
  }

  std::string_view s_;
  RegExp::Flags flags_;
  std::size_t i_ = 0;
  std::string out_;
  std::size_t groupCount_ = 0;
  bool hasNamedGroups_ = false;
  bool canRepeat_ = false;
  std::vector<GroupKind> groups_;
};

std::string pcreMessage(int code) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(code, buf, sizeof buf);
  return reinterpret_cast<const char*>(buf);
}

// Match context and JIT stack of the calling thread, shared by its searches.
struct ThreadMatchState {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jitStack = nullptr;

  ThreadMatchState() {
    context = pcre2_match_context_create(nullptr);
    jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (context == nullptr) throw std::bad_alloc();
    if (jitStack != nullptr) pcre2_jit_stack_assign(context, nullptr, jitStack);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_heap_limit(context, kHeapLimitKiB);
  }
  ~ThreadMatchState() {
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jitStack);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;
};

ThreadMatchState& threadMatchState() {
  thread_local ThreadMatchState state;
  return state;
}

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace

struct RegExp::Impl {
  std::string source;
  Flags flags;
  pcre2_code* code = nullptr;
  std::size_t captureCount = 0;
  std::vector<std::pair<std::string, std::size_t>> names;
  ~Impl() { pcre2_code_free(code); }
};

namespace {

// The searches of one operation over one text: one match data and one time budget.
class Search {
 public:
  Search(const RegExp& re, pcre2_code* code, std::string_view text)
      : re_(re),
        code_(code),
        text_(text),
        data_(pcre2_match_data_create_from_pattern(code, nullptr)),
        deadline_(std::chrono::steady_clock::now() + kOperationBudget) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~Search() { pcre2_match_data_free(data_); }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // The first match at or after `start`.
  std::optional<RegExpMatch> find(std::size_t start) {
    if (start > text_.size()) return std::nullopt;
    if (searches_++ > 0 && std::chrono::steady_clock::now() > deadline_) {
      throw RegExpError("Regular expression /" + re_.source() + "/ took too long over a text of " +
                        std::to_string(text_.size()) + " bytes");
    }
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), start, 0, data_,
                         threadMatchState().context);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) {
      bool budget = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
                    rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
      throw RegExpError("Regular expression /" + re_.source() + "/ " +
                        (budget ? "is too complex for a text of " + std::to_string(text_.size()) + " bytes: "
                                : std::string("failed: ")) +
                        pcreMessage(rc));
    }
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
    uint32_t pairs = pcre2_get_ovector_count(data_);
    RegExpMatch m;
    m.index = ov[0];
    m.length = ov[1] - ov[0];
    m.groups.reserve(pairs);
    for (uint32_t g = 0; g < pairs; ++g) {
      // Groups beyond rc took no part in the match.
      if (static_cast<int>(g) >= rc || ov[2 * g] == PCRE2_UNSET) m.groups.emplace_back(std::nullopt);
      else m.groups.emplace_back(std::string(text_.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
    }
    return m;
  }

  // Where the search goes on after `m`: its end, or one character further for an empty match.
  std::size_t nextStart(const RegExpMatch& m) const {
    std::size_t end = m.index + m.length;
    if (m.length > 0) return end;
    if (end >= text_.size()) return text_.size() + 1;
    std::size_t step = utf8Length(static_cast<unsigned char>(text_[end]));
    return std::min(end + step, text_.size());
  }

 private:
  const RegExp& re_;
  pcre2_code* code_;
  std::string_view text_;
  pcre2_match_data* data_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t searches_ = 0;
};

// Expands "$" forms in a replacement as String.prototype.replace does.
std::string expand(std::string_view replacement, const RegExpMatch& m, std::string_view text,
                   const std::vector<std::pair<std::string, std::size_t>>& names) {
  std::string out;
  const std::size_t groupCount = m.groups.size() - 1;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      out.push_back(c);
      continue;
    }
    char n = replacement[i + 1];
    if (n == '$') {
      out.push_back('$');
      ++i;
    } else if (n == '&') {
      out += m.groups[0].value_or("");
      ++i;
    } else if (n == '`') {
      out += text.substr(0, m.index);
      ++i;
    } else if (n == '\'') {
      out += text.substr(m.index + m.length);
      ++i;
    } else if (isDigit(n)) {
      std::size_t g = static_cast<std::size_t>(n - '0');
      std::size_t used = 1;
      if (i + 2 < replacement.size() && isDigit(replacement[i + 2])) {
        std::size_t g2 = g * 10 + static_cast<std::size_t>(replacement[i + 2] - '0');
        if (g2 >= 1 && g2 <= groupCount) {
          g = g2;
          used = 2;
        }
      }
      if (g >= 1 && g <= groupCount) {
        out += m.groups[g].value_or("");
        i += used;
      } else {
        out.push_back(c);
      }
    } else if (n == '<' && !names.empty()) {
      std::size_t close = replacement.find('>', i + 2);
      if (close == std::string_view::npos) {
        out.push_back(c);
        continue;
      }
      std::string_view name = replacement.substr(i + 2, close - i - 2);
      for (const auto& [groupName, number] : names) {
        if (groupName == name) {
          out += m.groups[number].value_or("");
          break;
        }
      }
      i = close;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

RegExp RegExp::compile(std::string_view pattern, Flags flags) {
  std::string translated;
  try {
    translated = Translator(pattern, flags).run();
  } catch (const RegExpError& e) {
    throw RegExpError("Invalid regular expression: /" + std::string(pattern) + "/: " + e.what());
  }
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
  if (flags.ignoreCase) options |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                   &err, &offset, nullptr);
  if (code == nullptr) {
    throw RegExpError("Invalid regular expression: /" + std::string(pattern) + "/: " + pcreMessage(err));
  }
  // Without JIT (not built in, or out of executable memory) the interpreter runs the pattern.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);

  auto impl = std::make_shared<Impl>();
  impl->source = std::string(pattern);
  impl->flags = flags;
  impl->code = code;
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl->captureCount = captures;
  uint32_t nameCount = 0;
  uint32_t entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &nameCount);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t k = 0; k < nameCount; ++k) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(k) * entrySize;
    std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    impl->names.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
  }
  return RegExp(std::move(impl));
}

const std::string& RegExp::source() const { return impl_->source; }
const RegExp::Flags& RegExp::flags() const { return impl_->flags; }
std::size_t RegExp::groupCount() const { return impl_->captureCount; }

std::optional<RegExpMatch> RegExp::exec(std::string_view text, std::size_t start) const {
  Search search(*this, impl_->code, text);
  return search.find(start);
}

bool RegExp::test(std::string_view text) const { return exec(text).has_value(); }

std::vector<RegExpMatch> RegExp::matchAll(std::string_view text) const {
  Search search(*this, impl_->code, text);
  std::vector<RegExpMatch> out;
  std::size_t pos = 0;
  while (auto m = search.find(pos)) {
    pos = search.nextStart(*m);
    out.push_back(std::move(*m));
  }
  return out;
}

std::string RegExp::replace(std::string_view text, std::string_view replacement) const {
  if (impl_->flags.global) return replaceAll(text, replacement);
  auto m = exec(text);
  if (!m) return std::string(text);
  return std::string(text.substr(0, m->index)) + expand(replacement, *m, text, impl_->names) +
         std::string(text.substr(m->index + m->length));
}

std::string RegExp::replaceAll(std::string_view text, std::string_view replacement) const {
  return replaceAll(text, [&](const RegExpMatch& m) { return expand(replacement, m, text, impl_->names); });
}

std::string RegExp::replaceAll(std::string_view text, const Replacer& replacer) const {
  Search search(*this, impl_->code, text);
  std::string out;
  std::size_t last = 0;
  std::size_t pos = 0;
  while (auto m = search.find(pos)) {
    out.append(text.substr(last, m->index - last));
    out += replacer(*m);
    last = m->index + m->length;
    pos = search.nextStart(*m);
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace lumiqo
