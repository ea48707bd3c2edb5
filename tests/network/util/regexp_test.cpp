#include "network/util/regexp.h"

#include <gtest/gtest.h>

#include "platform/js/js_engine.h"
#include "support/loop.h"

using namespace lumiqo;

namespace {

RegExp::Flags parseFlags(std::string_view text) {
  RegExp::Flags f;
  for (char c : text) {
    if (c == 'i') f.ignoreCase = true;
    if (c == 'm') f.multiLine = true;
    if (c == 's') f.dotAll = true;
    if (c == 'u') f.unicode = true;
    if (c == 'g') f.global = true;
  }
  return f;
}

struct MatchCase {
  const char* pattern;
  const char* flags;
  std::string text;
  // The whole match, or nothing when there is none.
  std::optional<std::string> expected;
};

// Edge cases where PCRE2's own reading of a pattern differs from JavaScript's; the wrapper
// follows JavaScript. The differential test below runs them through SpiderMonkey too.
const MatchCase kEdgeCases[] = {
    // "$" only at the very end, "^" only at the start, unless multiLine
    {"a$", "", "a\n", std::nullopt},
    {"a$", "m", "a\nb", "a"},
    {"a$", "m", "a\r\nb", "a"},
    {"^b", "", "a\nb", std::nullopt},
    {"^b", "m", "a\rb", "b"},
    {"^b", "m",
     "a\xE2\x80\xA8"
     "b",
     "b"},
    // escapes of characters by code
    {"\\u0041", "", "xA", "A"},
    {"\\x41\\x4", "", "Ax4", "Ax4"},
    {"\\u{41}", "u", "A", "A"},
    {"\\uD83D\\uDE00", "", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"\\101", "", "A", "A"},
    {"\\0", "", std::string("a\0b", 3), std::string("\0", 1)},
    {"\\cJ", "", "\n", "\n"},
    {"\\c1", "", "\\c1", "\\c1"},
    // identity escapes that mean something else in PCRE2
    {"\\a\\e\\z\\Q", "", "aezQ", "aezQ"},
    {"\\k", "", "k", "k"},
    {"\\p{L}", "", "p{L}", "p{L}"},
    {"\\p{L}", "u", "\xC3\xA9", "\xC3\xA9"},
    // empty classes
    {"[]", "", "abc", std::nullopt},
    {"a[]*b", "", "ab", "ab"},
    {"[^]", "", "\n", "\n"},
    // a class closes at its first "]"; "[" inside is literal
    {"[]a]", "", "a]", std::nullopt},
    {"[[:a]+", "", "[:a", "[:a"},
    {"[\\b]", "", "a\bb", "\b"},
    {"[\\d-z]+", "", "1-z", "1-z"},
    // back-references to groups that took no part match the empty text
    {"(a)|\\1b", "", "b", "b"},
    {"\\1(a)", "", "a", "a"},
    {"(?:(a)|b)\\1c", "", "bc", "bc"},
    // \8 and \9 without such groups are the digits; \1 without groups is octal 1
    {"\\8\\9", "", "89", "89"},
    {"(a)\\8", "", "a8", "a8"},
    {"\\1", "", "\x01", "\x01"},
    // "." stops at \r \n U+2028 U+2029 only
    {".", "", "\n", std::nullopt},
    {".", "", "\r", std::nullopt},
    {".", "", "\xE2\x80\xA8", std::nullopt},
    {".", "", "\xE2\x80\xA9", std::nullopt},
    {".", "", "\xC2\x85", "\xC2\x85"},
    {".", "s", "\n", "\n"},
    // \s holds the Unicode spaces; \w and \d stay ASCII
    {"\\s", "", "x\xC2\xA0", "\xC2\xA0"},
    {"\\s", "", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
    {"\\s", "", "\xE3\x80\x80", "\xE3\x80\x80"},
    {"\\S", "", "\xC2\xA0", std::nullopt},
    {"[\\S]", "",
     "\xC2\xA0"
     "a",
     "a"},
    {"[^\\s]", "",
     "\xC2\xA0"
     "a",
     "a"},
    {"\\w", "", "\xC3\xA9", std::nullopt},
    {"\\d", "", "\xD9\xA3", std::nullopt},
    {"\\W", "", "a\xC3\xA9", "\xC3\xA9"},
    {"\\D", "", "1\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    {"[^\\W]+", "i", "-kKs", "kKs"},
    {"[\\W]", "i", "k-", "-"},
    // braces that are no quantifier are literal
    {"a{", "", "a{", "a{"},
    {"a{1,2", "", "a{1,2", "a{1,2"},
    {"]}", "", "]}", "]}"},
    {"a{2}", "", "aaa", "aa"},
    // groups
    {"(?<year>\\d{4})-\\k<year>", "", "x2024-2024", "2024-2024"},
    {"(?=a)a", "", "ba", "a"},
    {"(?<=a)b", "", "ab", "b"},
    {"ABC", "i", "xabc", "abc"},
};

}  // namespace

TEST(RegExp, FollowsJavaScriptWherePcreDiffers) {
  for (const auto& c : kEdgeCases) {
    SCOPED_TRACE(std::string("/") + c.pattern + "/" + c.flags);
    auto re = RegExp::compile(c.pattern, parseFlags(c.flags));
    auto m = re.exec(c.text);
    if (!c.expected) {
      EXPECT_FALSE(m.has_value()) << "matched " << m->groups[0].value_or("");
      continue;
    }
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->groups[0], c.expected);
  }
}

TEST(RegExp, InvalidPatternsFailWithAClearMessage) {
  const char* invalid[] = {
      "(",
      ")",
      "[a",
      "a**",
      "a++",
      "a{2}{3}",
      "*a",
      "a|*",
      "[z-a]",
      "(?i)a",
      "\\",
      "(?<1a>x)",
      // PCRE2 cannot compile a lookbehind of varying length
      "(?<=a+)b",
  };
  for (const char* p : invalid) {
    SCOPED_TRACE(p);
    try {
      RegExp::compile(p);
      ADD_FAILURE() << "compiled";
    } catch (const RegExpError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(std::string("Invalid regular expression: /") + p + "/: "))
          << e.what();
    }
  }
  // Strict escapes under the unicode flag.
  for (const char* p : {"\\a", "\\8", "{", "\\u{110000}"}) {
    EXPECT_THROW(RegExp::compile(p, parseFlags("u")), RegExpError) << p;
  }
}

