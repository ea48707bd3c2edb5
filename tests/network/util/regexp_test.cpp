#include "network/util/regexp.h"

#include <gtest/gtest.h>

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

}  // namespace

TEST(RegExp, FollowsJavaScriptWherePcreDiffers) {
  const MatchCase cases[] = {
      // "$" only at the very end, "^" only at the start, unless multiLine
      {"a$", "", "a\n", std::nullopt},
      {"a$", "m", "a\nb", "a"},
      {"a$", "m", "a\r\nb", "a"},
      {"^b", "", "a\nb", std::nullopt},
      {"^b", "m", "a\rb", "b"},
      {"^b", "m", "a\xE2\x80\xA8" "b", "b"},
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
      {"[\\S]", "", "\xC2\xA0" "a", "a"},
      {"[^\\s]", "", "\xC2\xA0" "a", "a"},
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
  for (const auto& c : cases) {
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
      "(", ")", "[a", "a**", "a++", "a{2}{3}", "*a", "a|*", "[z-a]", "(?i)a", "\\", "(?<1a>x)",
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
  EXPECT_FALSE(re.test("a\xFF" "b"));
  EXPECT_TRUE(re.test("\xFF" "axb"));
  EXPECT_EQ(RegExp::compile("(?:)", parseFlags("g")).replaceAll("\xFF", "-"), "-\xFF-");
}
