#include "network/client_reach.h"

#include <algorithm>
#include <array>

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/strings.h"
#include "network/network.h"
#include "network/util/uri.h"

namespace lumiqo {

namespace {

// The IPv4 address an IPv6 one carries (mapped "::ffff:a.b.c.d" or compatible "::a.b.c.d"), else
// the address itself.
asio::ip::address unwrapped(const asio::ip::address& address) {
  if (!address.is_v6()) return address;
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  const auto bytes = v6.to_bytes();
  const bool compatible = std::all_of(bytes.begin(), bytes.begin() + 12, [](unsigned char b) { return b == 0; });
  if (compatible && !v6.is_loopback() && !v6.is_unspecified()) {
    return asio::ip::address_v4({bytes[12], bytes[13], bytes[14], bytes[15]});
  }
  return address;
}

bool inV4(const asio::ip::address_v4& a, std::uint32_t net, int bits) {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a.to_uint() & mask) == (net & mask);
}

}  // namespace

ClientReach clientReach(std::string_view text, const std::vector<std::string>& localAddresses) {
  std::error_code ec;
  const auto parsed = asio::ip::make_address(unbracketHost(std::string(text)), ec);
  if (ec) return ClientReach::internet;
  const auto address = unwrapped(parsed);
  if (address.is_loopback() || address.is_unspecified()) return ClientReach::thisMachine;
  const std::string canonical = toLowerAscii(address.to_string());
  if (std::find(localAddresses.begin(), localAddresses.end(), canonical) != localAddresses.end()) {
    return ClientReach::thisMachine;
  }
  if (address.is_v4()) {
    const auto v4 = address.to_v4();
    constexpr std::array<std::pair<std::uint32_t, int>, 5> kLocal = {{
        {0x0A000000u, 8},   // 10.0.0.0/8
        {0xAC100000u, 12},  // 172.16.0.0/12
        {0xC0A80000u, 16},  // 192.168.0.0/16
        {0xA9FE0000u, 16},  // 169.254.0.0/16, link-local
        {0x64400000u, 10},  // 100.64.0.0/10, shared address space
    }};
    for (auto [net, bits] : kLocal) {
      if (inV4(v4, net, bits)) return ClientReach::localNetwork;
    }
    return ClientReach::internet;
  }
  const auto bytes = address.to_v6().to_bytes();
  // fc00::/7 unique-local, fe80::/10 link-local.
  if ((bytes[0] & 0xFE) == 0xFC || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80)) return ClientReach::localNetwork;
  return ClientReach::internet;
}

bool closedToOutsideClients(const asio::ip::address& raw) {
  const auto address = unwrapped(raw);
  if (address.is_loopback() || address.is_unspecified()) return true;
  if (address.is_v4()) {
    const auto v4 = address.to_v4();
    // 0.0.0.0/8 reaches this machine on Linux; 169.254.0.0/16 is link-local.
    return inV4(v4, 0, 8) || inV4(v4, 0xA9FE0000u, 16);
  }
  return address.to_v6().is_link_local();
}

ForbiddenTargetException forbiddenTarget(const std::string& host) {
  std::string message = "Forbidden target " + host +
                        ": devices of the local network may not reach this machine's loopback or link-local "
                        "addresses through the proxy";
  return ForbiddenTargetException(message, message);
}

asio::awaitable<bool> namesClosedAddress(std::string host) {
  const std::string h = connectHost(host);
  std::error_code ec;
  const auto literal = asio::ip::make_address(h, ec);
  if (!ec) co_return closedToOutsideClients(literal);
  // Names and the numeric forms the resolver takes ("2130706433", "127.1").
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto results = co_await resolver.async_resolve(h, "", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  for (const auto& entry : results) {
    if (closedToOutsideClients(entry.endpoint().address())) co_return true;
  }
  co_return false;
}

}  // namespace lumiqo
