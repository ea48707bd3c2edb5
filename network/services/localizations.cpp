#include "network/services/localizations.h"

#include "base/strings.h"
#include "platform/os.h"

namespace lumiqo::Localizations {

namespace {
std::function<std::optional<std::string>()>& chosen() {
  static std::function<std::optional<std::string>()> source;
  return source;
}
}  // namespace

std::string languageCode(std::string_view locale) {
  std::size_t end = locale.find_first_of("-_.@");
  std::string code = toLowerAscii(trimView(locale.substr(0, end)));
  // Deprecated language subtags of the IANA registry with their preferred values.
  static const std::pair<const char*, const char*> kReplaced[] = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
  for (const auto& [old, current] : kReplaced) {
    if (code == old) return current;
  }
  return code;
}

bool isZH() {
  if (const auto& source = chosen()) {
    if (auto language = source(); language && !language->empty()) return languageCode(*language) == "zh";
  }
  return languageCode(platform::systemLocale()) == "zh";
}

void setChosenLanguage(std::function<std::optional<std::string>()> source) { chosen() = std::move(source); }

}  // namespace lumiqo::Localizations
