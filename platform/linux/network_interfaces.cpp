#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace lumiqo::platform {

std::vector<NetworkInterface> networkInterfaces() {
  std::vector<NetworkInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET || (ifa->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    std::uint32_t host = ntohl(sin->sin_addr.s_addr);
    if ((host >> 24) == 127 || (host >> 16) == 0xA9FE) continue;  // loopback, link-local
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) continue;
    // An address label such as "eth0:1" belongs to its interface "eth0".
    std::string name = ifa->ifa_name;
    name = name.substr(0, name.find(':'));
    auto it = std::find_if(out.begin(), out.end(), [&](const NetworkInterface& n) { return n.name == name; });
    if (it == out.end()) it = out.insert(out.end(), NetworkInterface{name, {}});
    it->addresses.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace lumiqo::platform