TEST(RegExp, ExecFromAnOffsetKeepsTheTextBehind) {
  auto startAnchor = RegExp::compile("^b");
  EXPECT_FALSE(startAnchor.exec("ab", 1).has_value());
  auto behind = RegExp::compile("(?<=a)b");
  auto m = behind.exec("ab", 1);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->index, 1u);
  auto groups = RegExp::compile("(a)|(b)").exec("b");
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->groups.size(), 3u);
  EXPECT_EQ(groups->groups[1], std::nullopt);
  EXPECT_EQ(groups->groups[2], "b");
}

TEST(RegExp, ReplaceExpandsAsJavaScriptDoes) {
  struct Case {
    const char* pattern;
    const char* flags;
    const char* text;
    const char* replacement;
    const char* expected;
  };
  const Case cases[] = {
      {"x*", "g", "abc", "-", "-a-b-c-"},
      {"b*", "g", "abc", "-", "-a--c-"},
      // an empty match steps one character, not one byte
      {"(?:)", "g", "\xE4\xB8\xAD\xE6\x96\x87", "-", "-\xE4\xB8\xAD-\xE6\x96\x87-"},
      {"a", "g", "aaa", "$&$&", "aaaaaa"},
      {"a", "", "aaa", "b", "baa"},
      {"(x)?b", "", "abc", "[$1]", "a[]c"},
      {"(b)", "", "abc", "$2$1$$", "a$2b$c"},
      {"(b)", "", "abc", "$10", "ab0c"},
      {"(b)", "", "abc", "$01", "abc"},
      {"b", "", "abc", "$1$0", "a$1$0c"},
      {"b", "", "abc", "[$`|$']", "a[a|c]c"},
      {"(?<n>b)", "", "abc", "<$<n>>", "a<b>c"},
      {"b", "", "abc", "$<n>", "a$<n>c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("/") + c.pattern + "/" + c.flags + " " + c.replacement);
    EXPECT_EQ(RegExp::compile(c.pattern, parseFlags(c.flags)).replace(c.text, c.replacement), c.expected);
  }
  auto digits = RegExp::compile("\\d+");
  EXPECT_EQ(digits.replaceAll("a1b22", [](const RegExpMatch& m) { return "<" + *m.groups[0] + "$1>"; }),
            "a<1$1>b<22$1>");
  EXPECT_EQ(digits.matchAll("1 22 333").size(), 3u);
}

TEST(RegExp, RunawayPatternOverALargeBodyFailsCleanly) {
  std::string body;
  body.reserve(4 * 1024 * 1024);
  while (body.size() < 4 * 1024 * 1024) body += "ab";
  auto re = RegExp::compile("(?:(a)|b)*c", parseFlags("g"));
  try {
    re.replaceAll(body, "x");
    ADD_FAILURE() << "no failure";
  } catch (const RegExpError& e) {
    EXPECT_NE(std::string(e.what()).find("(?:(a)|b)*c"), std::string::npos) << e.what();
  }
  // The same pattern still works on small texts afterwards.
  EXPECT_EQ(re.replaceAll("abcab", "x"), "xab");
}

TEST(RegExp, OneBudgetCoversAWholeReplaceAll) {
  // Every single search stays inside its own limits, but there are thousands of them.
  std::string body;
  while (body.size() < 4 * 1024 * 1024) {
    body.append(1500, 'a');
    body.push_back('c');
  }
  auto re = RegExp::compile("(?:(a)|b)*d|c", parseFlags("g"));
  EXPECT_THROW(re.replaceAll(body, "x"), RegExpError);
}

TEST(RegExp, InvalidUtf8InTheTextMatchesNoCharacter) {
  auto re = RegExp::compile("a.b");
  EXPECT_FALSE(
      re.test("a\xFF"
              "b"));
  EXPECT_TRUE(
      re.test("\xFF"
              "axb"));
  EXPECT_EQ(RegExp::compile("(?:)", parseFlags("g")).replaceAll("\xFF", "-"), "-\xFF-");
}

namespace {

// One row of the differential table: a pattern with its flags over a subject, and a replacement.
// `exception` names a documented difference: the row shows that Lumiqo's result differs from
// SpiderMonkey's for that reason (and the test fails once it no longer does, so the table keeps
// telling the truth).
struct DifferentialRow {
  const char* pattern;
  const char* flags;
  std::string subject;
  const char* replacement = "[$1]";
  const char* exception = nullptr;
};

const DifferentialRow kDifferentialRows[] = {
    // Each pass of a quantified group starts with the captures inside it unset.
    {"(?:(a)|b)+", "", "ab"},
    {"z(?:(b+)?a*c)*", "", "zaacbbbcac"},
    {"(?:(a)|b)+", "", "ba"},  // the last pass keeps its capture
    {"((a)|b)+", "", "ab", "[$1|$2]"},
    {"(?:(a)|(b))+", "", "ab", "[$1|$2]"},
    {"(?:(a)|(b))+", "", "ba", "[$1|$2]"},
    {"(?:(a)|b){2}", "", "ab"},
    {"(?:(a)|b){1,3}", "", "aab"},
    {"(?:(a)|b)+?c", "", "abc"},
    {"(?:(a)|b)*", "g", "ab-ba-b", "[$1]"},
    {"(\\d+)(?:,(\\d+))*", "", "1,22,333", "[$1|$2]"},
    {"(?:(\\w)(\\d)?)+", "", "a1b", "[$1|$2]"},
    {"(?:(?<x>a)|b)+", "", "ab", "[$<x>]"},
    // An empty capture where one pass ends and the next begins belongs to the earlier pass.
    {"(?:b()|c)+", "", "bc"},
    {"(?:x(y?)|z)+", "", "xz"},
    {"(?:x(y?)|z)+", "", "zx"},
    {"(?:b?(x?)c?)+", "", "bc"},
    // Captures inside look-arounds belong to the pass that ran them.
    {"(?:a(?=(b))|b)+", "", "ab"},
    {"(?:(?=(a))a|b)+", "", "ab"},
    {"(?:(?<=(a))b|c)+", "", "abc"},
    {"(?:(?<=(a))b|a)+", "", "abab"},
    // Nested quantified groups: a pass of the outer group resets the inner group's captures too.
    {"(?:(?:(a)|b)+c)+", "", "acbc"},
    {"(?:(?:(a)|b)+c)+", "", "bcac"},
    {"(?:c(?:(a)|b)*)+", "", "cac"},
    {"(?:c(?:(a)|b)*)+", "", "cacb"},
    {"(?:(?:(a)|b)(c)?)+", "", "acb", "[$1|$2]"},
    // A pass beyond the quantifier's minimum fails if it matches the empty text.
    {"(?:|a)*", "", "aa", "[$&]"},
    {"(a*)*", "", "b", "[$1]"},
    {"(x*)?", "", "y", "[$1]"},
    {"(?:(a)|b*)*?c", "", "abc", "[$1]"},
    {"(?:(b)*){1,3}", "", "bbc", "[$1]"},
    {"(?:(c|a)*?)*", "", "c", "[$1]"},
    {"(?:x(y*)?)+", "", "xyx", "[$1]"},
    {"(a*)+", "", "b", "[$1]"},  // the first pass of "+" may be empty
    {"(?:a|(?=b))*b", "g", "ab-b", "[$&]"},
    // A look-ahead at the start asks for the same character as the pattern's last one.
    {"(?=a)x*a", "", "babbc", "[$&]"},
    {"(?=a)(?:(?:\\x02b){1,3})*?a", "g", "babbc-a", "[$&]"},
    // Back-references inside a quantified group.
    {"(a)(?:\\1(b)?)+", "", "aaba", "[$1|$2]"},
    {"(?:(a)\\1)+", "", "aabb"},
    // Documented differences.
    {"(?:(a)|b\\1)+", "", "aba", "[$1]",
     "a back-reference to a group of the same quantified group still sees that group's value "
     "from an earlier pass until this pass sets it"},
    {"(?:^(a)|\\1(a)|(ab)){2}", "", "aab", "[$1|$2|$3]",
     "a back-reference to a group of the same quantified group still sees that group's value "
     "from an earlier pass until this pass sets it"},
    {"(?:|a){2,3}", "", "aa", "[$&]",
     "a pass beyond a minimum of two or more may match the empty text (JavaScript rejects it and "
     "tries the group's other ways)"},
    {"(?:|a)+", "", "aa", "[$&]",
     "a first pass of a quantified group of minimum 1 that matches the empty text ends the "
     "repetition (JavaScript tries more passes)"},
    {"(?:(a)|b){2}\\1", "", "aba", "[$&]",
     "a back-reference after a quantified group to a group its last pass did not set sees the value "
     "an earlier pass gave it"},
    {".", "", "\xF0\x9F\x98\x80", "[$&]",
     "text is UTF-8: a character outside the Basic Multilingual Plane is one character even "
     "without the unicode flag, where JavaScript sees two UTF-16 halves"},
    {"(?<=a+)b", "", "aab", "[$&]", "PCRE2 cannot compile a lookbehind of varying length"},
};

// Runs every row through SpiderMonkey's RegExp: the first match, every match and the replacement,
// with the text before each match instead of its index (JavaScript counts UTF-16 units, Lumiqo
// bytes). Lone surrogate halves in a result become U+FFFD, which UTF-8 JSON can carry.
constexpr const char* kProbe = R"(
function probe(rows) {
  const clean = s => s === undefined ? null
      : s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
  const match = (s, m) => ({before: clean(s.slice(0, m.index)), groups: Array.from(m, clean)});
  return rows.map(([pattern, flags, subject, replacement]) => {
    let re, all;
    try {
      re = new RegExp(pattern, flags);
      all = new RegExp(pattern, flags.includes("g") ? flags : flags + "g");
    } catch (e) {
      return {error: true};
    }
    const first = re.exec(subject);
    re.lastIndex = 0;
    return {first: first && match(subject, first), all: [...subject.matchAll(all)].map(m => match(subject, m)),
            replaced: clean(subject.replace(re, replacement))};
  });
}
)";

Json lumiqoResult(const std::string& pattern, const char* flags, const std::string& subject,
                  const std::string& replacement) {
  std::optional<RegExp> re;
  try {
    re = RegExp::compile(pattern, parseFlags(flags));
  } catch (const RegExpError&) {
    return Json{{"error", true}};
  }
  auto match = [&](const RegExpMatch& m) {
    Json groups = Json::array();
    for (const auto& g : m.groups) groups.push_back(g ? Json(*g) : Json(nullptr));
    return Json{{"before", subject.substr(0, m.index)}, {"groups", groups}};
  };
  auto first = re->exec(subject);
  Json all = Json::array();
  for (const auto& m : re->matchAll(subject)) all.push_back(match(m));
  return Json{
      {"first", first ? match(*first) : Json(nullptr)}, {"all", all}, {"replaced", re->replace(subject, replacement)}};
}

}  // namespace

