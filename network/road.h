// The decisions that set the road of a client connection and of each request on it. They are
// plain functions over the facts a connection knows, so that each question is answered in one
// place and can be tested without sockets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "network/http/host_port.h"
#include "network/util/tls.h"

namespace lumiqo {

class HttpRequest;

// How a client connection's bytes are carried.
enum class Road {
  collect,        // the start of a ClientHello: wait for the rest of it
  decode,         // HTTP, decoded by the request decoder
  interceptTls,   // TLS terminated with a leaf of the root authority, then decoded
  relay,          // relayed untouched to the target
  upstreamRelay,  // relayed untouched to an upstream proxy that does not capture
};

std::string_view roadName(Road road);

struct RoadFacts {
  // The target named by a CONNECT or an earlier request ("HOST"), if any.
  std::optional<HostAndPort> target;
  // The host filter exempts the target's host (or, for TLS without a target, the server name).
  bool exempt = false;
  // TLS interception is on.
  bool enableSsl = true;
  // An enabled upstream proxy relays this connection without capture.
  bool upstreamRelay = false;
  // What the bytes received so far are.
  TlsAnswer hello = TlsAnswer::no;
};

// The road for the bytes of a connection that the engine has not yet terminated or relayed:
// an exempted target, or an https target while interception is off, is relayed; a ClientHello
// (or an https target) is intercepted; an upstream proxy without capture takes everything else;
// all other bytes are decoded as HTTP.
Road decideRoad(const RoadFacts& facts);

// What happens to one decoded request.
enum class RequestRoad {
  certificate,  // "/ssl": the root certificate is served
  local,        // addressed to the proxy itself: "/config" or "pong"
  passThrough,  // an exempted host: written upstream untouched, nothing reported
  intercept,    // through the stages and the listeners
};

std::string_view requestRoadName(RequestRoad road);

// The texts are views into the request, which outlives the decision.
struct RequestFacts {
  std::string_view uri;         // as the request line gave it
  std::string_view requestUrl;  // the request's full URL
  int proxyPort = 0;            // the port the client connected to
  // The request's target, when known.
  std::optional<HostAndPort> target;
  // The target's host is this machine (see isThisMachine).
  bool targetIsThisMachine = false;
  bool exempt = false;
  bool isConnect = false;
};

RequestRoad decideRequest(const RequestFacts& facts);

// The reserved host name under which the proxy serves its root certificate.
inline constexpr std::string_view kCertificateHost = "lumiqo.cert";

// True when a host text names this machine without a name lookup: a loopback address, the
// unspecified address (0.0.0.0, ::), "localhost", an address of one of `localAddresses`, or an
// IPv4-mapped IPv6 form of any of these. Brackets and letter case do not matter.
bool isThisMachineLiteral(std::string_view host, const std::vector<std::string>& localAddresses);

// Every address of this machine's interfaces (loopback excluded), for isThisMachineLiteral.
std::vector<std::string> thisMachineAddresses();

// True when `host` names this machine: literally, or a name that resolves to one of its
// addresses. A name that does not resolve is not this machine.
asio::awaitable<bool> isThisMachine(std::string host);

// Where a request goes: in a tunnel (after a CONNECT or an intercepted ClientHello) to the
// tunnel's target, else an absolute-form request where its URL's authority says and an
// origin-form one to its Host header (`tls` choosing the default scheme). For an origin-form
// request a Host header that names no port gives the host. Fails with FormatException when
// nothing names a target.
HostAndPort requestTarget(const HttpRequest& request, const std::optional<HostAndPort>& tunnelTarget, bool tls);

}  // namespace lumiqo
