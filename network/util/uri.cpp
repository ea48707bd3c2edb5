#include "network/util/uri.h"

#include <stdexcept>

#include "base/strings.h"

namespace lumiqo {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

// Characters accepted in path, query and fragment: everything visible except those that would
// end the part. Real clients send a few characters RFC 3986 does not allow ("|", "{", "^"), so
// only controls, blanks and bytes of no meaning as text are refused.
bool isLenientPathChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F && c != '#';
}

bool validPercentEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return false;
      if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    }
  }
  return true;
}

bool validIpv6(std::string_view s) {
  // Hex groups separated by ":", at most one "::", optionally ending in a dotted IPv4 address.
  if (s.empty()) return false;
  int groups = 0;
  bool doubleColon = false;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    doubleColon = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && isHex(s[i])) ++i;
    std::size_t len = i - start;
    if (i < s.size() && s[i] == '.') {
      // embedded IPv4 tail
      std::string_view tail = s.substr(start);
      int parts = 0;
      std::size_t j = 0;
      while (j <= tail.size()) {
        std::size_t k = j;
        while (k < tail.size() && isDigit(tail[k])) ++k;
        if (k == j || k - j > 3) return false;
        int v = std::stoi(std::string(tail.substr(j, k - j)));
        if (v > 255) return false;
        ++parts;
        if (k == tail.size()) break;
        if (tail[k] != '.') return false;
        j = k + 1;
      }
      if (parts != 4) return false;
      groups += 2;
      i = s.size();
      break;
    }
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (doubleColon) return false;
      doubleColon = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // trailing single ":"
    }
  }
  return doubleColon ? groups < 8 : groups == 8;
}

bool validRegName(std::string_view s) {
  for (char c : s) {
    if (!(isUnreserved(c) || isSubDelim(c) || c == '%')) return false;
  }
  return validPercentEscapes(s);
}

}  // namespace

std::optional<int> Url::defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

int Url::effectivePort() const {
  if (port) return *port;
  return defaultPort(scheme).value_or(0);
}

void appendBracketedHost(std::string& out, std::string_view host) {
  const bool bracket = host.find(':') != std::string_view::npos && !(host.starts_with("[") && host.ends_with("]"));
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
}

std::string bracketHost(std::string_view host) {
  std::string out;
  appendBracketedHost(out, host);
  return out;
}

std::string unbracketHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return std::string(host.substr(1, host.size() - 2));
  }
  return std::string(host);
}

std::string Url::hostForUrl() const { return bracketHost(host); }

std::string Url::toString() const {
  std::string out = scheme + "://";
  if (userInfo) out += *userInfo + "@";
  out += hostForUrl();
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  Url url;
  // scheme
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  url.scheme = toLowerAscii(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  // authority ends at the first "/", "?" or "#"
  std::size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view tail = authEnd == std::string_view::npos ? std::string_view{} : rest.substr(authEnd);

  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view ui = authority.substr(0, at);
    for (char c : ui) {
      if (!(isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%')) return std::nullopt;
    }
    if (!validPercentEscapes(ui)) return std::nullopt;
    url.userInfo = std::string(ui);
    authority = authority.substr(at + 1);
  }

  std::string_view portText;
  bool hasPort = false;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view literal = authority.substr(1, close - 1);
    if (!validIpv6(literal)) return std::nullopt;
    url.host = toLowerAscii(literal);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    std::size_t pc = authority.rfind(':');
    std::string_view host = authority;
    if (pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      hasPort = true;
      portText = authority.substr(pc + 1);
    }
    if (!validRegName(host)) return std::nullopt;
    url.host = toLowerAscii(host);
  }
  if (hasPort && !portText.empty()) {
    if (portText.size() > 5) return std::nullopt;
    int p = 0;
    for (char c : portText) {
      if (!isDigit(c)) return std::nullopt;
      p = p * 10 + (c - '0');
    }
    if (p > 65535) return std::nullopt;
    url.port = p;
  }
  if (url.host.empty() &&
      (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss")) {
    return std::nullopt;
  }

  // path, query, fragment
  std::size_t hash = tail.find('#');
  std::string_view beforeFragment = tail.substr(0, hash);
  if (hash != std::string_view::npos) {
    std::string_view frag = tail.substr(hash + 1);
    for (char c : frag) {
      if (!(isLenientPathChar(c) || c == '#')) return std::nullopt;
    }
    url.fragment = std::string(frag);
  }
  std::size_t q = beforeFragment.find('?');
  std::string_view path = beforeFragment.substr(0, q);
  for (char c : path) {
    if (!isLenientPathChar(c) || c == '?') return std::nullopt;
  }
  url.path = std::string(path);
  if (q != std::string_view::npos) {
    std::string_view query = beforeFragment.substr(q + 1);
    for (char c : query) {
      if (!isLenientPathChar(c)) return std::nullopt;
    }
    url.query = std::string(query);
  }
  return url;
}

std::string encodeUriComponent(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlpha(ch) || isDigit(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '!' || ch == '~' || ch == '*' ||
        ch == '\'' || ch == '(' || ch == ')') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string encodeQueryComponent(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlpha(ch) || isDigit(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '*') {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  auto hexValue = [](char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TextMap parseQuery(std::string_view query) {
  TextMap out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(start, amp - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string name = percentDecode(pair.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
      if (!name.empty()) {
        // a repeated name keeps its last value, in the place of its first appearance
        out[name] = std::move(value);
      }
    }
    start = amp + 1;
  }
  return out;
}

std::string UriUtils::mapToQuery(const TextMap* map) {
  if (map == nullptr) return "";
  std::string out;
  bool first = true;
  for (const auto& [k, v] : *map) {
    if (!first) out.push_back('&');
    first = false;
    out += k;
    out.push_back('=');
    out += encodeUriComponent(v);
  }
  return out;
}

std::string UriBuild::build(std::string_view url, const TextMap* params) {
  auto parsed = Url::parse(url);
  if (!parsed) throw std::invalid_argument("Invalid URL: " + std::string(url));
  if (params == nullptr) return parsed->toString();
  TextMap merged = parsed->query ? parseQuery(*parsed->query) : TextMap{};
  for (const auto& [k, v] : *params) merged[k] = v;
  std::string q;
  bool first = true;
  for (const auto& [k, v] : merged) {
    if (!first) q.push_back('&');
    first = false;
    q += encodeQueryComponent(k) + "=" + encodeQueryComponent(v);
  }
  parsed->query = merged.empty() ? std::optional<std::string>{} : std::optional<std::string>{q};
  return parsed->toString();
}

}  // namespace lumiqo
