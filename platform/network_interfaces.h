// The machine's network interfaces with their IPv4 addresses.
#pragma once

#include <string>
#include <vector>

namespace lumiqo::platform {

struct NetworkInterface {
  std::string name;                   // "eth0", "wlan0"; on Windows the friendly name ("WLAN", "Ethernet")
  std::vector<std::string> addresses;  // IPv4, in the system's order (the primary address first)
};

// Interfaces in the system's order, with loopback and link-local (169.254.0.0/16) addresses left
// out; interfaces left with no address are not listed.
std::vector<NetworkInterface> networkInterfaces();

}  // namespace lumiqo::platform
