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

// The colours that tell the state of a thing (installed or missing, on or off, a warning), the
// same in both brightnesses: screens take them from here, never from colours of their own.
struct StatusColors {
  QColor ok;       // works, installed, trusted, playing: green
  QColor error;    // failed, missing, expired, untrusted: red
  QColor warning;  // a notice or a script's warning line: orange
  QColor off;      // switched off, nothing there, secondary text: grey
  QColor on;       // a lit lamp (the server runs, a rule item is on): bright green
  QColor info;     // an action of the web-page capture, a link-like control: blue
  QColor done;     // a finished download's file: teal
  QColor alert;    // the fill of a count badge and of a failure toast: deep red
  QColor repair;   // the network repair action: magenta
};

struct ColorScheme {
  Brightness brightness = Brightness::dark;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor surface, onSurface, onSurfaceVariant, surfaceContainer, surfaceContainerHigh, surfaceTint;
  QColor outline, outlineVariant;
  QColor error, onError;
  StatusColors status;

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
