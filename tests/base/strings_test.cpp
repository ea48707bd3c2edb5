#include "base/strings.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/bytes.h"

using namespace lumiqo;

TEST(Hex, HexToInt) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  const Case cases[] = {
      {"1a", 26},
      {"1A", 26},
      {"", 0},
      {"0", 0},
      {"ffffffffffffffff", -1},
      {"7fffffffffffffff", INT64_MAX},
      {"10000000000000000", 0},  // the 17th digit adds nothing
      {"1ffffffffffffffff", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hexToInt(c.text), c.value) << c.text;
  for (const char* bad : {"0x1a", " 1", "-1", "g", "+1"}) {
    try {
      hexToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const FormatException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid hexadecimal value ") + bad);
    }
  }
}

TEST(Hex, IntToHex) {
  EXPECT_EQ(intToHex(255), "FF");
  EXPECT_EQ(intToHex(0), "0");
  EXPECT_EQ(intToHex(10), "A");
  EXPECT_EQ(intToHex(-255), "-FF");
  EXPECT_EQ(intToHex(INT64_MIN), "-8000000000000000");
}

TEST(Strings, Helpers) {
  EXPECT_EQ(Strings::trimWrap("'a'"), "a");
  EXPECT_EQ(Strings::trimWrap("''"), "");
  EXPECT_EQ(Strings::trimWrap("'"), "'");
  EXPECT_EQ(Strings::trimWrap("'ab"), "'ab");
  auto pieces = Strings::chunk(std::string(130, 'x'));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].size(), 2u);
  EXPECT_TRUE(Strings::chunk("").empty());
  EXPECT_EQ(StringEnhance::splitFirst("a = b = c", '='), (std::vector<std::string>{"a", "b = c"}));
  EXPECT_EQ(StringEnhance::splitFirst(" no sep ", '='), (std::vector<std::string>{" no sep "}));
  EXPECT_EQ(StringEnhance::camelCaseToSpaced("requestReplace"), "request replace");
  EXPECT_EQ(StringEnhance::camelCaseToSpaced("URLPath"), "urlpath");
}

TEST(Strings, RandomString) {
  auto s = RandomUtil::randomString(16);
  ASSERT_EQ(s.size(), 16u);
  for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  EXPECT_NE(RandomUtil::randomString(16), RandomUtil::randomString(16));
}

TEST(Strings, ParseDecimal) {
  EXPECT_EQ(parseDecimal(" 12 "), 12);
  EXPECT_EQ(parseDecimal("-3"), -3);
  for (const char* bad : {"", "1.5", "0x1", "12a", "99999999999999999999", "-"}) {
    EXPECT_THROW(parseDecimal(bad), FormatException) << bad;
  }
}

TEST(Strings, DateTimeFormat) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 1;
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(DateTimeFormat::format(t), "2024-03-07 09:05:01");
}

TEST(Bytes, Latin1AndUtf8Conversions) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(utf8ToLatin1(latin1ToUtf8(all)), all);
  const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                 {"plain", "plain"},
                                                                 {"\xE9", "\xC3\xA9"},
                                                                 {"caf\xE9 au lait", "caf\xC3\xA9 au lait"},
                                                                 {"\xFF\x80x\xA0", "\xC3\xBF\xC2\x80x\xC2\xA0"}};
  for (auto [latin1, utf8] : cases) EXPECT_EQ(latin1ToUtf8(latin1), utf8) << latin1;
  // Characters above U+00FF become their UTF-8 bytes.
  EXPECT_EQ(utf8ToLatin1("\xE4\xB8\xAD"), (Bytes{0xE4, 0xB8, 0xAD}));
  EXPECT_TRUE(isValidUtf8(std::string_view("h\xC3\xA9")));
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "\xFF"}) {
    EXPECT_FALSE(isValidUtf8(std::string_view(bad))) << bad;
  }
}

TEST(JsonQuoted, EscapesAsTheJsonLibraryDoesWhereverTheByteFallsInAWord) {
  // The scan takes eight bytes at a time: put every kind of byte at every place of two words
  // and a tail, among plain ASCII, and compare with nlohmann::json's own dump.
  const std::string specials[] = {"\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", " ", "/", "\xc3\xa9", "\xe2\x82\xac"};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 19; ++at) {
      std::string text = std::string(at, 'a') + special + std::string(19 - at, 'b');
      std::string quoted;
      appendJsonQuoted(quoted, text);
      EXPECT_EQ(quoted, nlohmann::json(text).dump()) << "at " << at;
    }
  }
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at : {0, 3, 7, 8, 15, 16, 20}) {
      std::string bytes = std::string(at, 'x') + static_cast<char>(byte) + std::string(20 - at, 'y');
      std::string quoted;
      appendJsonQuotedLatin1(quoted, bytes);
      EXPECT_EQ(quoted, nlohmann::json(latin1ToUtf8(bytes)).dump()) << "byte " << byte << " at " << at;
    }
  }
  std::string empty;
  appendJsonQuotedLatin1(empty, "");
  EXPECT_EQ(empty, "\"\"");
}

TEST(JsonQuoted, LongTextsComeOutWholeWhateverTheirEscapesWeigh) {
  // Texts of a few buffers' length whose bytes grow by one, two or six characters, and random
  // bytes, appended after text that is already there.
  std::mt19937 random(7);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string inputs[] = {std::string(9000, 'a'), std::string(9001, '\x01'), std::string(7777, '\xe9'),
                                std::string(5000, '"') + std::string(5003, 'z'), noise};
  for (const auto& bytes : inputs) {
    std::string quoted = "before:";
    appendJsonQuotedLatin1(quoted, bytes);
    EXPECT_EQ(quoted, "before:" + nlohmann::json(latin1ToUtf8(bytes)).dump()) << bytes.size();
  }
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i % 3 == 0 ? "\xe2\x82\xac" : i % 3 == 1 ? "\n" : "q";
  std::string quoted;
  appendJsonQuoted(quoted, text);
  EXPECT_EQ(quoted, nlohmann::json(text).dump());
}