TEST(RegExp, MatchesSpiderMonkeysRegExpOnTheDifferentialTable) {
  struct Probe {
    std::string pattern, subject, replacement;
    const char* flags;
    const char* exception;
  };
  std::vector<Probe> probes;
  for (const auto& row : kDifferentialRows) {
    probes.push_back({row.pattern, row.subject, row.replacement, row.flags, row.exception});
  }
  // The edge cases above, which their own test checks against recorded answers.
  for (const auto& c : kEdgeCases) probes.push_back({c.pattern, c.text, "[$&]", c.flags, nullptr});

  Json rows = Json::array();
  for (const auto& p : probes) rows.push_back(Json::array({p.pattern, p.flags, p.subject, p.replacement}));
  TestLoop loop;
  JsEngine engine(loop.io.get_executor(), JsLimits{});
  JsRun run;
  run.globals = {{"rows", rows}};
  run.scripts = {engine.compile(kProbe, "probe.js")};
  run.function = "probe";
  run.args = {JsArg::ofGlobal("rows")};
  const std::optional<Json> expected = loop.run(engine.run(std::move(run)));
  ASSERT_TRUE(expected && expected->is_array() && expected->size() == probes.size());

  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& p = probes[i];
    SCOPED_TRACE("/" + p.pattern + "/" + p.flags + " on \"" + p.subject + "\" with \"" + p.replacement + "\"");
    const Json ours = lumiqoResult(p.pattern, p.flags, p.subject, p.replacement);
    const Json& theirs = (*expected)[i];
    if (p.exception) {
      EXPECT_NE(ours, theirs) << "documented as a difference (" << p.exception << ") but both give " << ours.dump();
    } else {
      EXPECT_EQ(ours, theirs) << "Lumiqo:       " << ours.dump() << "\nSpiderMonkey: " << theirs.dump();
    }
  }
}
