#define PCRE2_CODE_UNIT_WIDTH 8
#include "network/util/regexp.h"

#include "base/bytes.h"

#include <pcre2.h>

#include <algorithm>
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

// Repeated groups. In JavaScript every pass of a quantified group starts with the captures inside
// it unset, so a capture keeps a value only from the last pass; PCRE2 keeps the value of the last
// pass that set it. Each group that may repeat (at most more than once) and holds captures is a
// loop: the translation marks where its last pass began and where it ended with two empty
// capturing groups of its own, and its body is also compiled alone, so that a match can work out
// what that last pass captured (see resolveLoop).
//
// Empty passes. In JavaScript a pass beyond a quantifier's minimum that matches nothing fails (and
// the match backtracks), so "(a*)?" on "b" leaves group 1 unset; PCRE2 accepts such a pass once and
// then leaves the loop. A group whose body may match nothing under a quantifier of minimum 0 or 1
// gets a marker where its pass begins and, after the body, a callout that fails the pass when it
// is still there (see onCallout); with minimum 1 a second marker before the group tells the first
// pass, which may be empty. Beyond a minimum of two or more PCRE2's rule stays.
struct LoopInfo {
  std::size_t startSlot = 0;  // the slots of its two markers (see Translation::slots)
  std::size_t endSlot = 0;
  int parent = -1;            // the loop it lies in, if any
  std::vector<std::size_t> children;
  std::string body;           // the body alone, in PCRE2 syntax; empty when it cannot stand alone
};

// Where a capturing group lies: in which loop (innermost) and whether inside a look-around within
// that loop (the text it captured may then lie where its pass began, or before).
struct GroupPlace {
  int loop = -1;
  bool inLookaround = false;
  bool inLookbehind = false;
};

