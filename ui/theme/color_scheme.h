// Colour schemes generated from one seed colour, for light and dark brightness.
//
// Each role takes the seed's hue at a fixed tone (CIE L*, 0 black to 100 white), the way tonal
// palettes do: accents keep the seed's chroma, neutral roles keep a trace of it. Colours that do
// not fit the sRGB gamut at a tone lose chroma until they do.
#pragma once

#include <optional>

#include <QColor>

namespace lumiqo::ui::theme {

enum class Brightness { light, dark };

struct ColorScheme {
  Brightness brightness = Brightness::dark;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor surface, onSurface, onSurfaceVariant, surfaceContainer, surfaceContainerHigh, surfaceTint;
  QColor outline, outlineVariant;
  QColor error, onError;

  // Colours given explicitly replace the generated ones.
  struct Overrides {
    std::optional<QColor> surface, secondary, surfaceContainer, surfaceTint;
  };
  static ColorScheme fromSeed(const QColor& seed, Brightness brightness, const Overrides& overrides);
};

// The seed's hue and chroma at `tone`; `chromaScale` weakens the chroma (1 keeps it).
QColor toneOf(const QColor& seed, double tone, double chromaScale = 1.0);
// The tone (L*) of a colour.
double toneOf(const QColor& color);

}  // namespace lumiqo::ui::theme
