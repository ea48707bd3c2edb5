// The engine's language switch: whether its own texts (failure reports) are Chinese.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumiqo::Localizations {

// True when the language chosen in the UI settings is Chinese; when none is chosen (or no UI
// settings exist), when the system's language is.
bool isZH();

// Where the UI settings' chosen language comes from (a code such as "zh" or "en", or nothing when
// the user chose none). Unset until the UI settings exist.
void setChosenLanguage(std::function<std::optional<std::string>()> source);

// The language code of a locale or language tag ("zh_CN.UTF-8" and "zh-Hans-CN" give "zh"), lower
// case, with deprecated codes replaced by their current ones ("iw" gives "he").
std::string languageCode(std::string_view locale);

}  // namespace lumiqo::Localizations
