// The endpoint a connection goes to: scheme prefix ("http://", "https://", "ws://", "wss://"),
// host (IPv6 addresses without brackets) and port.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumiqo {

class HttpRequest;

struct HostAndPort {
  std::string scheme;
  std::string host;
  int port = 0;

  HostAndPort() = default;
  HostAndPort(std::string scheme, std::string host, int port)
      : scheme(std::move(scheme)), host(std::move(host)), port(port) {}

  // The scheme defaults to "https://" for port 443, else "http://".
  static HostAndPort fromHost(std::string host, int port, std::optional<std::string> scheme = std::nullopt);

  // Parses a URL or a "host[:port]" text (also "[v6]:port"). `ssl` may be true, false or not
  // given; a missing flag lets port 443 pick "https://". Fails with FormatException when a port
  // text is not a number.
  static HostAndPort of(std::string_view text, std::optional<bool> ssl = std::nullopt);

  static bool startsWithScheme(std::string_view text);

  // scheme + host, then ":" and the port unless it is the scheme's own default
  // (80 for http and ws, 443 for https and wss).
  std::string domain() const;
  // Appends domain() to `out`.
  void appendDomain(std::string& out) const;
  std::string toString() const { return domain(); }
  // "host:port" with IPv6 brackets, as written on a CONNECT line or in a Host header.
  std::string hostPort() const;

  bool isSsl() const { return scheme == "https://"; }
  bool isDefaultPort() const;

  HostAndPort copyWith(std::optional<std::string> newHost = std::nullopt,
                       std::optional<std::string> newScheme = std::nullopt) const;

  bool operator==(const HostAndPort& other) const = default;
};

// The target of a request: from its Host header when the uri is a path, else from the uri.
HostAndPort getHostAndPort(const HttpRequest& request, std::optional<bool> ssl = std::nullopt);

}  // namespace lumiqo

template <>
struct std::hash<lumiqo::HostAndPort> {
  std::size_t operator()(const lumiqo::HostAndPort& v) const noexcept {
    std::size_t h = std::hash<std::string>{}(v.scheme);
    h = h * 31 + std::hash<std::string>{}(v.host);
    return h * 31 + std::hash<int>{}(v.port);
  }
};
