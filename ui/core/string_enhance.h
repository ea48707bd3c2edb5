// Text helpers of the screens.
#pragma once

#include <QString>

namespace lumiqo::ui::StringEnhance {

// The text with a zero-width space (U+200B) between every two user-perceived characters
// (grapheme clusters), so that a display may wrap it anywhere; "" stays "".
QString fixAutoLines(const QString& text);

}  // namespace lumiqo::ui::StringEnhance
