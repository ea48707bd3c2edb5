#include "ui/toolbox/qr_code_model.h"

#include <algorithm>
#include <memory>

#include <qrencode.h>

#include "l10n/texts_toolbox.h"

namespace lumiqo::ui::toolbox {

namespace qr {

QString levelName(QrErrorLevel level) {
  namespace t = l10n::toolbox;
  switch (level) {
    case QrErrorLevel::low: return l10n::tr(t::levelLow);
    case QrErrorLevel::medium: return l10n::tr(t::levelMedium);
    case QrErrorLevel::quartile: return l10n::tr(t::levelQuartile);
    case QrErrorLevel::high: return l10n::tr(t::levelHigh);
  }
  return {};
}

int capacity(QrErrorLevel level) {
  // Version 40's 8-bit capacities from the standard's table.
  switch (level) {
    case QrErrorLevel::low: return 2953;
    case QrErrorLevel::medium: return 2331;
    case QrErrorLevel::quartile: return 1663;
    case QrErrorLevel::high: return 1273;
  }
  return 0;
}

int byteLength(const QString& text) { return static_cast<int>(text.toUtf8().size()); }

int libraryLevel(QrErrorLevel level) {
  switch (level) {
    case QrErrorLevel::low: return QR_ECLEVEL_L;
    case QrErrorLevel::medium: return QR_ECLEVEL_M;
    case QrErrorLevel::quartile: return QR_ECLEVEL_Q;
    case QrErrorLevel::high: return QR_ECLEVEL_H;
  }
  return QR_ECLEVEL_M;
}

std::optional<QrMatrix> encode(const QString& text, QrErrorLevel level) {
  const QByteArray utf8 = text.toUtf8();
  const auto ecLevel = static_cast<QRecLevel>(libraryLevel(level));
  QRcode* raw = nullptr;
  if (utf8.contains('\0')) {
    // A text with NUL cannot go through the string encoder: all of it in 8-bit mode.
    raw = QRcode_encodeData(static_cast<int>(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                            ecLevel);
  } else {
    raw = QRcode_encodeString(utf8.constData(), 0, ecLevel, QR_MODE_8, 1);
  }
  if (raw == nullptr) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(raw, &QRcode_free);
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.version = code->version;
  matrix.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  for (std::size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  return matrix;
}

int moduleSize(int n) { return std::max(kMinModulePixels, kSide / (n + 2 * kQuietModules)); }

int sideFor(int n) { return std::max(kSide, (n + 2 * kQuietModules) * moduleSize(n)); }

}  // namespace qr

std::optional<qr::QrMatrix> QrCodeModel::code() const {
  if (!showsCode()) return std::nullopt;
  return qr::encode(*generated, level);
}

}  // namespace lumiqo::ui::toolbox
