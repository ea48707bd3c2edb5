#include "ui/widgets/safe_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "base/compress.h"
#include "base/logger.h"

namespace lumiqo::ui::widgets::safe_image {

namespace {

constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxUnpacked = 32u << 20;
constexpr int kDefaultEdge = 256;

bool gzipped(const QByteArray& bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

QByteArray formatOf(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader::imageFormat(&buffer);
}

// The local part of an attribute's name as written ("xlink:href" → "href").
QStringView localName(QStringView qualified) {
  const qsizetype colon = qualified.lastIndexOf(QLatin1Char(':'));
  return colon < 0 ? qualified : qualified.mid(colon + 1);
}

// A data: address holding a raster picture (never SVG, which could name files in turn).
bool isRasterData(QStringView address) {
  const QStringView trimmed = address.trimmed();
  if (!trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return false;
  const qsizetype comma = trimmed.indexOf(QLatin1Char(','));
  if (comma < 0) return false;
  const QStringView header = trimmed.mid(5, comma - 5);
  const QByteArray payload = trimmed.mid(comma + 1).toLatin1();
  const QByteArray bytes = header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)
                               ? QByteArray::fromBase64(payload)
                               : QByteArray::fromPercentEncoding(payload);
  const QByteArray format = formatOf(bytes);
  return !format.isEmpty() && !format.startsWith("svg");
}

// Whether a reference may stay: one inside the document, or a raster picture in the document.
bool keptReference(QStringView value) {
  const QStringView trimmed = value.trimmed();
  return trimmed.startsWith(QLatin1Char('#')) || isRasterData(trimmed);
}

// A stylesheet's text without the rules that load other sheets or files.
QString withoutImports(const QString& css) {
  static const QRegularExpression imports(QStringLiteral(R"(@import[^;]*;?)"),
                                          QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression addresses(QStringLiteral(R"(url\s*\(\s*(['"]?)\s*(?!#)[^)]*\))"),
                                            QRegularExpression::CaseInsensitiveOption);
  QString text = css;
  text.remove(imports);
  // url(#id) points into the document; any other address is dropped from the rule.
  text.replace(addresses, QStringLiteral("none"));
  return text;
}

}  // namespace

bool isSvg(const QByteArray& bytes) { return formatOf(bytes).startsWith("svg"); }

std::optional<QByteArray> selfContainedSvg(const QByteArray& svg) {
  QByteArray plain = svg;
  if (gzipped(svg)) {
    try {
      Bytes unpacked = compress::gzipDecode(
          ByteView(reinterpret_cast<const std::uint8_t*>(svg.constData()), static_cast<std::size_t>(svg.size())),
          kMaxUnpacked);
      plain = QByteArray(reinterpret_cast<const char*>(unpacked.data()), static_cast<qsizetype>(unpacked.size()));
    } catch (const std::exception& e) {
      logInfo("a compressed SVG picture is not drawn: {}", e.what());
      return std::nullopt;
    }
  }
  if (static_cast<std::size_t>(plain.size()) > kMaxUnpacked) return std::nullopt;

  QXmlStreamReader reader(plain);
  // Names as written: the renderer reads prefixed names ("xlink:href") literally.
  reader.setNamespaceProcessing(false);
  QByteArray out;
  QXmlStreamWriter writer(&out);
  int depth = 0;
  int dropped = 0;       // depth inside an element that is left out, 0 outside one
  bool inStyle = false;  // text of a <style> element
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartDocument: writer.writeStartDocument(); break;
      case QXmlStreamReader::EndDocument: writer.writeEndDocument(); break;
      case QXmlStreamReader::StartElement: {
        if (++depth > kMaxDepth) return std::nullopt;
        if (dropped > 0) {
          ++dropped;
          break;
        }
        const QStringView name = localName(reader.qualifiedName());
        // Scripts and foreign content are never drawn; they go whole.
        if (name == QLatin1String("script") || name == QLatin1String("foreignObject")) {
          dropped = 1;
          break;
        }
        writer.writeStartElement(reader.qualifiedName().toString());
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
          const QStringView attributeName = localName(attribute.qualifiedName());
          const bool reference = attributeName == QLatin1String("href") || attributeName == QLatin1String("src");
          if (reference && !keptReference(attribute.value())) continue;
          if (attributeName == QLatin1String("base")) continue;  // xml:base
          QString value = attribute.value().toString();
          if (attributeName == QLatin1String("style")) value = withoutImports(value);
          writer.writeAttribute(attribute.qualifiedName().toString(), value);
        }
        inStyle = name == QLatin1String("style");
        break;
      }
      case QXmlStreamReader::EndElement:
        --depth;
        if (dropped > 0) {
          --dropped;
          break;
        }
        inStyle = false;
        writer.writeEndElement();
        break;
      case QXmlStreamReader::Characters:
        if (dropped > 0) break;
        if (inStyle)
          writer.writeCharacters(withoutImports(reader.text().toString()));
        else
          writer.writeCharacters(reader.text().toString());
        break;
      // Processing instructions (stylesheets), the document type (entities, external subsets),
      // entity references and comments are left out.
      default: break;
    }
  }
  if (reader.hasError()) {
    logInfo("an SVG picture is not drawn: {} (line {})", reader.errorString().toStdString(), reader.lineNumber());
    return std::nullopt;
  }
  return out;
}

QImage decode(const QByteArray& bytes, int maxEdge) {
  QByteArray data = bytes;
  QByteArray format;
  if (isSvg(bytes)) {
    std::optional<QByteArray> safe = selfContainedSvg(bytes);
    if (!safe) return {};
    data = *safe;
    format = "svg";
  }
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  // The rewritten SVG is read as SVG; anything else as its content says, which is not SVG.
  QImageReader reader(&buffer, format);
  QSize size = reader.size();
  if (!format.isEmpty() && size.isEmpty())
    size = QSize(maxEdge > 0 ? maxEdge : kDefaultEdge, maxEdge > 0 ? maxEdge : kDefaultEdge);
  if (maxEdge > 0 && size.isValid() && (size.width() > maxEdge || size.height() > maxEdge)) {
    size.scale(maxEdge, maxEdge, Qt::KeepAspectRatio);
    reader.setScaledSize(size);
  } else if (!format.isEmpty() && size.isValid()) {
    reader.setScaledSize(size);
  }
  return reader.read();
}

}  // namespace lumiqo::ui::widgets::safe_image