// A translated pattern. PCRE2 numbers its capturing groups in the order they open: the slots, each
// JavaScript's group (its number) or one marker of a loop.
struct Translation {
  struct Slot {
    enum class Kind { group, loopStart, loopEnd, passStart } kind;
    std::size_t index;  // the group's number, the loop's index, or for passStart nothing
  };
  std::string pattern;
  std::vector<Slot> slots;
  std::vector<std::size_t> groupSlot;  // by group number (0 unused)
  std::vector<GroupPlace> places;      // by group number (0 unused)
  std::vector<LoopInfo> loops;
  bool positiveLookahead = false;  // the pattern has one (see compilePcre)
};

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

  Translation run() {
    prescan();
    number();
    while (i_ < s_.size()) term();
    if (!groups_.empty()) fail("Unterminated group");
    endPendingLoop();
    t_.pattern = std::move(out_);
    for (std::size_t l = 0; l < t_.loops.size(); ++l) t_.loops[l].body = standAloneBody(l);
    return std::move(t_);
  }

 private:
  enum class GroupKind { capture, plain, lookahead, lookbehind };

  // A group of the pattern, in the order the groups open.
  struct GroupInfo {
    GroupKind kind = GroupKind::plain;
    std::size_t number = 0;  // a capturing group's number
    int parent = -1;         // the group it lies in
    int loop = -1;           // the loop it is, if it is one
    bool mayBeEmpty = false;  // its body may match nothing
    bool guarded = false;    // an empty pass of it fails (see Translation)...
    bool firstMayBeEmpty = false;  // ...except the first (a quantifier of minimum 1)
    std::size_t passSlot = 0;   // the slot of the marker where its pass begins (loops, guarded)
    std::size_t entrySlot = 0;  // the slot of the marker before it (firstMayBeEmpty)
  };

  [[noreturn]] void fail(const std::string& reason) const { throw RegExpError(reason); }

  bool at(std::size_t pos, char c) const { return pos < s_.size() && s_[pos] == c; }

  // Finds the groups before translating: the capturing ones (back-references depend on their
  // number and names), the loops (capturing or plain groups with captures inside that a
  // quantifier lets repeat), and the groups whose empty passes must fail. Whether a body may
  // match nothing is judged from its atoms: an alternative with a character, a class or a group
  // that cannot match nothing, each without a quantifier of minimum 0, never does; anything else
  // (assertions, back-references, look-arounds) is taken as possibly empty.
  void prescan() {
    struct Open {
      std::size_t info;
      bool holdsCapture = false;
    };
    // The alternative being read in each open group (and the pattern itself, first).
    struct Alternative {
      bool solid = false;    // it has an atom that cannot match nothing
      bool pending = false;  // its last atom cannot, unless a quantifier follows
      bool empty = false;    // an earlier alternative of the same group may match nothing
      void commit() {
        solid = solid || pending;
        pending = false;
      }
    };
    std::vector<Open> open;
    std::vector<Alternative> alternatives(1);
    int lastGroup = -1;           // the group that is the last atom, if one is
    bool afterQuantifier = false;  // a "?" here makes the quantifier lazy
    auto atom = [&](bool solid) {
      alternatives.back().commit();
      alternatives.back().pending = solid;
      lastGroup = -1;
      afterQuantifier = false;
    };
    for (std::size_t k = 0; k < s_.size(); ++k) {
      char c = s_[k];
      const std::size_t brace = c == '{' ? braceQuantifierLength(k) : 0;
      if (c == '?' && afterQuantifier) {
        afterQuantifier = false;  // a lazy quantifier
        continue;
      }
      if (c == '*' || c == '+' || c == '?' || brace > 0) {
        std::size_t low = c == '+' ? 1 : 0;
        for (std::size_t d = k + 1; brace > 0 && isDigit(s_[d]); ++d) {
          low = std::min<std::size_t>(low * 10 + static_cast<std::size_t>(s_[d] - '0'), 1000);
        }
        if (low == 0) alternatives.back().pending = false;
        // A pass beyond the minimum must not be empty: beyond 0, or beyond 1 if more may follow.
        if (lastGroup >= 0 && infos_[lastGroup].mayBeEmpty && (low == 0 || (low == 1 && repeatsAt(k)))) {
          infos_[lastGroup].guarded = true;
          infos_[lastGroup].firstMayBeEmpty = low == 1;
        }
        if (brace > 0) k += brace - 1;
        lastGroup = -1;
        afterQuantifier = true;
        continue;
      }
      if (c == '\\') {
        const char e = k + 1 < s_.size() ? s_[k + 1] : '\0';
        if (e == 'b' || e == 'B') {
          atom(false);
        } else if (e >= '1' && e <= '9') {
          atom(false);
          while (k + 2 < s_.size() && isDigit(s_[k + 2])) ++k;
        } else if (e == 'k' && at(k + 2, '<')) {
          atom(false);
          const std::size_t close = s_.find('>', k);
          if (close != std::string_view::npos) k = close - 1;
        } else {
          atom(true);
        }
        ++k;
      } else if (c == '[') {
        atom(true);
        // Skips the class: up to its first "]" that is not escaped.
        for (++k; k < s_.size() && s_[k] != ']'; ++k) {
          if (s_[k] == '\\') ++k;
        }
      } else if (c == '(') {
        atom(false);
        GroupInfo g;
        g.parent = open.empty() ? -1 : static_cast<int>(open.back().info);
        if (!at(k + 1, '?')) {
          g.kind = GroupKind::capture;
        } else if (at(k + 2, '<') && !at(k + 3, '=') && !at(k + 3, '!')) {
          g.kind = GroupKind::capture;
          hasNamedGroups_ = true;
        } else if (at(k + 2, '=') || at(k + 2, '!')) {
          g.kind = GroupKind::lookahead;
        } else if (at(k + 2, '<')) {
          g.kind = GroupKind::lookbehind;
        }
        if (g.kind == GroupKind::capture) g.number = ++groupCount_;
        infos_.push_back(g);
        open.push_back({infos_.size() - 1});
        alternatives.emplace_back();
        // Skips what follows "(?": ":", "=", "!", "<=", "<!" or "<name>".
        if (at(k + 1, '?')) {
          if (!at(k + 2, '<')) k += 2;
          else if (at(k + 3, '=') || at(k + 3, '!')) k += 3;
          else k = std::min(s_.find('>', k), s_.size() - 1);
        }
      } else if (c == '|') {
        Alternative& a = alternatives.back();
        a.commit();
        a = Alternative{false, false, a.empty || !a.solid};
        lastGroup = -1;
        afterQuantifier = false;
      } else if (c == ')' && !open.empty()) {
        Alternative a = alternatives.back();
        a.commit();
        alternatives.pop_back();
        Open closed = open.back();
        open.pop_back();
        GroupInfo& g = infos_[closed.info];
        const bool repeatable = g.kind == GroupKind::capture || g.kind == GroupKind::plain;
        g.mayBeEmpty = a.empty || !a.solid;
        if (closed.holdsCapture && repeatsAt(k + 1) && repeatable) {
          g.loop = static_cast<int>(t_.loops.size());
          t_.loops.emplace_back();
        }
        if (!open.empty() && (closed.holdsCapture || g.kind == GroupKind::capture)) open.back().holdsCapture = true;
        atom(repeatable && !g.mayBeEmpty);
        if (repeatable) lastGroup = static_cast<int>(closed.info);
      } else if (c == '^' || c == '$') {
        atom(false);
      } else {
        atom(true);
      }
    }
  }

  // Whether a quantifier at pos lets the atom before it match more than once.
  bool repeatsAt(std::size_t pos) const {
    if (at(pos, '*') || at(pos, '+')) return true;
    if (!at(pos, '{') || braceQuantifierLength(pos) == 0) return false;
    std::size_t k = pos + 1;
    std::size_t low = 0;
    for (; isDigit(s_[k]); ++k) low = std::min<std::size_t>(low * 10 + static_cast<std::size_t>(s_[k] - '0'), 1000);
    if (s_[k] != ',') return low > 1;
    ++k;
    if (s_[k] == '}') return true;
    std::size_t high = 0;
    for (; isDigit(s_[k]); ++k) high = std::min<std::size_t>(high * 10 + static_cast<std::size_t>(s_[k] - '0'), 1000);
    return high > 1;
  }

  // Numbers the slots as PCRE2 will (in the order their groups open: a loop's start marker, or a
  // guarded group's pass marker, right after the group itself, a loop's end marker after the
  // loop's quantifier, the marker before a guarded group whose first pass may be empty) and notes
  // where each capturing group lies.
  void number() {
    bodies_.resize(t_.loops.size());
    t_.groupSlot.assign(groupCount_ + 1, 0);
    t_.places.assign(groupCount_ + 1, GroupPlace{});
    std::vector<std::size_t> open;
    auto closeUntil = [&](int parent) {
      while (!open.empty() && static_cast<int>(open.back()) != parent) {
        const GroupInfo& g = infos_[open.back()];
        if (g.loop >= 0) {
          t_.loops[g.loop].endSlot = t_.slots.size();
          t_.slots.push_back({Translation::Slot::Kind::loopEnd, static_cast<std::size_t>(g.loop)});
        }
        open.pop_back();
      }
    };
    for (std::size_t i = 0; i < infos_.size(); ++i) {
      const GroupInfo& g = infos_[i];
      closeUntil(g.parent);
      if (g.guarded && g.firstMayBeEmpty) {
        infos_[i].entrySlot = t_.slots.size();
        t_.slots.push_back({Translation::Slot::Kind::passStart, 0});
      }
      if (g.kind == GroupKind::capture) {
        t_.groupSlot[g.number] = t_.slots.size();
        t_.slots.push_back({Translation::Slot::Kind::group, g.number});
        GroupPlace& place = t_.places[g.number];
        for (int up = g.parent; up >= 0 && place.loop < 0; up = infos_[up].parent) {
          if (infos_[up].loop >= 0) place.loop = infos_[up].loop;
          else if (infos_[up].kind == GroupKind::lookahead) place.inLookaround = true;
          else if (infos_[up].kind == GroupKind::lookbehind) place.inLookaround = place.inLookbehind = true;
        }
      }
      if (g.loop >= 0) {
        LoopInfo& loop = t_.loops[g.loop];
        loop.startSlot = infos_[i].passSlot = t_.slots.size();
        t_.slots.push_back({Translation::Slot::Kind::loopStart, static_cast<std::size_t>(g.loop)});
        for (int up = g.parent; up >= 0; up = infos_[up].parent) {
          if (infos_[up].loop >= 0) {
            loop.parent = infos_[up].loop;
            t_.loops[loop.parent].children.push_back(static_cast<std::size_t>(g.loop));
            break;
          }
        }
      }
      if (g.loop < 0 && g.guarded) {
        infos_[i].passSlot = t_.slots.size();
        t_.slots.push_back({Translation::Slot::Kind::passStart, 0});
      }
      open.push_back(i);
    }
    closeUntil(-1);
  }

  // A back-reference to the group PCRE2 numbers `number`, or the callout that fails a pass ending
  // where that group (a pass marker) is, unless the group numbered `entry` (the marker before the
  // loop) is there too.
  static std::string slotReference(std::size_t number, bool guard, std::size_t entry = 0) {
    if (!guard) return "\\g{" + std::to_string(number) + "}";
    return "(?C\"" + std::to_string(number) + (entry > 0 ? "," + std::to_string(entry) : "") + "\")";
  }

  // A loop's body as a pattern of its own: the body's translation, its back-references and
  // empty-pass callouts renumbered to the body's groups, then a callout that only lets a match
  // end where the pass ended. Empty when the body refers to a group outside it.
  std::string standAloneBody(std::size_t index) const {
    const LoopInfo& loop = t_.loops[index];
    const Span& body = bodies_[index];
    std::string text = "(?:";
    std::size_t from = body.begin;
    for (const SlotReference& ref : references_) {
      if (ref.at < body.begin || ref.at >= body.end) continue;
      if (ref.slot <= loop.startSlot || ref.slot >= loop.endSlot) return {};
      text.append(t_.pattern, from, ref.at - from);
      const std::size_t entry = ref.entrySlot == kNoSlot ? 0 : ref.entrySlot - loop.startSlot;
      text += slotReference(ref.slot - loop.startSlot, ref.guard, entry);
      from = ref.at + ref.length;
    }
    text.append(t_.pattern, from, body.end - from);
    return text + ")(?C1)";
  }

  // Ends the loop whose group just closed: its end marker follows the quantifier.
  void endPendingLoop() {
    if (pendingLoopEnd_) out_ += "()";
    pendingLoopEnd_ = false;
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
    if (pendingLoopEnd_ && c != '*' && c != '+' && c != '?' && c != '{') endPendingLoop();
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
    endPendingLoop();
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
    // The prescan saw the same groups in the same order.
    const GroupInfo info = opened_ < infos_.size() ? infos_[opened_] : GroupInfo{};
    ++opened_;
    const int loop = info.loop;
    const std::size_t guardSlot = info.guarded ? info.passSlot : kNoSlot;
    const std::size_t entrySlot = info.guarded && info.firstMayBeEmpty ? info.entrySlot : kNoSlot;
    if (entrySlot != kNoSlot) out_ += "()";
    if (!at(i_ + 1, '?')) {
      groups_.push_back({GroupKind::capture, loop, guardSlot, entrySlot});
      out_ += '(';
      ++i_;
    } else if (at(i_ + 2, ':')) {
      groups_.push_back({GroupKind::plain, loop, guardSlot, entrySlot});
      out_ += "(?:";
      i_ += 3;
    } else if (at(i_ + 2, '=') || at(i_ + 2, '!')) {
      groups_.push_back({GroupKind::lookahead, -1});
      if (at(i_ + 2, '=')) t_.positiveLookahead = true;
      out_.append(s_.substr(i_, 3));
      i_ += 3;
    } else if (at(i_ + 2, '<') && (at(i_ + 3, '=') || at(i_ + 3, '!'))) {
      groups_.push_back({GroupKind::lookbehind, -1});
      out_.append(s_.substr(i_, 4));
      i_ += 4;
    } else if (at(i_ + 2, '<')) {
      i_ += 3;
      std::string name = groupName();
      groups_.push_back({GroupKind::capture, loop, guardSlot, entrySlot});
      out_ += "(?<" + name + ">";
    } else {
      fail("Invalid group");
    }
    if (loop >= 0 || guardSlot != kNoSlot) {
      // The start marker, then the body in a group of its own so that an alternation in it
      // stays after the marker.
      out_ += "()(?:";
      if (loop >= 0) bodies_[static_cast<std::size_t>(loop)].begin = out_.size();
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
    const OpenGroup group = groups_.back();
    groups_.pop_back();
    if (group.loop >= 0) bodies_[static_cast<std::size_t>(group.loop)].end = out_.size();
    if (group.loop >= 0 || group.guardSlot != kNoSlot) out_ += ')';
    if (group.guardSlot != kNoSlot) {
      const std::size_t entry = group.entrySlot == kNoSlot ? 0 : group.entrySlot + 1;
      const std::string guard = slotReference(group.guardSlot + 1, true, entry);
      references_.push_back({out_.size(), guard.size(), group.guardSlot, true, group.entrySlot});
      out_ += guard;
    }
    if (group.loop >= 0) pendingLoopEnd_ = true;
    out_ += ')';
    ++i_;
    canRepeat_ = group.kind == GroupKind::capture || group.kind == GroupKind::plain ||
                 (group.kind == GroupKind::lookahead && !flags_.unicode);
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
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  struct OpenGroup {
    GroupKind kind;
    int loop;
    std::size_t guardSlot = kNoSlot;  // the pass marker's slot of a guarded group
    std::size_t entrySlot = kNoSlot;  // the marker before it, if its first pass may be empty
  };
  std::vector<OpenGroup> groups_;
  std::vector<GroupInfo> infos_;  // every group, in the order they open (prescan)
  std::size_t opened_ = 0;        // how many of them the translation has opened
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<Span> bodies_;  // each loop's body in out_
  // A numbered back-reference or an empty-pass callout in out_.
  struct SlotReference {
    std::size_t at;
    std::size_t length;
    std::size_t slot;       // the slot it refers to
    bool guard;             // an empty-pass callout
    std::size_t entrySlot;  // the callout's marker before the loop, if it has one
  };
  std::vector<SlotReference> references_;
  bool pendingLoopEnd_ = false;            // a loop's group closed; its quantifier comes next
  Translation t_;
};

std::string pcreMessage(int code) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(code, buf, sizeof buf);
  return reinterpret_cast<const char*>(buf);
}

