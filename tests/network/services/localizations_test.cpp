#include "network/services/localizations.h"

#include <cstdlib>

#include <gtest/gtest.h>

using namespace lumiqo;

namespace {

TEST(Localizations, LanguageCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_CN.UTF-8", "zh"}, {"zh-Hans-CN", "zh"}, {"ZH", "zh"}, {"en_US.UTF-8", "en"}, {"C", "c"},
      {"iw_IL", "he"},       {"in", "id"},         {"", ""},     {"de@euro", "de"},
  };
  for (const auto& [locale, code] : cases) EXPECT_EQ(Localizations::languageCode(locale), code) << locale;
}

TEST(Localizations, ChosenLanguageWinsOverTheSystem) {
  const char* saved = std::getenv("LC_ALL");
  std::string savedValue = saved ? saved : "";
  ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
  EXPECT_TRUE(Localizations::isZH());
  Localizations::setChosenLanguage([] { return std::optional<std::string>("en"); });
  EXPECT_FALSE(Localizations::isZH());
  Localizations::setChosenLanguage([] { return std::optional<std::string>(); });
  EXPECT_TRUE(Localizations::isZH()) << "no choice: the system's language";
  ::setenv("LC_ALL", "en_GB.UTF-8", 1);
  Localizations::setChosenLanguage([] { return std::optional<std::string>("zh"); });
  EXPECT_TRUE(Localizations::isZH());
  Localizations::setChosenLanguage(nullptr);
  EXPECT_FALSE(Localizations::isZH());
  if (saved) {
    ::setenv("LC_ALL", savedValue.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

}  // namespace
