#include "platform/network_interfaces.h"

namespace lumiqo {

std::vector<std::string> localIps() { return localIps(platform::networkInterfaces()); }

}  // namespace lumiqo
