#include "ui/content/qr_code_model.h"

#include <cmath>
#include <memory>

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

namespace lumiqo::ui {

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

double moduleSize(double available, int n, double gap, double square) {
  double size = std::round(available / n * 2.0) / 2.0;
  while (size > 0.5 && size * n + gap * (n - 1) > square) size -= 0.5;
  return size;
}

double screenModuleSize(int n) { return moduleSize(kSide - 2 * kScreenMargin, n, 0.0, kSide); }

double imageModuleSize(int n) { return moduleSize(kSide - (n - 1) * kImageGap, n, kImageGap, kSide); }

QImage paint(const QrMatrix& code, int side, double module, double gap) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const double extent = code.size * module + (code.size - 1) * gap;
  const double origin = (side - extent) / 2.0;
  // One shape for all modules, filled once: a pixel that two modules share gets the coverage of
  // both together, so a gap shows as the fraction of the pixel it really leaves free.
  QPainterPath modules;
  for (int y = 0; y < code.size; ++y) {
    for (int x = 0; x < code.size; ++x) {
      if (code.at(x, y)) modules.addRect(QRectF(origin + x * (module + gap), origin + y * (module + gap), module, module));
    }
  }
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, gap > 0);
  painter.fillPath(modules, Qt::black);
  painter.end();
  return image;
}

std::optional<QByteArray> toImageBytes(const QString& text, QrErrorLevel level) {
  auto code = encode(text, level);
  if (!code) return std::nullopt;
  QImage image = paint(*code, kSide, imageModuleSize(code->size), kImageGap);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}

}  // namespace qr

std::optional<qr::QrMatrix> QrState::code() const {
  if (!showsCode()) return std::nullopt;
  return qr::encode(*generated, level);
}

}  // namespace lumiqo::ui