// The callouts of a translated pattern; a positive result fails the match at that point. One with
// a string ends a guarded group's pass: the string is the number of the group marking where the
// pass began, and a pass still there has matched nothing; a second number is the group marking
// where the loop began, whose first pass may be empty. Callout 1 ends a loop's body matched
// alone: that match may only end where the pass it stands for ended (`end`).
int onCallout(pcre2_callout_block* block, void* end) {
  if (block->callout_string != nullptr) {
    std::size_t numbers[2] = {0, 0};
    std::size_t count = 0;
    for (PCRE2_SIZE k = 0; k < block->callout_string_length && count < 2; ++k) {
      const PCRE2_UCHAR c = block->callout_string[k];
      if (c == ',') ++count;
      else numbers[count] = numbers[count] * 10 + static_cast<std::size_t>(c - '0');
    }
    auto start = [block](std::size_t n) { return n < block->capture_top ? block->offset_vector[2 * n] : PCRE2_UNSET; };
    const PCRE2_SIZE passStart = start(numbers[0]);
    if (passStart != block->current_position) return 0;
    // The first pass of a loop of minimum 1 begins where the loop does; PCRE2 never repeats an
    // empty pass, so no later one begins there.
    return count > 0 && start(numbers[1]) == passStart ? 0 : 1;
  }
  return end == nullptr || block->current_position == *static_cast<const PCRE2_SIZE*>(end) ? 0 : 1;
}

