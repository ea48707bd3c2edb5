#include "network/util/regexp_translator.h"

#include <algorithm>
#include <utility>

namespace lumiqo::regexp_detail {

namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

// The sets of the class escapes, as JavaScript defines them: "\s" holds the white space and line
// terminators, "\d" and "\w" are ASCII. They are written out as ranges rather than left to PCRE2,
// whose "\s" is ASCII-only and whose JIT mishandles "\W" and "\D" on non-ASCII text together with
// PCRE2_MATCH_INVALID_UTF.
constexpr Range kSpaces[] = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
                             {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
constexpr Range kDigits[] = {{'0', '9'}};
constexpr Range kWordChars[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
// Without case, U+017F and U+212A are the same as "s" and "k", so "\W" leaves them out.
constexpr Range kWordCharsCaseless[] = {{'0', '9'}, {'A', 'Z'},     {'_', '_'},
                                        {'a', 'z'}, {0x17F, 0x17F}, {0x212A, 0x212A}};

bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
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

}  // namespace

char32_t Translator::legacyOctal() {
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

std::optional<char32_t> Translator::hexCharEscape() {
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

std::string Translator::propertyEscape() {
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

void Translator::atomEscape() {
  if (i_ + 1 >= s_.size()) fail("\\ at end of pattern");
  ++i_;  // now at the escaped character
  char c = s_[i_];
  switch (c) {
    case 'd':
    case 'D':
    case 'w':
    case 'W':
    case 's':
    case 'S':
      out_ += classEscape(c, flags_.ignoreCase);
      ++i_;
      canRepeat_ = true;
      return;
    case 'b':
    case 'B':
      out_ += '\\';
      out_ += c;
      ++i_;
      canRepeat_ = false;
      return;
    case 'f':
      codePointAtom(0x0C);
      ++i_;
      return;
    case 'n':
      codePointAtom(0x0A);
      ++i_;
      return;
    case 'r':
      codePointAtom(0x0D);
      ++i_;
      return;
    case 't':
      codePointAtom(0x09);
      ++i_;
      return;
    case 'v':
      codePointAtom(0x0B);
      ++i_;
      return;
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
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      std::size_t k = i_;
      std::size_t n = 0;
      while (k < s_.size() && isDigit(s_[k])) {
        n = n * 10 + static_cast<std::size_t>(s_[k] - '0');
        if (n > 100000) n = 100000;
        ++k;
      }
      if (n <= groupCount_) {
        const std::string reference = slotReference(t_.groupSlot[n] + 1, false);
        references_.push_back({out_.size(), reference.size(), t_.groupSlot[n], false, kNoSlot});
        out_ += reference;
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

ClassAtom Translator::classAtom() {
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
    case 'd':
    case 'D':
    case 'w':
    case 'W':
    case 's':
    case 'S': return set(classEscapeBody(c, flags_.ignoreCase));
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
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
      if (flags_.unicode) fail("Invalid class escape");
      a.cp = legacyOctal();
      return a;
    case '8':
    case '9':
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

void Translator::characterClass() {
  ++i_;
  bool negated = false;
  if (at(i_, '^')) {
    negated = true;
    ++i_;
  }
  std::string body;
  auto add = [&](const ClassAtom& a) {
    if (a.isSet)
      body += a.set;
    else if (!a.nothing)
      appendClassRange(body, a.cp, a.cp);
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

}  // namespace lumiqo::regexp_detail
