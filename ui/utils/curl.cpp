#include "ui/utils/curl.h"

#include <stdexcept>
#include <vector>

#include "base/bytes.h"
#include "base/strings.h"

namespace lumiqo::curl {

namespace {

bool begins(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::string_view dropLeadingQuote(std::string_view text) {
  if (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Parser {
  HttpHeaders headers;
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::string body;
  bool inData = false;

  // A data option at the start of `line`; false when the line holds none.
  bool data(std::string_view line) {
    if (!begins(line, "--data") && !begins(line, "-d")) return false;
    const std::size_t nameLength = begins(line, "--data-raw") ? 10 : begins(line, "--data") ? 6 : 2;
    std::string_view rest = dropLeadingQuote(trimView(line.substr(nameLength)));
    const int end = endIndex(rest);
    if (end >= 0) {
      // Also an empty value ('' gives a rest of one quote).
      body.append(rest.substr(0, static_cast<std::size_t>(end)));
    } else {
      body.append(rest);
      inData = true;
    }
    return true;
  }

  void line(std::string_view raw) {
    std::string_view line = trimView(raw);
    if (!line.empty() && line.back() == '\\') line.remove_suffix(1);
    if (line.empty()) return;

    if (begins(line, "-H") || begins(line, "--header")) {
      std::string_view rest = dropLeadingQuote(trimView(line.substr(begins(line, "-H") ? 2 : 8)));
      const int end = endIndex(rest);
      std::string_view header = end < 0 ? rest : rest.substr(0, static_cast<std::size_t>(end));
      if (auto pair = split(header)) headers.add(pair->first, pair->second);
      if (end < 0) return;
      // A data option may follow the header on the same line.
      data(trimView(rest.substr(static_cast<std::size_t>(end) + 1)));
      return;
    }
    if (data(line)) return;
    if (inData) {
      const int end = endIndex(line);
      body.push_back('\n');
      if (end >= 0) {
        body.append(line.substr(0, static_cast<std::size_t>(end)));
        inData = false;
      } else {
        body.append(line);
      }
      return;
    }
    if (begins(line, "-X") || begins(line, "--request")) {
      const std::string name = Strings::trimWrap(trimView(line.substr(begins(line, "-X") ? 2 : 9)));
      method = methodValueOf(name);  // fails for a name that is no method
      return;
    }
    if (begins(line, "'http") || (begins(line, "curl") && line.find("'http") != std::string_view::npos)) {
      std::string_view text = trimView(line.substr(line.find('\'') + 1));
      if (!text.empty() && text.back() == '\'') text.remove_suffix(1);
      url = decodeUriComponent(text).value_or(std::string(text));
    }
  }
};

}  // namespace

std::optional<std::pair<std::string, std::string>> split(std::string_view header) {
  const std::size_t colon = header.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(trim(header.substr(0, colon)), trim(header.substr(colon + 1)));
}

int endIndex(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'' && (i == 0 || text[i - 1] != '\\')) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> decodeUriComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::shared_ptr<HttpRequest> parseCurl(std::string_view text) {
  Parser parser;
  std::string_view all = trimView(text);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    parser.line(all.substr(start, end - start));
    start = end + 1;
  }
  if (!parser.body.empty() && parser.method == HttpMethod::get) parser.method = HttpMethod::post;
  auto request = std::make_shared<HttpRequest>(parser.method, parser.url);
  for (const auto& entry : parser.headers.entries()) request->headers.addValues(entry.name, entry.values);
  request->body = toBytes(parser.body);
  return request;
}

}  // namespace lumiqo::curl