// Match contexts and JIT stack of the calling thread, shared by its searches: one for whole
// patterns, one with the callout for loop bodies matched alone.
struct ThreadMatchState {
  pcre2_match_context* context = nullptr;
  pcre2_match_context* loopContext = nullptr;
  pcre2_jit_stack* jitStack = nullptr;

  ThreadMatchState() {
    context = pcre2_match_context_create(nullptr);
    loopContext = pcre2_match_context_create(nullptr);
    jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (context == nullptr || loopContext == nullptr) {
      pcre2_match_context_free(context);
      pcre2_match_context_free(loopContext);
      pcre2_jit_stack_free(jitStack);
      throw std::bad_alloc();
    }
    for (pcre2_match_context* c : {context, loopContext}) {
      if (jitStack != nullptr) pcre2_jit_stack_assign(c, nullptr, jitStack);
      pcre2_set_match_limit(c, kMatchLimit);
      pcre2_set_heap_limit(c, kHeapLimitKiB);
    }
    pcre2_set_callout(context, onCallout, nullptr);
  }
  ~ThreadMatchState() {
    pcre2_match_context_free(context);
    pcre2_match_context_free(loopContext);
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

// A compiled pattern: the whole pattern and each loop's body alone.
struct Compiled {
  pcre2_code* code = nullptr;
  Translation translation;
  std::vector<pcre2_code*> loopCodes;  // null where a body cannot stand alone
  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    pcre2_code_free(code);
    for (pcre2_code* loop : loopCodes) pcre2_code_free(loop);
  }
};

}  // namespace

