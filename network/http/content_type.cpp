#include "network/http/content_type.h"

#include <array>
#include <utility>

#include "network/util/cache.h"
#include "base/strings.h"

namespace lumiqo {

std::string_view contentTypeName(ContentType type) {
  switch (type) {
    case ContentType::json: return "json";
    case ContentType::formUrl: return "formUrl";
    case ContentType::formData: return "formData";
    case ContentType::js: return "js";
    case ContentType::html: return "html";
    case ContentType::text: return "text";
    case ContentType::css: return "css";
    case ContentType::font: return "font";
    case ContentType::image: return "image";
    case ContentType::video: return "video";
    case ContentType::audio: return "audio";
    case ContentType::http: return "http";
  }
  return "http";
}

std::string contentTypeToString(ContentType type) { return "ContentType." + std::string(contentTypeName(type)); }

ContentType contentTypeOf(std::string_view value) {
  static constexpr std::array<std::pair<std::string_view, ContentType>, 11> table = {{
      {"javascript", ContentType::js},
      {"text/css", ContentType::css},
      {"font-woff", ContentType::font},
      {"text/html", ContentType::html},
      {"text/plain", ContentType::text},
      {"application/x-www-form-urlencoded", ContentType::formUrl},
      {"form-data", ContentType::formData},
      {"image", ContentType::image},
      {"video", ContentType::video},
      {"audio", ContentType::audio},
      {"application/json", ContentType::json},
  }};
  for (const auto& [needle, kind] : table) {
    if (value.find(needle) != std::string_view::npos) return kind;
  }
  return ContentType::http;
}

InvalidMediaTypeException::InvalidMediaTypeException(std::string mediaType_, std::string message_)
    : std::runtime_error("InvalidMediaTypeException: " + message_ + " (mediaType: " + mediaType_ + ")"),
      mediaType(std::move(mediaType_)),
      message(std::move(message_)) {}

MediaType::MediaType(std::string type_, std::string subtype_, std::optional<std::string> charset, TextMap parameters_)
    : type(std::move(type_)), subtype(std::move(subtype_)), parameters(std::move(parameters_)) {
  if (charset) parameters["charset"] = *charset;
}

namespace {

MediaType parseMediaType(std::string_view text) {
  const std::string whole(text);
  auto fail = [&](const char* reason) { return InvalidMediaTypeException(whole, reason); };

  std::size_t index = text.find(';');
  std::string_view fullType = trimView(index == std::string_view::npos ? text : text.substr(0, index));
  if (fullType.empty()) throw fail("'mediaType' must not be empty");
  std::size_t slash = fullType.find('/');
  if (slash == std::string_view::npos) throw fail("does not contain '/'");
  if (slash == fullType.size() - 1) throw fail("does not contain subtype after '/'");
  std::string type(fullType.substr(0, slash));
  std::string subtype(fullType.substr(slash + 1));
  if (type == "*" && subtype != "*") throw fail("wildcard type is legal only in '*/*' (all mime types)");

  TextMap params;
  // With no ";" the scan still runs once over the whole text, starting at -1.
  std::ptrdiff_t at = index == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(index);
  const auto n = static_cast<std::ptrdiff_t>(text.size());
  while (true) {
    std::ptrdiff_t begin = at + 1;
    std::ptrdiff_t end = begin;
    bool quoted = false;
    while (end < n) {
      char c = text[static_cast<std::size_t>(end)];
      if (c == '"')
        quoted = !quoted;
      else if (c == ';' && !quoted)
        break;
      ++end;
    }
    std::string_view piece =
        trimView(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    auto eq = piece.find('=');
    if (!piece.empty() && eq != std::string_view::npos) {
      params[std::string(trimView(piece.substr(0, eq)))] = std::string(trimView(piece.substr(eq + 1)));
    }
    at = end;
    if (at >= n) break;
  }
  return MediaType(std::move(type), std::move(subtype), std::nullopt, std::move(params));
}

}  // namespace

MediaType MediaType::valueOf(std::string_view text) {
  if (text.empty()) throw InvalidMediaTypeException("", "'mediaType' must not be empty");
  if (text.starts_with("multipart")) return parseMediaType(text);
  // One cache per thread: the engine loop and the screens each keep their own.
  thread_local LruCache<std::string, MediaType> cache(64);
  return cache.pubIfAbsent(std::string(text), [&] { return parseMediaType(text); });
}

std::optional<std::string> MediaType::charset() const {
  auto it = parameters.find("charset");
  if (it == parameters.end()) return std::nullopt;
  return toLowerAscii(it->second);
}

std::optional<std::string> MediaType::defaultCharset(const MediaType& mediaType) {
  struct Row {
    std::string_view type, subtype, charset;
  };
  static constexpr std::array<Row, 10> rows = {{
      {"text", "plain", "utf-8"},
      {"text", "html", "utf-8"},
      {"text", "javascript", "utf-8"},
      {"text", "css", "utf-8"},
      {"application", "json", "utf-8"},
      {"application", "problem+json", "utf-8"},
      {"application", "xml", "utf-8"},
      {"application", "xhtml+xml", "utf-8"},
      {"application", "octet-stream", "utf-16"},
      {"image", "*", "utf-16"},
  }};
  std::string t = toLowerAscii(mediaType.type), s = toLowerAscii(mediaType.subtype);
  for (const auto& r : rows) {
    if (r.type == t && r.subtype == s) return std::string(r.charset);
  }
  return std::nullopt;
}

}  // namespace lumiqo
