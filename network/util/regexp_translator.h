// The translation of an ECMAScript pattern into a PCRE2 pattern of the same meaning, and what the
// runner (regexp.cpp) needs to know of the result to give JavaScript's captures.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/util/regexp.h"

namespace lumiqo::regexp_detail {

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
  int parent = -1;  // the loop it lies in, if any
  std::vector<std::size_t> children;
  std::string body;  // the body alone, in PCRE2 syntax; empty when it cannot stand alone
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

// Characters of patterns.
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;
inline bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isSyntaxChar(char c) {
  switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
    case '/': return true;
    default: return false;
  }
}
inline std::string hexEscape(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
  return buf;
}

// One item of a character class: a single character or a set such as "\d".
struct ClassAtom {
  bool isSet = false;
  bool nothing = false;  // a lone surrogate: no UTF-8 character is one
  char32_t cp = 0;
  std::string set;
};

// Translates a JavaScript pattern into a PCRE2 pattern of the same meaning: the structure of the
// pattern (groups, loops, quantifiers) in regexp_translator.cpp, its escapes and character classes
// in regexp_translator_escapes.cpp. Fails with RegExpError giving the reason.
class Translator {
 public:
  Translator(std::string_view source, const RegExp::Flags& flags) : s_(source), flags_(flags) {}

  Translation run();

 private:
  enum class GroupKind { capture, plain, lookahead, lookbehind };

  // A group of the pattern, in the order the groups open.
  struct GroupInfo {
    GroupKind kind = GroupKind::plain;
    std::size_t number = 0;        // a capturing group's number
    int parent = -1;               // the group it lies in
    int loop = -1;                 // the loop it is, if it is one
    bool mayBeEmpty = false;       // its body may match nothing
    bool guarded = false;          // an empty pass of it fails (see Translation)...
    bool firstMayBeEmpty = false;  // ...except the first (a quantifier of minimum 1)
    std::size_t passSlot = 0;      // the slot of the marker where its pass begins (loops, guarded)
    std::size_t entrySlot = 0;     // the slot of the marker before it (firstMayBeEmpty)
  };

  [[noreturn]] void fail(const std::string& reason) const { throw RegExpError(reason); }

  bool at(std::size_t pos, char c) const { return pos < s_.size() && s_[pos] == c; }

  // Finds the groups before translating: the capturing ones (back-references depend on their
  // number and names), the loops (capturing or plain groups with captures inside that a
  // quantifier lets repeat), and the groups whose empty passes must fail. Whether a body may
  // match nothing is judged from its atoms: an alternative with a character, a class or a group
  // that cannot match nothing, each without a quantifier of minimum 0, never does; anything else
  // (assertions, back-references, look-arounds) is taken as possibly empty.
  void prescan();

  // Whether a quantifier at pos lets the atom before it match more than once.
  bool repeatsAt(std::size_t pos) const;

  // Numbers the slots as PCRE2 will (in the order their groups open: a loop's start marker, or a
  // guarded group's pass marker, right after the group itself, a loop's end marker after the
  // loop's quantifier, the marker before a guarded group whose first pass may be empty) and notes
  // where each capturing group lies.
  void number();

  // A back-reference to the group PCRE2 numbers `number`, or the callout that fails a pass ending
  // where that group (a pass marker) is, unless the group numbered `entry` (the marker before the
  // loop) is there too.
  static std::string slotReference(std::size_t number, bool guard, std::size_t entry = 0);

  // A loop's body as a pattern of its own: the body's translation, its back-references and
  // empty-pass callouts renumbered to the body's groups, then a callout that only lets a match
  // end where the pass ended. Empty when the body refers to a group outside it.
  std::string standAloneBody(std::size_t index) const;

  // Ends the loop whose group just closed: its end marker follows the quantifier.
  void endPendingLoop();

  // Decodes the UTF-8 character at pos and moves pos past it.
  char32_t decode(std::size_t& pos) const;

  void term();

  // Length of "{n}", "{n,}" or "{n,m}" at pos, or 0 when there is none.
  std::size_t braceQuantifierLength(std::size_t pos) const;

  void quantifier(std::size_t len);

  void literal(char32_t cp);

  // A character given by code; a lone surrogate can never match UTF-8 text.
  void codePointAtom(char32_t cp);

  void openGroup();

  // A group name up to its ">", which is consumed.
  std::string groupName();

  void closeGroup();

  // Up to three octal digits with a value of at most 0377 (legacy octal escape).
  char32_t legacyOctal();

  // "\xHH", "\uXXXX", a surrogate pair of two "\u" escapes, or with the unicode flag
  // "\u{X...}". i_ points at the "x" or "u"; nothing (and i_ unchanged) when the escape is not one.
  std::optional<char32_t> hexCharEscape();

  // "\p{...}" or "\P{...}" with the unicode flag; i_ points at the "p" or "P".
  std::string propertyEscape();

  void atomEscape();

  // One item of a class, at i_.
  ClassAtom classAtom();

  void characterClass();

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
  bool pendingLoopEnd_ = false;  // a loop's group closed; its quantifier comes next
  Translation t_;
};

}  // namespace lumiqo::regexp_detail
