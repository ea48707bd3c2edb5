#include "network/components/hosts.h"

#include <algorithm>

namespace lumiqo {

asio::awaitable<HostAndPort> Hosts::preConnect(HostAndPort target) {
  const HostsItem* item = store_().getHosts(target.host);
  if (item == nullptr) co_return target;
  // A mapping without address keeps the host.
  co_return target.copyWith(item->toAddress);
}

bool Hosts::standsAside() {
  try {
    const HostsManager& store = store_();
    if (!store.enabled) return true;
    return std::none_of(store.list.begin(), store.list.end(), [](const HostsItem& entry) { return entry.enabled; });
  } catch (const std::exception&) {
    return false;  // a store that did not load fails where it is used
  }
}

}  // namespace lumiqo
