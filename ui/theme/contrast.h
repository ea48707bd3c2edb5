// Text on filled controls: the contrast of two colours and the text colour that reads on a fill.
#pragma once

#include <QColor>

namespace lumiqo::ui::theme {

// The contrast ratio of two opaque colours by relative luminance (1 to 21; WCAG).
double contrastRatio(const QColor& a, const QColor& b);
// What text needs on a filled control: 4.5:1 (WCAG AA for normal text).
inline constexpr double kTextContrast = 4.5;

// The colours of a control filled with `fill`: the text is white when it reads there, else a dark
// shade of the fill's hue, else black (one of the two always reaches kTextContrast); the hover
// fill moves away from the text, so the text reads on it at least as well.
struct FilledColors {
  QColor fill, hover, text;
};
FilledColors filledColors(const QColor& fill);

// `wanted` (text or an icon) as it reads on `background`: itself when it reaches kTextContrast,
// else its hue made lighter (on a dark background) or darker until it does.
QColor readableOn(const QColor& wanted, const QColor& background);

}  // namespace lumiqo::ui::theme
