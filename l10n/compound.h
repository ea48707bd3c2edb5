// How compound labels are joined: Chinese words without separator, English words with a blank
// where two words meet (letters or digits on both sides); punctuation and the blanks a word
// carries itself stay as they are. `join` (app_localizations.h) follows this rule.
#pragma once

#include <initializer_list>

#include <QString>
#include <QStringList>

#include "l10n/app_localizations.h"

namespace lumiqo::l10n {

// The rule on texts already picked.
QString joinWords(const QStringList& words, bool english);
// The English form of join, whatever the active language (labels of test actions).
QString joinEnglish(std::initializer_list<Text> words);

}  // namespace lumiqo::l10n
