#include "ui/theme/color_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/theme/contrast.h"

namespace lumiqo::ui::theme {

namespace {

// sRGB <-> CIE L*a*b* under D65.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double fromLinear(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }
constexpr double kWhite[3] = {0.95047, 1.0, 1.08883};

double labF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }
double labFInverse(double f) {
  double cube = f * f * f;
  return cube > 216.0 / 24389.0 ? cube : (116.0 * f - 16.0) / (24389.0 / 27.0);
}

std::array<double, 3> toLab(const QColor& color) {
  double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
  double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
  double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
  double fx = labF(x / kWhite[0]), fy = labF(y / kWhite[1]), fz = labF(z / kWhite[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// The colour of L*a*b*, or nothing when it lies outside sRGB.
std::optional<QColor> fromLab(double l, double a, double b) {
  double fy = (l + 16.0) / 116.0;
  double fx = fy + a / 500.0;
  double fz = fy - b / 200.0;
  double x = labFInverse(fx) * kWhite[0], y = labFInverse(fy) * kWhite[1], z = labFInverse(fz) * kWhite[2];
  double rgb[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
                   0.0557 * x - 0.2040 * y + 1.0570 * z};
  QColor out;
  for (double& c : rgb) {
    if (c < -0.0005 || c > 1.0005) return std::nullopt;
    c = std::clamp(fromLinear(std::clamp(c, 0.0, 1.0)), 0.0, 1.0);
  }
  out.setRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]));
  return out;
}

}  // namespace

double toneOf(const QColor& color) { return toLab(color)[0]; }

QColor toneOf(const QColor& seed, double tone, double chromaScale) {
  auto lab = toLab(seed);
  double a = lab[1] * chromaScale, b = lab[2] * chromaScale;
  if (auto exact = fromLab(tone, a, b)) return *exact;
  // Largest chroma that fits, by bisection on the scale of a and b.
  double low = 0.0, high = 1.0;
  for (int i = 0; i < 24; ++i) {
    double mid = (low + high) / 2.0;
    if (fromLab(tone, a * mid, b * mid))
      low = mid;
    else
      high = mid;
  }
  return fromLab(tone, a * low, b * low).value_or(QColor(0, 0, 0));
}

ColorScheme ColorScheme::fromSeed(const QColor& seed, Brightness brightness, const Overrides& overrides) {
  const bool dark = brightness == Brightness::dark;
  constexpr double kNeutral = 0.08, kNeutralVariant = 0.16, kSecondary = 0.35;
  ColorScheme s;
  s.brightness = brightness;
  s.primary = toneOf(seed, dark ? 80 : 40);
  s.onPrimary = toneOf(seed, dark ? 20 : 100);
  s.primaryContainer = toneOf(seed, dark ? 30 : 90);
  s.onPrimaryContainer = toneOf(seed, dark ? 90 : 10);
  s.secondary = toneOf(seed, dark ? 80 : 40, kSecondary);
  s.secondaryContainer = toneOf(seed, dark ? 30 : 90, kSecondary);
  s.onSecondaryContainer = toneOf(seed, dark ? 90 : 10, kSecondary);
  s.surface = toneOf(seed, dark ? 6 : 98, kNeutral);
  s.surfaceContainer = toneOf(seed, dark ? 12 : 94, kNeutral);
  s.surfaceContainerHigh = toneOf(seed, dark ? 17 : 92, kNeutral);
  s.surfaceTint = s.primary;
  s.onSurface = toneOf(seed, dark ? 90 : 10, kNeutral);
  s.onSurfaceVariant = toneOf(seed, dark ? 80 : 30, kNeutralVariant);
  s.outline = toneOf(seed, dark ? 60 : 50, kNeutralVariant);
  s.outlineVariant = toneOf(seed, dark ? 30 : 80, kNeutralVariant);
  s.error = dark ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
  s.onError = dark ? QColor(0x60, 0x14, 0x10) : QColor(0xFF, 0xFF, 0xFF);
  s.status = StatusColors{
      .ok = QColor(0x4C, 0xAF, 0x50),
      .error = QColor(0xF4, 0x43, 0x36),
      .warning = QColor(0xFF, 0x98, 0x00),
      .off = QColor(0x9E, 0x9E, 0x9E),
      .on = QColor(0x03, 0xF7, 0x0B),
      .info = QColor(0x21, 0x96, 0xF3),
      .done = QColor(0x00, 0x96, 0x88),
      .alert = QColor(0xD3, 0x2F, 0x2F),
      .repair = QColor(0xEC, 0x03, 0xF8),
  };

  if (overrides.surface) s.surface = *overrides.surface;
  if (overrides.surfaceContainer) {
    s.surfaceContainer = *overrides.surfaceContainer;
    s.surfaceContainerHigh = overrides.surfaceContainer->lighter(dark ? 115 : 97);
  }
  if (overrides.surfaceTint) s.surfaceTint = *overrides.surfaceTint;
  if (overrides.secondary) s.secondary = *overrides.secondary;
  s.onSecondary = toneOf(s.secondary) > 60 ? QColor(0, 0, 0) : QColor(0xFF, 0xFF, 0xFF);
  return s;
}

double contrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    return 0.2126 * toLinear(c.redF()) + 0.7152 * toLinear(c.greenF()) + 0.0722 * toLinear(c.blueF());
  };
  double la = luminance(a), lb = luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

FilledColors filledColors(const QColor& fill) {
  FilledColors out;
  out.fill = fill;
  const QColor white(Qt::white);
  const QColor darkShade = toneOf(fill, 10);
  if (contrastRatio(white, fill) >= kTextContrast)
    out.text = white;
  else if (contrastRatio(darkShade, fill) >= kTextContrast)
    out.text = darkShade;
  else
    out.text = QColor(Qt::black);
  // Hover: a few tones away from the text.
  const double tone = toneOf(fill);
  const bool lightText = out.text == white;
  out.hover = toneOf(fill, std::clamp(lightText ? tone - 6 : tone + 6, 0.0, 100.0));
  return out;
}

QColor readableOn(const QColor& wanted, const QColor& background) {
  if (contrastRatio(wanted, background) >= kTextContrast) return wanted;
  const bool darkBackground = toneOf(background) < 50;
  for (double tone = toneOf(wanted); tone >= 0 && tone <= 100; tone += darkBackground ? 2 : -2) {
    const QColor shade = toneOf(wanted, tone);
    if (contrastRatio(shade, background) >= kTextContrast) return shade;
  }
  return darkBackground ? QColor(Qt::white) : QColor(Qt::black);
}

}  // namespace lumiqo::ui::theme
