#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

#include "l10n/texts.h"
#include "network/util/localizations.h"
#include "platform/os.h"
#include "ui/configuration.h"
#include "ui/utils/string_enhance.h"

using namespace lumiqo;

namespace {

TEST(Languages, TheActiveLanguageIsTheChosenOneElseTheSystemsElseEnglish) {
  struct Case {
    std::optional<std::string> chosen;
    QStringList system;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, {"zh-CN", "en"}, "zh"},        {std::nullopt, {"fr-FR", "de"}, "en"},
      {std::nullopt, {"fr-FR", "zh-Hant-TW"}, "zh"}, {std::string("zh"), {"en-US"}, "zh"},
      {std::string("zh_TW"), {"en-US"}, "zh"},       {std::string("fr"), {"zh-CN"}, "en"},
      {std::string("en"), {"zh-CN"}, "en"},          {std::nullopt, {}, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.value_or("(none)") + " / " + c.system.join(',').toStdString());
    EXPECT_EQ(l10n::resolveLanguage(c.chosen, c.system), c.expected);
  }
  EXPECT_TRUE(l10n::lookupAppLocalizations("zh_TW")->isZh());
  EXPECT_EQ(l10n::lookupAppLocalizations("en_GB")->localeName, "en");
  EXPECT_THROW(l10n::lookupAppLocalizations("fr"), std::invalid_argument);
  EXPECT_FALSE(l10n::AppLocalizationsDelegate::shouldReload());
}

TEST(Languages, TextsArePickedByTheActiveLanguageAndCompoundsJoinWithoutSeparator) {
  constexpr l10n::Text open{"打开", "Open"};
  constexpr l10n::Text folder{"文件夹", "Folder"};
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(l10n::join({open, folder}), QStringLiteral("打开文件夹"));
  EXPECT_EQ(l10n::join({l10n::texts::noStart, l10n::texts::ellipsis}), QStringLiteral("未开始..."));
  l10n::setActiveLanguage("en");
  EXPECT_EQ(l10n::join({open, folder}), QStringLiteral("OpenFolder"));
  EXPECT_EQ(l10n::join({l10n::texts::appName}), QStringLiteral("Lumiqo"));
  EXPECT_EQ(l10n::tr(l10n::Text::same("启动成功")), QStringLiteral("启动成功"));
}

// The engine's own texts follow the language chosen in the shared UI settings once they exist.
TEST(Languages, TheEngineFollowsTheChosenLanguage) {
  auto& settings = ui::AppConfiguration::instance();
  const auto before = settings.language();
  settings.language(std::string("fr"));
  EXPECT_FALSE(Localizations::isZH());
  settings.language(std::string("zh_TW"));
  EXPECT_TRUE(Localizations::isZH());
  settings.language(std::string("en"));
  EXPECT_FALSE(Localizations::isZH());
  settings.language(std::nullopt);
  EXPECT_EQ(Localizations::isZH(), Localizations::languageCode(platform::systemLocale()) == "zh");
  settings.language(before);
  settings.finishWrites();
}

TEST(FixAutoLines, PutsAZeroWidthSpaceBetweenUserPerceivedCharacters) {
  const QChar zwsp(0x200B);
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // thumbs up, medium skin tone
  const QString accented = QString::fromUtf8("e\xCC\x81");                        // e + combining acute
  const Case cases[] = {
      {"empty", QString(), QString()},
      {"one letter", QStringLiteral("a"), QStringLiteral("a")},
      {"ascii", QStringLiteral("ab/c"), QStringLiteral("a") + zwsp + "b" + zwsp + "/" + zwsp + "c"},
      {"a combining mark stays with its letter", accented + "x", accented + zwsp + "x"},
      {"an emoji with skin tone is one character", thumbs + thumbs, thumbs + zwsp + thumbs},
      {"CJK", QStringLiteral("中文字"), QStringLiteral("中") + zwsp + "文" + zwsp + "字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::StringEnhance::fixAutoLines(c.text), c.expected);
  }
}

}  // namespace
