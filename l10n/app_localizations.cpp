#include "l10n/app_localizations.h"

#include <stdexcept>

#include <QLocale>

#include "l10n/compound.h"
#include "network/services/localizations.h"

namespace lumiqo::l10n {

namespace {
std::unique_ptr<AppLocalizations>& activeSlot() {
  static std::unique_ptr<AppLocalizations> slot = std::make_unique<AppLocalizationsEn>();
  return slot;
}

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale) {
  std::string code = Localizations::languageCode(locale);
  if (code == "en") return std::make_unique<AppLocalizationsEn>();
  if (code == "zh") return std::make_unique<AppLocalizationsZh>();
  throw std::invalid_argument("no texts for the locale \"" + std::string(locale) + "\"");
}

bool AppLocalizationsDelegate::isSupported(std::string_view locale) {
  std::string code = Localizations::languageCode(locale);
  for (std::string_view supported : kSupportedLanguages) {
    if (code == supported) return true;
  }
  return false;
}

std::string resolveLanguage(const std::optional<std::string>& chosen, const QStringList& systemLocales) {
  if (chosen) {
    if (AppLocalizationsDelegate::isSupported(*chosen)) return Localizations::languageCode(*chosen);
    return std::string(kSupportedLanguages[0]);
  }
  for (const QString& locale : systemLocales) {
    std::string text = locale.toStdString();
    if (AppLocalizationsDelegate::isSupported(text)) return Localizations::languageCode(text);
  }
  return std::string(kSupportedLanguages[0]);
}

QStringList systemLocales() {
  QStringList locales = QLocale::system().uiLanguages();
  if (locales.isEmpty()) locales << QLocale::system().name();
  return locales;
}

const AppLocalizations& active() { return *activeSlot(); }

void setActiveLanguage(std::string_view code) { activeSlot() = lookupAppLocalizations(code); }

bool isZh() { return active().isZh(); }

QString tr(const Text& text) { return fromView(isZh() ? text.zh : text.en); }

namespace {

bool wordCharacter(QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); }

}  // namespace

QString joinWords(const QStringList& words, bool english) {
  QString joined;
  for (const QString& word : words) {
    // English words meet with a blank; punctuation and blanks of their own are kept as they are.
    if (english && !joined.isEmpty() && !word.isEmpty() && wordCharacter(joined.back()) &&
        wordCharacter(word.front())) {
      joined += QLatin1Char(' ');
    }
    joined += word;
  }
  return joined;
}

QString join(std::initializer_list<Text> words) {
  QStringList picked;
  for (const Text& word : words) picked << tr(word);
  return joinWords(picked, !isZh());
}

QString joinEnglish(std::initializer_list<Text> words) {
  QStringList picked;
  for (const Text& word : words) picked << fromView(word.en);
  return joinWords(picked, true);
}

}  // namespace lumiqo::l10n
