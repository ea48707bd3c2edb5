// The active language of this window and the one lookup of every visible text.
//
// Every text is a pair of literals, Chinese and English (`Text`), written where it is shown or in
// texts.h when several screens share it. `tr` picks the member of the active language; `join`
// picks each word and joins them: Chinese words without separator, English words with a blank
// where two words meet (l10n/compound.h). Outside texts never go through here.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>

namespace lumiqo::l10n {

// One visible text in both languages. `same` makes a text that exists in one language only.
struct Text {
  std::string_view zh;
  std::string_view en;
  static constexpr Text same(std::string_view text) { return Text{text, text}; }
};

// The localisation object of the active language; it carries no texts of its own.
class AppLocalizations {
 public:
  virtual ~AppLocalizations() = default;
  const std::string localeName;  // "en" or "zh"
  bool isZh() const { return localeName == "zh"; }

 protected:
  explicit AppLocalizations(std::string name) : localeName(std::move(name)) {}
};

class AppLocalizationsEn final : public AppLocalizations {
 public:
  AppLocalizationsEn() : AppLocalizations("en") {}
};

class AppLocalizationsZh final : public AppLocalizations {
 public:
  AppLocalizationsZh() : AppLocalizations("zh") {}
};

// The supported languages in order of preference for the fallback: English first.
inline constexpr std::string_view kSupportedLanguages[] = {"en", "zh"};

// "en" gives an AppLocalizationsEn and "zh" an AppLocalizationsZh (by language code, so "zh_TW"
// and "zh-Hant" are Chinese too); any other language fails with std::invalid_argument.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale);

// The root application's localisation delegate.
struct AppLocalizationsDelegate {
  static bool isSupported(std::string_view locale);
  static std::unique_ptr<AppLocalizations> load(std::string_view locale) { return lookupAppLocalizations(locale); }
  // Never: a language change reaches the screens through the rebuilt root.
  static bool shouldReload() { return false; }
};

// The language a window shows: the chosen one when it is set, else the system's preferred locales
// in order; the first whose language code is supported wins; English without a match.
std::string resolveLanguage(const std::optional<std::string>& chosen, const QStringList& systemLocales);
// The system's preferred locales, most preferred first.
QStringList systemLocales();

// The active localisation of this window (English until the root application first builds).
const AppLocalizations& active();
void setActiveLanguage(std::string_view code);
bool isZh();

// The member of the pair for the active language.
QString tr(const Text& text);
// Each word picked for the active language and joined: in English a blank goes between two
// words that would otherwise run together (l10n/compound.h).
QString join(std::initializer_list<Text> words);

}  // namespace lumiqo::l10n
