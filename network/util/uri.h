// A small URL parser after RFC 3986 and the query helpers built on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumiqo {

// Insertion-ordered text map used for query parameters.
using TextMap = nlohmann::ordered_map<std::string, std::string>;

struct Url {
  std::string scheme;  // lower case, without "://"
  std::optional<std::string> userInfo;
  std::string host;                  // lower case; an IPv6 literal without its brackets
  std::optional<int> port;           // only when the URL names one
  std::string path;                  // as written ("" or starting with "/")
  std::optional<std::string> query;  // without "?"
  std::optional<std::string> fragment;

  // Parses an absolute URL with an authority ("scheme://authority/path?query#fragment").
  // Returns nothing when the text is not one.
  static std::optional<Url> parse(std::string_view text);

  // The scheme's default port (80 for http and ws, 443 for https and wss), or nothing.
  static std::optional<int> defaultPort(std::string_view scheme);

  // The port to connect to: the named one or the scheme's default (0 when there is none).
  int effectivePort() const;

  // Host as written in a URL: IPv6 literals get their brackets back.
  std::string hostForUrl() const;

  // The authority, path, query and fragment written back.
  std::string toString() const;
};

// Host text for "host:port" and URLs: an IPv6 address (holding ":") gets brackets.
std::string bracketHost(std::string_view host);
// Appends bracketHost(host) to `out`.
void appendBracketedHost(std::string& out, std::string_view host);
// A host given with brackets loses them.
std::string unbracketHost(std::string_view host);

// Percent-encoding and decoding.
std::string encodeUriComponent(std::string_view text);
std::string encodeQueryComponent(std::string_view text);  // form encoding: blank as "+"
std::string percentDecode(std::string_view text, bool plusAsSpace);

// Query pairs "a=1&b=2" split at "&" and "=", percent-decoded, "+" as blank; a name without "="
// maps to ""; a pair with an empty name is dropped; a repeated name keeps its last value.
TextMap parseQuery(std::string_view query);

namespace UriUtils {
// key=encodeURIComponent(value) joined by "&", in map order; an absent map gives "".
std::string mapToQuery(const TextMap* map);
}  // namespace UriUtils

namespace UriBuild {
// The URL with its query parameters merged with the map's (the map wins). Fails with
// std::invalid_argument when the URL does not parse.
std::string build(std::string_view url, const TextMap* params);
}  // namespace UriBuild

}  // namespace lumiqo
