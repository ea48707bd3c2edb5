// The machine's own IPv4 addresses, used to recognise requests addressed to the proxy itself.
#pragma once

#include <string>
#include <vector>

namespace lumiqo {

// One network interface with its IPv4 addresses.
struct NetworkInterface {
  std::string name;                    // "eth0", "wlan0"; on Windows the friendly name ("WLAN", "Ethernet")
  std::vector<std::string> addresses;  // IPv4, in the system's order (the primary address first)
};

// Preference of an interface, lowest first: -10 when its upper-cased name begins with "WLAN", -1
// for "en0", 0 when the name begins with "ccmn", 1 otherwise.
int weight(const NetworkInterface& networkInterface);

// The first address of each interface, interfaces sorted by weight (equal weights keep the
// system's order), without repeats. Computed anew on each call: interfaces come and go.
std::vector<std::string> localIps(const std::vector<NetworkInterface>& interfaces);

}  // namespace lumiqo
