#include "l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QRegularExpression>

#include "l10n/compound.h"
#include "l10n/texts.h"
#include "network/services/localizations.h"
#include "platform/os.h"
#include "support/temp_dir.h"
#include "ui/core/configuration.h"
#include "ui/ui_support.h"
#include "ui/core/string_enhance.h"

using namespace lumiqo;

namespace {

TEST(Languages, TheActiveLanguageIsTheChosenOneElseTheSystemsElseEnglish) {
  struct Case {
    std::optional<std::string> chosen;
    QStringList system;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, {"zh-CN", "en"}, "zh"},         {std::nullopt, {"fr-FR", "de"}, "en"},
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
  EXPECT_EQ(l10n::join({open, folder}), QStringLiteral("Open Folder"));
  EXPECT_EQ(l10n::join({l10n::texts::appName}), QStringLiteral("Lumiqo"));
  EXPECT_EQ(l10n::tr(l10n::Text::same("启动成功")), QStringLiteral("启动成功"));
}

// Compound labels: Chinese words join as they are, English words with a blank where two words
// would otherwise run together; punctuation and blanks of their own stay as they are.
TEST(Languages, EnglishCompoundsKeepTheirBlanks) {
  constexpr l10n::Text certificate{"证书", "Certificate"}, installed{"已安装", "Installed"};
  constexpr l10n::Text local{"本地", "Local"}, proxy{"代理", "Proxy"}, listen{"监听", "Listening"};
  constexpr l10n::Text merge{"合并文件", "Merge Files"}, fail{"失败", "fail"};
  constexpr l10n::Text ssl = l10n::Text::same("SSL"), notEnabled{"未启用", "not enabled"};
  constexpr l10n::Text now{"现在", "Now "}, install{"安装根证书", "Install Certificate"};
  constexpr l10n::Text language{"语言", "Language"}, colon = l10n::Text::same(": ");
  constexpr l10n::Text blank = l10n::Text::same(" "), loopback = l10n::Text::same("127.0.0.1");
  constexpr l10n::Text sep = l10n::Text::same(":"), empty = l10n::Text::same("");
  struct Case {
    std::initializer_list<l10n::Text> words;
    const char* en;
    const char* zh;
  } cases[] = {
      {{certificate, installed}, "Certificate Installed", "证书已安装"},
      {{local, proxy, listen, blank, loopback, sep}, "Local Proxy Listening 127.0.0.1:", "本地代理监听 127.0.0.1:"},
      {{merge, fail}, "Merge Files fail", "合并文件失败"},
      {{ssl, notEnabled}, "SSL not enabled", "SSL未启用"},
      {{now, install}, "Now Install Certificate", "现在安装根证书"},
      {{language, colon}, "Language: ", "语言: "},
      {{l10n::texts::noStart, l10n::texts::ellipsis}, "No Start...", "未开始..."},
      {{empty, certificate, empty, installed}, "Certificate Installed", "证书已安装"},
  };
  for (const auto& c : cases) {
    l10n::setActiveLanguage("en");
    EXPECT_EQ(l10n::join(c.words).toStdString(), c.en);
    l10n::setActiveLanguage("zh");
    EXPECT_EQ(l10n::join(c.words).toStdString(), c.zh);
    EXPECT_EQ(l10n::joinEnglish(c.words).toStdString(), c.en) << "whatever the active language";
  }
  l10n::setActiveLanguage("en");
}

// Every text of l10n/ exists in both languages: a text the same in both is only punctuation,
// blanks, numbers or a name; no English text holds Chinese, none runs two words together.
TEST(Languages, EveryTextHasBothLanguagesAndEnglishKeepsItsBlanks) {
  const std::set<std::string> sameByNature = {
      ":",         "：",  "！",   " ",       "  ",      "...", ": ",       " URL ",      "URL",
      "127.0.0.1", "SSL", "中文", "English", "ffmpeg ", "V ",  "Android ", "JavaScript", "yyyy-MM-dd HH:mm:ss",
      "Lumiqo — ", ""};
  // Names written together on purpose.
  const std::vector<std::string> names = {"WeChat", "JavaScript", "FFmpeg", "RegExp", "OpenSSL", "GnuTLS"};
  const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
  const QRegularExpression definition(
      QStringLiteral(R"re(inline constexpr Text (\w+)\s*(=\s*Text::same\(|\{)(.*?)(\);|\};))re"),
      QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpression chinese(QStringLiteral("[\\x{3400}-\\x{9fff}]"));
  const QRegularExpression runTogether(QStringLiteral("[a-z][A-Z]|[a-z][,.;:!?][A-Za-z]"));
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(LUMIQO_SOURCE_DIR) / "l10n")) {
    if (entry.path().extension() != ".h") continue;
    const QString source = QString::fromStdString(ui_test::readFile(entry.path()));
    for (auto it = definition.globalMatch(source); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      const std::string name = entry.path().filename().string() + ":" + m.captured(1).toStdString();
      // Adjacent literals are one text; a comma between them parts Chinese from English.
      QStringList parts{QString()};
      const QString body = m.captured(3);
      int at = 0;
      for (auto lit = literal.globalMatch(body); lit.hasNext();) {
        const QRegularExpressionMatch l = lit.next();
        if (body.mid(at, l.capturedStart() - at).contains(QLatin1Char(','))) parts << QString();
        parts.back() += l.captured(1);
        at = l.capturedEnd();
      }
      ++seen;
      if (m.captured(2).startsWith(QLatin1Char('='))) {
        EXPECT_TRUE(sameByNature.count(parts.front().toStdString())) << name << " exists in one language only";
        continue;
      }
      ASSERT_EQ(parts.size(), 2) << name;
      const QString en = parts[1];
      EXPECT_FALSE(chinese.match(en).hasMatch()) << name << ": " << en.toStdString();
      QString checked = en;
      for (const auto& n : names) checked.remove(QString::fromStdString(n));
      checked.replace(QStringLiteral("\\r\\n"), QStringLiteral(" "));
      EXPECT_FALSE(runTogether.match(checked).hasMatch()) << name << " runs words together: " << en.toStdString();
    }
  }
  EXPECT_GT(seen, 300);
}

