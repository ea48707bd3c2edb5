// The encoder page's rules: the four codings (URL percent-encoding, Base64, Unicode escapes, MD5)
// and the page's state (type, input, result).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QString>

namespace lumiqo::ui::toolbox {

enum class EncoderType { url, base64, unicode, md5 };

namespace encoder {

inline constexpr std::array<EncoderType, 4> kTypes = {EncoderType::url, EncoderType::base64, EncoderType::unicode,
                                                      EncoderType::md5};

// The value name: "url", "base64", "unicode", "md5".
std::string_view name(EncoderType type);
// EncoderType.nameOf: the type of that value name; url when none matches.
EncoderType nameOf(std::string_view name);
// The tab label: "URL", "Base64", "Unicode", "MD5".
QString tabLabel(EncoderType type);

// The codings; nothing on failure.
std::optional<QString> encode(EncoderType type, const QString& input);
std::optional<QString> decode(EncoderType type, const QString& input);

// Every character but A-Z a-z 0-9 and !#$&'()*+,-./:;=?@_~ as the %XX of its UTF-8 bytes (upper
// case); nothing for a lone surrogate, which has no UTF-8 form.
std::optional<QString> urlEncode(const QString& input);
// Percent-decoding with UTF-8 ("+" stays); nothing for a character above code 127, a "%" without
// two hexadecimal digits or bytes that are not UTF-8.
std::optional<QString> urlDecode(const QString& input);
// Dots removed and "=" added up to a multiple of 4 first; bytes that are not UTF-8 give one
// character per byte.
std::optional<QString> base64Decode(const QString& input);
// "\\u" and four lower-case hexadecimal digits for each UTF-16 unit: a code point above U+FFFF is
// written as its surrogate pair, as JSON and JavaScript write it.
QString encodeToUnicode(const QString& text);
// Every "\u" with exactly four hexadecimal digits becomes that 16-bit code; the rest stays.
QString decodeFromUnicode(const QString& text);

}  // namespace encoder

// _EncoderState: the current type, the input and the result.
class EncoderModel {
 public:
  EncoderModel(EncoderType type, QString text) : input(std::move(text)), type_(type) {}

  EncoderType type() const { return type_; }
  // The top bar: the upper-case value name followed by "编码" / "Encode" (BASE64Encode).
  QString title() const;
  QString encodeLabel() const;
  QString decodeLabel() const;
  bool hasDecode() const { return type_ != EncoderType::md5; }

  // Choosing a tab: the type follows, the result is emptied, the input stays.
  void selectType(EncoderType type);

  // Convert `input` into `output`; on failure `output` is emptied and the toast text returned.
  std::optional<QString> encode();
  std::optional<QString> decode();

  QString input;
  QString output;

 private:
  EncoderType type_;
};

}  // namespace lumiqo::ui::toolbox
