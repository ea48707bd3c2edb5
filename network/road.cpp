#include "network/road.h"

#include <algorithm>
#include <charconv>

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/strings.h"
#include "network/http/http_message.h"
#include "network/network.h"
#include "network/util/uri.h"
#include "platform/network_interfaces.h"

namespace lumiqo {

std::string_view roadName(Road road) {
  switch (road) {
    case Road::collect: return "collect";
    case Road::decode: return "decode";
    case Road::interceptTls: return "interceptTls";
    case Road::relay: return "relay";
    case Road::upstreamRelay: return "upstreamRelay";
  }
  return "decode";
}

Road decideRoad(const RoadFacts& facts) {
  const bool httpsTarget = facts.target && facts.target->isSsl();
  if (facts.target && (facts.exempt || (httpsTarget && !facts.enableSsl))) return Road::relay;
  if (facts.hello == TlsAnswer::needMore) return Road::collect;
  if (httpsTarget || facts.hello == TlsAnswer::yes) {
    // A ClientHello without a target names its server; that name decides like a target.
    if (!facts.enableSsl || facts.exempt) return Road::relay;
    return Road::interceptTls;
  }
  if (facts.upstreamRelay) return Road::upstreamRelay;
  return Road::decode;
}

std::string_view requestRoadName(RequestRoad road) {
  switch (road) {
    case RequestRoad::certificate: return "certificate";
    case RequestRoad::local: return "local";
    case RequestRoad::passThrough: return "passThrough";
    case RequestRoad::intercept: return "intercept";
  }
  return "intercept";
}

namespace {

// True for "<start><middle>/ssl", compared in place (it is asked for every request).
bool isCertificatePath(std::string_view text, std::string_view start, std::string_view middle) {
  constexpr std::string_view kEnd = "/ssl";
  return text.size() == start.size() + middle.size() + kEnd.size() && text.starts_with(start) &&
         text.substr(start.size(), middle.size()) == middle && text.ends_with(kEnd);
}

}  // namespace

RequestRoad decideRequest(const RequestFacts& facts) {
  char port[16];
  const auto written = std::to_chars(port, port + sizeof port, facts.proxyPort);
  const std::string_view portText(port, static_cast<std::size_t>(written.ptr - port));
  if (isCertificatePath(facts.uri, "http://", kCertificateHost) ||
      isCertificatePath(facts.requestUrl, "http://127.0.0.1:", portText)) {
    return RequestRoad::certificate;
  }
  // Anything addressed to the proxy's own port on this machine is answered here: forwarding it
  // would connect the proxy to itself, over and over.
  if (facts.target && facts.target->port == facts.proxyPort && facts.targetIsThisMachine) return RequestRoad::local;
  if (facts.exempt && !facts.isConnect) return RequestRoad::passThrough;
  return RequestRoad::intercept;
}

namespace {

// The address without brackets, letter case and an IPv4-mapped IPv6 prefix.
std::string plainAddress(std::string_view host) {
  std::string h = toLowerAscii(unbracketHost(std::string(host)));
  for (std::string_view prefix : {"::ffff:", "0:0:0:0:0:ffff:"}) {
    if (h.starts_with(prefix) && h.find('.') != std::string::npos) return h.substr(prefix.size());
  }
  return h;
}

bool isLoopbackOrUnspecified(const std::string& h) {
  std::error_code ec;
  auto address = asio::ip::make_address(h, ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.is_loopback() || address.is_unspecified();
}

}  // namespace

bool isThisMachineLiteral(std::string_view host, const std::vector<std::string>& localAddresses) {
  std::string h = plainAddress(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  if (isLoopbackOrUnspecified(h)) return true;
  return std::find(localAddresses.begin(), localAddresses.end(), h) != localAddresses.end();
}

std::vector<std::string> thisMachineAddresses() {
  std::vector<std::string> out;
  for (const auto& i : platform::networkInterfaces()) {
    for (const auto& a : i.addresses) out.push_back(toLowerAscii(a));
  }
  return out;
}

asio::awaitable<bool> isThisMachine(std::string host) {
  if (isThisMachineLiteral(host, {})) co_return true;
  const auto local = thisMachineAddresses();
  if (isThisMachineLiteral(host, local)) co_return true;
  std::string h = unbracketHost(host);
  std::error_code ec;
  asio::ip::make_address(h, ec);
  if (!ec) co_return false;  // another machine's address
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto results = co_await resolver.async_resolve(h, "", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  for (const auto& entry : results) {
    if (isThisMachineLiteral(entry.endpoint().address().to_string(), local)) co_return true;
  }
  co_return false;
}

HostAndPort requestTarget(const HttpRequest& request, const std::optional<HostAndPort>& tunnelTarget, bool tls) {
  const bool originForm = request.uri().starts_with("/") || request.uri() == "*";
  HostAndPort target = tunnelTarget ? *tunnelTarget : getHostAndPort(request, tls);
  // The Host header names the host when the target did not come from the request's own URL.
  if (originForm) {
    if (auto host = request.headers.host(); host && host->find(':') == std::string::npos && !host->empty()) {
      target.host = unbracketHost(*host);
    }
  }
  return target;
}

}  // namespace lumiqo
