// The runner's plain C++ glue: argument text, the start-up rectangle and the frame's brightness.
#include "runner/glue.h"

#include <gtest/gtest.h>

namespace lumiqo::runner {
namespace {

TEST(WideToUtf8, ConvertsValidUtf16AndGivesEmptyForInvalid) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"multi_window", "multi_window"},
      {"BMP", u"\u00e9\u4e2d\u6587", "\xc3\xa9\xe4\xb8\xad\xe6\x96\x87"},
      {"surrogate pair", u"a\U0001F600b",
       "a\xf0\x9f\x98\x80"
       "b"},
      {"lone high surrogate", std::u16string{u'a', char16_t(0xD83D)}, ""},
      {"lone high surrogate before a letter", std::u16string{char16_t(0xD83D), u'a'}, ""},
      {"lone low surrogate", std::u16string{u'a', char16_t(0xDE00), u'b'}, ""},
      {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToUtf8(c.text), c.utf8) << c.what;
}

TEST(ArgumentsUtf8, DropsTheProgramAndEmptiesInvalidUtf8InPlace) {
  const char* argv[] = {"/opt/Lumiqo/Lumiqo", "multi_window", "3",    "{\"name\":\"a b\"}", "\xff\xfe", "-platform",
                        "caf\xc3\xa9",        "\xed\xa0\x80", nullptr};
  EXPECT_EQ(argumentsUtf8(8, argv),
            (std::vector<std::string>{"multi_window", "3", "{\"name\":\"a b\"}", "", "-platform", "caf\xc3\xa9", ""}));
  EXPECT_TRUE(argumentsUtf8(1, argv).empty());
}

TEST(ScaleToDpi, ScalesTheStartRectangleAndTruncates) {
  struct Case {
    unsigned dpi;
    PixelRect rect;
  };
  const Case cases[] = {
      {96, {10, 10, 980, 680}},     // 100 %
      {120, {12, 12, 1225, 850}},   // 125 %: 12.5 truncated
      {144, {15, 15, 1470, 1020}},  // 150 %
      {192, {20, 20, 1960, 1360}},  // 200 %
  };
  for (const Case& c : cases) EXPECT_EQ(scaleToDpi({10, 10}, {980, 680}, c.dpi), c.rect) << c.dpi;
  EXPECT_EQ(scaleToDpi({-7, 3}, {1, 1}, 120), (PixelRect{-8, 3, 1, 1})) << "toward zero, not down";
}

TEST(DarkFrameFor, MapsTheLightThemeSetting) {
  EXPECT_EQ(darkFrameFor(std::nullopt), std::nullopt) << "unreadable keeps the frame";
  EXPECT_EQ(darkFrameFor(0u), true);
  EXPECT_EQ(darkFrameFor(1u), false);
  EXPECT_EQ(darkFrameFor(2u), false);
}

}  // namespace
}  // namespace lumiqo::runner
