#include "ui/toolbox/encoder_model.h"

#include <string>

#include "base/base64.h"
#include "base/bytes.h"
#include "l10n/texts_toolbox.h"
#include "network/components/js/md5_bridge.h"

namespace lumiqo::ui::toolbox {

namespace encoder {

namespace {

bool keptInUrl(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c < 0x80 && std::string_view("!#$&'()*+,-./:;=?@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// The code points of a text; a lone surrogate stands for itself.
template <typename F>
void forEachCodePoint(const QString& text, F&& f) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      f(QChar::surrogateToUcs4(c, text[i + 1]), false);
      ++i;
    } else {
      f(static_cast<char32_t>(c.unicode()), c.isSurrogate());
    }
  }
}

}  // namespace

std::string_view name(EncoderType type) {
  switch (type) {
    case EncoderType::url: return "url";
    case EncoderType::base64: return "base64";
    case EncoderType::unicode: return "unicode";
    case EncoderType::md5: return "md5";
  }
  return "url";
}

EncoderType nameOf(std::string_view value) {
  for (EncoderType type : kTypes) {
    if (name(type) == value) return type;
  }
  return EncoderType::url;
}

QString tabLabel(EncoderType type) {
  switch (type) {
    case EncoderType::url: return QStringLiteral("URL");
    case EncoderType::base64: return QStringLiteral("Base64");
    case EncoderType::unicode: return QStringLiteral("Unicode");
    case EncoderType::md5: return QStringLiteral("MD5");
  }
  return {};
}

std::optional<QString> urlEncode(const QString& input) {
  QString out;
  bool ok = true;
  forEachCodePoint(input, [&](char32_t c, bool lone) {
    if (lone) {
      ok = false;
      return;
    }
    if (keptInUrl(c)) {
      out += QChar(static_cast<char16_t>(c));
      return;
    }
    std::string bytes;
    appendUtf8(bytes, c);
    for (unsigned char b : bytes)
      out += QStringLiteral("%%1").arg(static_cast<uint>(b), 2, 16, QLatin1Char('0')).toUpper();
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<QString> urlDecode(const QString& input) {
  std::string bytes;
  for (qsizetype i = 0; i < input.size(); ++i) {
    const QChar c = input[i];
    if (c.unicode() > 127) return std::nullopt;
    if (c != QLatin1Char('%')) {
      bytes.push_back(static_cast<char>(c.unicode()));
      continue;
    }
    if (i + 2 >= input.size()) return std::nullopt;
    const int high = hexValue(input[i + 1]);
    const int low = hexValue(input[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!isValidUtf8(bytes)) return std::nullopt;
  return QString::fromStdString(bytes);
}

std::optional<QString> base64Decode(const QString& input) {
  QString text = input;
  text.remove(QLatin1Char('.'));
  while (text.size() % 4 != 0) text += QLatin1Char('=');
  // Base64 is ASCII: any other character fails in the decoder (as its UTF-8 bytes).
  std::optional<Bytes> bytes = lumiqo::base64Decode(text.toStdString());
  if (!bytes) return std::nullopt;
  if (isValidUtf8(*bytes)) return QString::fromUtf8(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return QString::fromLatin1(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

QString encodeToUnicode(const QString& text) {
  // One escape per UTF-16 unit: a code point above U+FFFF becomes its surrogate pair, the form
  // JSON and JavaScript read back.
  QString out;
  for (const QChar c : text) {
    out += QStringLiteral("\\u") + QStringLiteral("%1").arg(static_cast<uint>(c.unicode()), 4, 16, QLatin1Char('0'));
  }
  return out;
}

QString decodeFromUnicode(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\\') && i + 5 < text.size() && text[i + 1] == QLatin1Char('u')) {
      int code = 0;
      bool hex = true;
      for (int k = 2; k < 6; ++k) {
        const int v = hexValue(text[i + k]);
        if (v < 0) {
          hex = false;
          break;
        }
        code = code * 16 + v;
      }
      if (hex) {
        out += QChar(static_cast<char16_t>(code));
        i += 5;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<QString> encode(EncoderType type, const QString& input) {
  switch (type) {
    case EncoderType::url: return urlEncode(input);
    case EncoderType::base64: {
      const std::string utf8 = input.toStdString();
      return QString::fromStdString(base64Encode(asBytes(utf8)));
    }
    case EncoderType::unicode: return encodeToUnicode(input);
    case EncoderType::md5: {
      const std::string utf8 = input.toStdString();
      return QString::fromStdString(Md5Bridge::md5Hex(asBytes(utf8)));
    }
  }
  return std::nullopt;
}

std::optional<QString> decode(EncoderType type, const QString& input) {
  switch (type) {
    case EncoderType::url: return urlDecode(input);
    case EncoderType::base64: return base64Decode(input);
    case EncoderType::unicode: return decodeFromUnicode(input);
    case EncoderType::md5: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace encoder

namespace {
QString upperName(EncoderType type) {
  const std::string_view name = encoder::name(type);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper();
}
}  // namespace

QString EncoderModel::title() const { return upperName(type_) + l10n::tr(l10n::toolbox::encode); }

QString EncoderModel::encodeLabel() const { return title(); }

QString EncoderModel::decodeLabel() const { return upperName(type_) + l10n::tr(l10n::toolbox::decode); }

void EncoderModel::selectType(EncoderType type) {
  type_ = type;
  output.clear();
}

std::optional<QString> EncoderModel::encode() {
  if (auto result = encoder::encode(type_, input)) {
    output = *result;
    return std::nullopt;
  }
  output.clear();
  return l10n::tr(l10n::toolbox::encodingFailed);
}

std::optional<QString> EncoderModel::decode() {
  if (auto result = encoder::decode(type_, input)) {
    output = *result;
    return std::nullopt;
  }
  output.clear();
  return l10n::tr(l10n::toolbox::decodingFailed);
}

}  // namespace lumiqo::ui::toolbox
