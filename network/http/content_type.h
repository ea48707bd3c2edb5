// The coarse kind of a body (ContentType) and the parsed Content-Type value (MediaType).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "network/util/uri.h"

namespace lumiqo {

enum class ContentType { json, formUrl, formData, js, html, text, css, font, image, video, audio, http };

std::string_view contentTypeName(ContentType type);  // "json", "formUrl", ...
std::string contentTypeToString(ContentType type);   // "ContentType.json"
// The kind of a Content-Type value: the first row of the lookup table whose substring occurs in
// it (case-sensitive); http when none does.
ContentType contentTypeOf(std::string_view headerValue);

class InvalidMediaTypeException : public std::runtime_error {
 public:
  InvalidMediaTypeException(std::string mediaType, std::string message);
  const std::string mediaType;
  const std::string message;
};

struct MediaType {
  std::string type;
  std::string subtype;
  TextMap parameters;

  MediaType() = default;
  MediaType(std::string type, std::string subtype, std::optional<std::string> charset = std::nullopt,
            TextMap parameters = {});

  // Parses (and caches, except multipart types) a Content-Type value.
  static MediaType valueOf(std::string_view text);
  // The "charset" parameter (name matched exactly) in lower case.
  std::optional<std::string> charset() const;
  // The default charset of a media type's kind, when it has one.
  static std::optional<std::string> defaultCharset(const MediaType& mediaType);

  bool operator==(const MediaType& other) const {
    return type == other.type && subtype == other.subtype && parameters == other.parameters;
  }
};

}  // namespace lumiqo
