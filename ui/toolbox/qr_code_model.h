// The QR code page's rules: the error-correction levels, encoding a text at the smallest version
// that holds it (libqrencode, modes chosen automatically), the module sizes on screen and in the
// saved PNG (the picture itself is drawn by the page, qr_code_page.h).
#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QString>

namespace lumiqo::ui::toolbox {

// The error-correction level, held as its two-bit indicator value of the QR standard.
enum class QrErrorLevel { medium = 0, low = 1, high = 2, quartile = 3 };

namespace qr {

// The drop-down's order.
inline constexpr std::array<QrErrorLevel, 4> kLevels = {QrErrorLevel::low, QrErrorLevel::medium, QrErrorLevel::quartile,
                                                        QrErrorLevel::high};
// "Low", "Medium", "Quartile", "High" (in the active language).
QString levelName(QrErrorLevel level);
// The encoder's level (QRecLevel: L 0, M 1, Q 2, H 3).
int libraryLevel(QrErrorLevel level);

// A code: n modules per side, row by row.
struct QrMatrix {
  int size = 0;
  int version = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x]; }
};

// The text (as UTF-8) at that level; nothing when it does not fit in version 40.
std::optional<QrMatrix> encode(const QString& text, QrErrorLevel level);

// The smallest square of the page and of the image, the quiet zone around the code in modules,
// and the fewest pixels a module takes, below which readers (and eyes) lose it.
inline constexpr int kSide = 300;
inline constexpr int kQuietModules = 4;
inline constexpr int kMinModulePixels = 3;

// The module size in whole pixels for n modules per side: the code and its quiet zone on every
// side fit in the square, with at least kMinModulePixels per module.
int moduleSize(int n);
// The side of the square that holds n modules per side: kSide, or more when modules of
// kMinModulePixels and the quiet zone need it.
int sideFor(int n);
// How many bytes of text the largest code (version 40) holds at that level, in 8-bit mode.
int capacity(QrErrorLevel level);
// The text's length as the code counts it (its UTF-8 bytes).
int byteLength(const QString& text);

}  // namespace qr

class QrCodeModel {
 public:
  QrErrorLevel level = QrErrorLevel::medium;
  // The text taken by the last Generate.
  std::optional<QString> generated;
  QString input;

  // Generate: takes the input.
  void generate() { generated = input; }
  // Whether the code and Save Image show.
  bool showsCode() const { return generated && !generated->isEmpty(); }
  // The code shown: the generated text at the current level; nothing when it does not fit.
  std::optional<qr::QrMatrix> code() const;
  // The generated text does not fit in a code at the current level: the page says so in place of
  // the code, and Save Image is off.
  bool tooLong() const { return showsCode() && !code(); }
};

}  // namespace lumiqo::ui::toolbox