struct RegExp::Impl {
  std::string source;
  Flags flags;
  Compiled compiled;
  std::vector<std::pair<std::string, std::size_t>> names;  // name and group number
};

namespace {


// A group's place in a match: start and end, or unset.
struct Capture {
  PCRE2_SIZE start = PCRE2_UNSET;
  PCRE2_SIZE end = PCRE2_UNSET;
  bool set() const { return start != PCRE2_UNSET; }
};

// The searches of one operation over one text: one match data and one time budget.
class Search {
 public:
  Search(const RegExp& re, const Compiled& compiled, std::string_view text)
      : re_(re),
        impl_(compiled),
        text_(text),
        data_(pcre2_match_data_create_from_pattern(compiled.code, nullptr)),
        loopData_(compiled.loopCodes.size(), nullptr),
        deadline_(std::chrono::steady_clock::now() + kOperationBudget) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~Search() {
    pcre2_match_data_free(data_);
    for (pcre2_match_data* data : loopData_) pcre2_match_data_free(data);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // The first match at or after `start`.
  std::optional<RegExpMatch> find(std::size_t start) {
    if (start > text_.size()) return std::nullopt;
    if (searches_++ > 0 && std::chrono::steady_clock::now() > deadline_) {
      throw RegExpError("Regular expression /" + re_.source() + "/ took too long over a text of " +
                        std::to_string(text_.size()) + " bytes");
    }
    int rc = pcre2_match(impl_.code, reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), start, 0, data_,
                         threadMatchState().context);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    check(rc);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
    const Translation& t = impl_.translation;
    captures_.assign(t.groupSlot.size(), Capture{});
    captures_[0] = {ov[0], ov[1]};
    const Slots slots{ov, rc, 0};
    for (std::size_t n = 1; n < t.groupSlot.size(); ++n) captures_[n] = slots.at(t.groupSlot[n]);
    for (std::size_t l = 0; l < t.loops.size(); ++l) {
      if (t.loops[l].parent < 0) resolveLoop(l, slots);
    }
    RegExpMatch m;
    m.index = ov[0];
    m.length = ov[1] - ov[0];
    m.groups.reserve(captures_.size());
    for (const Capture& c : captures_) {
      if (!c.set()) m.groups.emplace_back(std::nullopt);
      else m.groups.emplace_back(std::string(text_.substr(c.start, c.end - c.start)));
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
  // The slots of one match's ovector: of the whole pattern (first = 0), or of a loop's body alone,
  // whose groups are the slots after the loop's start marker (first = the slot after it).
  struct Slots {
    const PCRE2_SIZE* ov;
    int rc;
    std::size_t first;
    Capture at(std::size_t slot) const {
      const std::size_t number = slot + 1 - first;
      if (static_cast<int>(number) >= rc || ov[2 * number] == PCRE2_UNSET) return {};
      return {ov[2 * number], ov[2 * number + 1]};
    }
  };

  void check(int rc) const {
    if (rc >= 0) return;
    bool budget = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
                  rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_NOMEMORY;
    throw RegExpError("Regular expression /" + re_.source() + "/ " +
                      (budget ? "is too complex for a text of " + std::to_string(text_.size()) + " bytes: "
                              : std::string("failed: ")) +
                      pcreMessage(rc));
  }

  // Gives the groups inside a loop the values of its last pass, as JavaScript does. `slots` is
  // the match the loop's markers are read from (the whole pattern's, or an enclosing loop's body
  // alone). Where the positions decide (a group that begins after the pass began was set by it,
  // one that begins before it by an earlier pass), that is enough; otherwise the loop's body is
  // matched alone over the last pass, which repeats that pass's way through the body (the first
  // way of the body from the pass's start to its end), and its groups are taken from there.
  void resolveLoop(std::size_t index, const Slots& slots) {
    const Translation& t = impl_.translation;
    const LoopInfo& loop = t.loops[index];
    const Capture pass{slots.at(loop.startSlot).start, slots.at(loop.endSlot).start};
    if (!pass.set() || pass.end == PCRE2_UNSET) {
      for (std::size_t slot = loop.startSlot + 1; slot < loop.endSlot; ++slot) unsetSlot(slot);
      return;
    }
    if (loop.children.empty() && decideByPosition(index, pass.start, false)) return;
    if (pcre2_code* body = impl_.loopCodes[index]) {
      pcre2_match_data*& data = loopData_[index];
      if (data == nullptr) data = pcre2_match_data_create_from_pattern(body, nullptr);
      if (data == nullptr) throw std::bad_alloc();
      PCRE2_SIZE end = pass.end;
      pcre2_match_context* context = threadMatchState().loopContext;
      pcre2_set_callout(context, onCallout, &end);
      const int rc = pcre2_match(body, reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), pass.start,
                                 PCRE2_ANCHORED, data, context);
      if (rc != PCRE2_ERROR_NOMATCH) {
        check(rc);
        const Slots inner{pcre2_get_ovector_pointer(data), rc, loop.startSlot + 1};
        for (std::size_t slot = loop.startSlot + 1; slot < loop.endSlot; ++slot) {
          if (t.slots[slot].kind == Translation::Slot::Kind::group) captures_[t.slots[slot].index] = inner.at(slot);
        }
        for (std::size_t child : loop.children) resolveLoop(child, inner);
        return;
      }
    }
    // The body cannot be matched alone (it refers to a group outside it): the positions decide,
    // and where they cannot, the group keeps what the search gave it.
    decideByPosition(index, pass.start, true);
    for (std::size_t child : loop.children) {
      // A loop whose last pass began before this loop's last pass was not entered by it.
      const Capture childPass = slots.at(t.loops[child].startSlot);
      if (childPass.set() && childPass.start < pass.start) {
        for (std::size_t slot = t.loops[child].startSlot + 1; slot < t.loops[child].endSlot; ++slot) unsetSlot(slot);
      } else {
        resolveLoop(child, slots);
      }
    }
  }

  // Decides by their positions which groups of the loop (those in no loop within it) were set by
  // its last pass, which began at `passStart`, and unsets the others. Without `always`, nothing
  // changes unless every group is decided.
  bool decideByPosition(std::size_t index, PCRE2_SIZE passStart, bool always) {
    const Translation& t = impl_.translation;
    const LoopInfo& loop = t.loops[index];
    std::vector<std::size_t> stale;
    for (std::size_t slot = loop.startSlot + 1; slot < loop.endSlot; ++slot) {
      if (t.slots[slot].kind != Translation::Slot::Kind::group) continue;
      const std::size_t n = t.slots[slot].index;
      const GroupPlace& place = t.places[n];
      const Capture& c = captures_[n];
      if (place.loop != static_cast<int>(index) || !c.set()) continue;
      // A group in a lookbehind may lie before the start of the pass that set it; one in a
      // lookahead, or an empty one, may begin right where the next pass begins.
      const bool decided = !place.inLookbehind &&
                           (c.start != passStart || (!place.inLookaround && c.end > c.start));
      if (!decided && !always) return false;
      if (decided && c.start < passStart) stale.push_back(n);
    }
    for (std::size_t n : stale) captures_[n] = Capture{};
    return true;
  }

  void unsetSlot(std::size_t slot) {
    const Translation::Slot& s = impl_.translation.slots[slot];
    if (s.kind == Translation::Slot::Kind::group) captures_[s.index] = Capture{};
  }

  const RegExp& re_;
  const Compiled& impl_;
  std::string_view text_;
  pcre2_match_data* data_;
  std::vector<pcre2_match_data*> loopData_;
  std::vector<Capture> captures_;  // the groups of the match being built, by number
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

namespace {

constexpr uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;

// Whether the PCRE2 library is older than 10.45. Those take the first character a positive
// look-ahead at the start asks for as the first character of the match, and then look for the
// pattern's last required character after it, though it may be the same one: "(?=a)x*a" finds
// no match in "ba".
bool startOptimizationMissesLookaheads() {
  static const bool older = [] {
    char version[64] = {};
    if (pcre2_config(PCRE2_CONFIG_VERSION, version) < 0) return true;
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(version, "%u.%u", &major, &minor) != 2) return true;
    return major < 10 || (major == 10 && minor < 45);
  }();
  return older;
}

// Compiles a translated pattern, JIT too where it can (without JIT, not built in or out of
// executable memory, the interpreter runs it). Nothing when PCRE2 refuses it; `error` says why.
// A loop's body alone ends in a callout that may fail where the body could end elsewhere, so no
// repeat in it may be made possessive. A pattern with a positive look-ahead goes without the
// start-up optimizations where the library gets them wrong.
pcre2_code* compilePcre(const std::string& translated, bool ignoreCase, bool body, bool positiveLookahead,
                        int& error) {
  PCRE2_SIZE offset = 0;
  uint32_t options = kCompileOptions | (ignoreCase ? PCRE2_CASELESS : 0) | (body ? PCRE2_NO_AUTO_POSSESS : 0);
  if (positiveLookahead && startOptimizationMissesLookaheads()) options |= PCRE2_NO_START_OPTIMIZE;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                   &error, &offset, nullptr);
  if (code != nullptr) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

}  // namespace

RegExp RegExp::compile(std::string_view pattern, Flags flags) {
  auto impl = std::make_shared<Impl>();
  try {
    impl->compiled.translation = Translator(pattern, flags).run();
  } catch (const RegExpError& e) {
    throw RegExpError("Invalid regular expression: /" + std::string(pattern) + "/: " + e.what());
  }
  Compiled& compiled = impl->compiled;
  int err = 0;
  compiled.code = compilePcre(compiled.translation.pattern, flags.ignoreCase, false,
                              compiled.translation.positiveLookahead, err);
  if (compiled.code == nullptr) {
    throw RegExpError("Invalid regular expression: /" + std::string(pattern) + "/: " + pcreMessage(err));
  }
  impl->source = std::string(pattern);
  impl->flags = flags;
  // A body that refers to a group outside it has none of its own: it stays without one.
  for (LoopInfo& loop : compiled.translation.loops) {
    compiled.loopCodes.push_back(loop.body.empty() ? nullptr : compilePcre(loop.body, flags.ignoreCase, true,
                                                                compiled.translation.positiveLookahead, err));
    std::string().swap(loop.body);
  }
  uint32_t nameCount = 0;
  uint32_t entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(compiled.code, PCRE2_INFO_NAMECOUNT, &nameCount);
  pcre2_pattern_info(compiled.code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
  pcre2_pattern_info(compiled.code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t k = 0; k < nameCount; ++k) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(k) * entrySize;
    const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    // PCRE2's number counts the loops' markers too; the name stands for JavaScript's group.
    impl->names.emplace_back(reinterpret_cast<const char*>(entry + 2), compiled.translation.slots[number - 1].index);
  }
  return RegExp(std::move(impl));
}

const std::string& RegExp::source() const { return impl_->source; }
const RegExp::Flags& RegExp::flags() const { return impl_->flags; }
std::size_t RegExp::groupCount() const { return impl_->compiled.translation.groupSlot.size() - 1; }

std::optional<RegExpMatch> RegExp::exec(std::string_view text, std::size_t start) const {
  Search search(*this, impl_->compiled, text);
  return search.find(start);
}

bool RegExp::test(std::string_view text) const { return exec(text).has_value(); }

std::vector<RegExpMatch> RegExp::matchAll(std::string_view text) const {
  Search search(*this, impl_->compiled, text);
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
  Search search(*this, impl_->compiled, text);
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
