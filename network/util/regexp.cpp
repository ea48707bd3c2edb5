#define PCRE2_CODE_UNIT_WIDTH 8
#include "network/util/regexp.h"
#include "network/util/regexp_translator.h"

#include "base/bytes.h"

#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace lumiqo {

namespace {

using regexp_detail::GroupPlace;
using regexp_detail::isDigit;
using regexp_detail::LoopInfo;
using regexp_detail::Translation;

// Limits of one search and of one operation. The JIT stack bounds deep backtracking, the match
// and heap limits bound the interpreter (used when JIT is not available) and long searches, and
// the time budget bounds an operation that makes many searches (a replace-all).
constexpr std::size_t kJitStackStart = 64 * 1024;
constexpr std::size_t kJitStackMax = 4 * 1024 * 1024;
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr auto kOperationBudget = std::chrono::seconds(2);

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
      if (c == ',')
        ++count;
      else
        numbers[count] = numbers[count] * 10 + static_cast<std::size_t>(c - '0');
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
      if (!c.set())
        m.groups.emplace_back(std::nullopt);
      else
        m.groups.emplace_back(std::string(text_.substr(c.start, c.end - c.start)));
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
      const bool decided = !place.inLookbehind && (c.start != passStart || (!place.inLookaround && c.end > c.start));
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
pcre2_code* compilePcre(const std::string& translated, bool ignoreCase, bool body, bool positiveLookahead, int& error) {
  PCRE2_SIZE offset = 0;
  uint32_t options = kCompileOptions | (ignoreCase ? PCRE2_CASELESS : 0) | (body ? PCRE2_NO_AUTO_POSSESS : 0);
  if (positiveLookahead && startOptimizationMissesLookaheads()) options |= PCRE2_NO_START_OPTIMIZE;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &error,
                                   &offset, nullptr);
  if (code != nullptr) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

}  // namespace

RegExp RegExp::compile(std::string_view pattern, Flags flags) {
  auto impl = std::make_shared<Impl>();
  try {
    impl->compiled.translation = regexp_detail::Translator(pattern, flags).run();
  } catch (const RegExpError& e) {
    throw RegExpError("Invalid regular expression: /" + std::string(pattern) + "/: " + e.what());
  }
  Compiled& compiled = impl->compiled;
  int err = 0;
  compiled.code =
      compilePcre(compiled.translation.pattern, flags.ignoreCase, false, compiled.translation.positiveLookahead, err);
  if (compiled.code == nullptr) {
    throw RegExpError("Invalid regular expression: /" + std::string(pattern) + "/: " + pcreMessage(err));
  }
  impl->source = std::string(pattern);
  impl->flags = flags;
  // A body that refers to a group outside it has none of its own: it stays without one.
  for (LoopInfo& loop : compiled.translation.loops) {
    compiled.loopCodes.push_back(loop.body.empty() ? nullptr
                                                   : compilePcre(loop.body, flags.ignoreCase, true,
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
