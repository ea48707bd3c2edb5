#include "network/util/regexp_translator.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"

namespace lumiqo::regexp_detail {

namespace {

// "^", "$" and "." in PCRE2 terms: line terminators are \n, \r, U+2028 and U+2029.
constexpr const char* kLineStart = "(?<![^\\n\\r\\x{2028}\\x{2029}])";
constexpr const char* kLineEnd = "(?![^\\n\\r\\x{2028}\\x{2029}])";
constexpr const char* kNotLineTerminator = "[^\\n\\r\\x{2028}\\x{2029}]";

}  // namespace

Translation Translator::run() {
  prescan();
  number();
  while (i_ < s_.size()) term();
  if (!groups_.empty()) fail("Unterminated group");
  endPendingLoop();
  t_.pattern = std::move(out_);
  for (std::size_t l = 0; l < t_.loops.size(); ++l) t_.loops[l].body = standAloneBody(l);
  return std::move(t_);
}

void Translator::prescan() {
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
  int lastGroup = -1;            // the group that is the last atom, if one is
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
        if (!at(k + 2, '<'))
          k += 2;
        else if (at(k + 3, '=') || at(k + 3, '!'))
          k += 3;
        else
          k = std::min(s_.find('>', k), s_.size() - 1);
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

bool Translator::repeatsAt(std::size_t pos) const {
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

void Translator::number() {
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
        if (infos_[up].loop >= 0)
          place.loop = infos_[up].loop;
        else if (infos_[up].kind == GroupKind::lookahead)
          place.inLookaround = true;
        else if (infos_[up].kind == GroupKind::lookbehind)
          place.inLookaround = place.inLookbehind = true;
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

std::string Translator::slotReference(std::size_t number, bool guard, std::size_t entry) {
  if (!guard) return "\\g{" + std::to_string(number) + "}";
  return "(?C\"" + std::to_string(number) + (entry > 0 ? "," + std::to_string(entry) : "") + "\")";
}

std::string Translator::standAloneBody(std::size_t index) const {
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

void Translator::endPendingLoop() {
  if (pendingLoopEnd_) out_ += "()";
  pendingLoopEnd_ = false;
}

char32_t Translator::decode(std::size_t& pos) const {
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

void Translator::term() {
  char c = s_[i_];
  if (pendingLoopEnd_ && c != '*' && c != '+' && c != '?' && c != '{') endPendingLoop();
  switch (c) {
    case '\\': atomEscape(); return;
    case '[':
      characterClass();
      canRepeat_ = true;
      return;
    case '(': openGroup(); return;
    case ')': closeGroup(); return;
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
    case '?': quantifier(1); return;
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
    default: literal(decode(i_)); return;
  }
}

std::size_t Translator::braceQuantifierLength(std::size_t pos) const {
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

void Translator::quantifier(std::size_t len) {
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

void Translator::literal(char32_t cp) {
  if (cp < 0x80 && (isSyntaxChar(static_cast<char>(cp)) || cp == 0)) {
    out_ += hexEscape(cp);
  } else {
    appendUtf8(out_, cp);
  }
  canRepeat_ = true;
}

void Translator::codePointAtom(char32_t cp) {
  if (isSurrogate(cp)) {
    out_ += "(?:(?!))";
    canRepeat_ = true;
    return;
  }
  out_ += hexEscape(cp);
  canRepeat_ = true;
}

void Translator::openGroup() {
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

std::string Translator::groupName() {
  std::size_t end = s_.find('>', i_);
  if (end == std::string_view::npos || end == i_) fail("Invalid capture group name");
  std::string name(s_.substr(i_, end - i_));
  for (std::size_t k = 0; k < name.size(); ++k) {
    char c = name[k];
    bool ok =
        isAsciiLetter(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80 || (k > 0 && isDigit(c));
    if (!ok) fail("Invalid capture group name");
  }
  i_ = end + 1;
  return name;
}

void Translator::closeGroup() {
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

}  // namespace lumiqo::regexp_detail
