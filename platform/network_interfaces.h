// The machine's network interfaces with their IPv4 addresses.
#pragma once

#include <string>
#include <vector>

#include "base/ip.h"

namespace lumiqo::platform {

using NetworkInterface = lumiqo::NetworkInterface;

// Interfaces in the system's order, with loopback and link-local (169.254.0.0/16) addresses left
// out; interfaces left with no address are not listed.
std::vector<NetworkInterface> networkInterfaces();

}  // namespace lumiqo::platform

namespace lumiqo {

// The machine's own IPv4 addresses now (see localIps(interfaces)); interfaces come and go.
std::vector<std::string> localIps();

}  // namespace lumiqo
