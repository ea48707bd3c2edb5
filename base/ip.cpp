#include "base/ip.h"

#include <algorithm>

#include "base/strings.h"

namespace lumiqo {

int weight(const NetworkInterface& networkInterface) {
  const std::string& name = networkInterface.name;
  if (toUpperAscii(name).starts_with("WLAN")) return -10;
  if (name == "en0") return -1;
  if (name.starts_with("ccmn")) return 0;
  return 1;
}

std::vector<std::string> localIps(const std::vector<NetworkInterface>& interfaces) {
  std::vector<const NetworkInterface*> sorted;
  for (const auto& i : interfaces) sorted.push_back(&i);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return weight(*a) < weight(*b); });
  std::vector<std::string> out;
  for (const auto* i : sorted) {
    if (i->addresses.empty()) continue;
    const std::string& first = i->addresses.front();
    if (std::find(out.begin(), out.end(), first) == out.end()) out.push_back(first);
  }
  return out;
}

}  // namespace lumiqo
