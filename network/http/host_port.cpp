#include "network/http/host_port.h"

#include <array>
#include <limits>

#include "network/http/http_message.h"
#include "base/strings.h"
#include "network/util/uri.h"

namespace lumiqo {

namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"https://", "http://", "wss://", "ws://"};

int parsePort(std::string_view text) {
  std::int64_t v = parseDecimal(text);
  if (v < 0 || v > 65535) throw FormatException("Invalid port: \"" + std::string(text) + "\"");
  return static_cast<int>(v);
}

int defaultPortFor(std::string_view scheme) { return (scheme == "http://" || scheme == "ws://") ? 80 : 443; }

}  // namespace

HostAndPort HostAndPort::fromHost(std::string host, int port, std::optional<std::string> scheme) {
  std::string s = scheme ? *scheme : (port == 443 ? "https://" : "http://");
  return HostAndPort(std::move(s), unbracketHost(host), port);
}

bool HostAndPort::startsWithScheme(std::string_view text) {
  for (auto s : kSchemes) {
    if (text.starts_with(s)) return true;
  }
  return false;
}

HostAndPort HostAndPort::of(std::string_view text, std::optional<bool> ssl) {
  std::optional<std::string> prefix;
  std::string_view rest = text;
  for (auto s : kSchemes) {
    if (text.starts_with(s)) {
      prefix = std::string(s);
      break;
    }
  }
  if (prefix) {
    if (auto url = Url::parse(text)) {
      return HostAndPort(url->scheme + "://", url->host, url->port ? *url->port : defaultPortFor(*prefix));
    }
    rest = text.substr(prefix->size());
    rest = rest.substr(0, rest.find('/'));
  }

  std::string host;
  std::optional<std::string_view> portText;
  int parts = 0;
  if (rest.starts_with("[") && rest.find(']') != std::string_view::npos) {
    // bracketed IPv6 literal, optionally followed by ":port"
    std::size_t close = rest.find(']');
    host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (after.starts_with(":")) {
      portText = after.substr(1);
      parts = 2;
    } else {
      parts = 1;
    }
  } else {
    std::size_t first = rest.find(':');
    if (first == std::string_view::npos) {
      host = std::string(rest);
      parts = 1;
    } else {
      host = std::string(rest.substr(0, first));
      std::string_view after = rest.substr(first + 1);
      if (after.find(':') == std::string_view::npos) {
        portText = after;
        parts = 2;
      } else {
        parts = 3;
      }
    }
  }

  if (parts == 2) {
    int port = parsePort(*portText);
    std::string scheme;
    if (prefix) {
      scheme = *prefix;
    } else if (ssl) {
      scheme = *ssl ? "https://" : "http://";
    } else {
      scheme = trimView(*portText) == "443" ? "https://" : "http://";
    }
    return HostAndPort(std::move(scheme), std::move(host), port);
  }
  std::string scheme = prefix ? *prefix : ((ssl && *ssl) ? "https://" : "http://");
  int port = defaultPortFor(scheme);
  return HostAndPort(std::move(scheme), std::move(host), port);
}

bool HostAndPort::isDefaultPort() const {
  if (port == 80) return scheme == "http://" || scheme == "ws://";
  if (port == 443) return scheme == "https://" || scheme == "wss://";
  return false;
}

std::string HostAndPort::domain() const {
  std::string out;
  appendDomain(out);
  return out;
}

void HostAndPort::appendDomain(std::string& out) const {
  out.reserve(out.size() + scheme.size() + host.size() + 8);
  out += scheme;
  appendBracketedHost(out, host);
  if (!isDefaultPort()) {
    out += ':';
    appendDecimal(out, port);
  }
}

std::string HostAndPort::hostPort() const { return bracketHost(host) + ":" + std::to_string(port); }

HostAndPort HostAndPort::copyWith(std::optional<std::string> newHost, std::optional<std::string> newScheme) const {
  return HostAndPort(newScheme ? *newScheme : scheme, newHost ? unbracketHost(*newHost) : host, port);
}

HostAndPort getHostAndPort(const HttpRequest& request, std::optional<bool> ssl) {
  // Only an absolute target names its own authority; a path or "*" (OPTIONS) leaves it to Host.
  if (request.uri().starts_with("/") || request.uri() == "*") {
    auto host = request.headers.host();
    if (!host) throw FormatException("Request without Host header: " + request.uri());
    return HostAndPort::of(*host, ssl);
  }
  return HostAndPort::of(request.uri(), ssl);
}

}  // namespace lumiqo
