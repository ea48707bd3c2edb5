// The machine's own IPv4 addresses, used to recognise requests addressed to the proxy itself.
#pragma once

#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace lumiqo {

// Preference of an interface, lowest first: -10 when its upper-cased name begins with "WLAN", -1
// for "en0", 0 when the name begins with "ccmn", 1 otherwise.
int weight(const platform::NetworkInterface& networkInterface);

// The first address of each interface, interfaces sorted by weight (equal weights keep the
// system's order), without repeats. Computed anew on each call: interfaces come and go.
std::vector<std::string> localIps(const std::vector<platform::NetworkInterface>& interfaces);
std::vector<std::string> localIps();

}  // namespace lumiqo