// The engine's own texts follow the language chosen in the window's UI settings once they share it,
// and the system's again once those settings are gone.
TEST(Languages, TheEngineFollowsTheChosenLanguage) {
  const bool systemZH = Localizations::languageCode(platform::systemLocale()) == "zh";
  TempDir dir;
  auto settings = std::make_unique<ui::AppConfiguration>(dir / "UiConfig", dir.path());
  settings->initConfig();
  settings->language(std::string(systemZH ? "en" : "zh_CN"));
  EXPECT_EQ(Localizations::isZH(), systemZH) << "not before the settings share their language";
  settings->shareLanguageWithEngine();
  EXPECT_EQ(Localizations::isZH(), !systemZH);
  settings->language(std::string("fr"));
  EXPECT_FALSE(Localizations::isZH());
  settings->language(std::string("zh_TW"));
  EXPECT_TRUE(Localizations::isZH());
  settings->language(std::string("en"));
  EXPECT_FALSE(Localizations::isZH());
  settings->language(std::nullopt);
  EXPECT_EQ(Localizations::isZH(), systemZH);
  settings->language(std::string(systemZH ? "en" : "zh_CN"));
  settings->finishWrites();
  settings.reset();
  EXPECT_EQ(Localizations::isZH(), systemZH);
}

TEST(FixAutoLines, PutsAZeroWidthSpaceBetweenUserPerceivedCharacters) {
  const QChar zwsp(0x200B);
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // thumbs up, medium skin tone
  const QString accented = QString::fromUtf8("e\xCC\x81");                       // e + combining acute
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
