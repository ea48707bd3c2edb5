// Who a client of the proxy is, by its address, and what such a client may reach: this machine's
// own programs may use everything; devices of the local network get their traffic to the outside
// (and the root certificate) but not this machine's loopback or link-local services; clients
// with public addresses are not served unless the configuration allows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include "base/errors.h"

namespace lumiqo {

enum class ClientReach {
  thisMachine,   // loopback or one of this machine's own addresses
  localNetwork,  // a private, link-local, shared (CGNAT) or unique-local address
  internet,      // any other address
};

// The reach of a client at `address` (IPv4-mapped IPv6 forms count as the IPv4 address);
// `localAddresses` are this machine's interface addresses (see thisMachineAddresses).
ClientReach clientReach(std::string_view address, const std::vector<std::string>& localAddresses);

// True for an address a client from outside this machine may not reach through the proxy: a
// loopback, unspecified or link-local one, in any of its IPv6 forms.
bool closedToOutsideClients(const asio::ip::address& address);

// True when `host` is, or resolves to, an address closed to outside clients. A name that does
// not resolve is not.
asio::awaitable<bool> namesClosedAddress(std::string host);

// The failure for a client from outside this machine that asked for `host`, closed to it.
ForbiddenTargetException forbiddenTarget(const std::string& host);

}  // namespace lumiqo
