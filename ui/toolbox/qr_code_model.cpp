#include "ui/toolbox/qr_code_model.h"

#include <algorithm>
#include <memory>

#include <qrencode.h>

namespace lumiqo::ui::toolbox {

namespace qr {

QString levelName(QrErrorLevel level) {
  switch (level) {
    case QrErrorLevel::low: return QStringLiteral("Low");
    case QrErrorLevel::medium: return QStringLiteral("Medium");
    case QrErrorLevel::quartile: return QStringLiteral("Quartile");
    case QrErrorLevel::high: return QStringLiteral("High");
  }
  return {};
}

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

int moduleSize(int n) { return std::max(1, kSide / (n + 2 * kQuietModules)); }

}  // namespace qr

std::optional<qr::QrMatrix> QrState::code() const {
  if (!showsCode()) return std::nullopt;
  return qr::encode(*generated, level);
}

}  // namespace lumiqo::ui::toolbox
