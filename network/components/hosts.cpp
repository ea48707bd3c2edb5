#include "network/components/hosts.h"

namespace lumiqo {

asio::awaitable<HostAndPort> Hosts::preConnect(HostAndPort target) {
  const HostsItem* item = store_().getHosts(target.host);
  if (item == nullptr) co_return target;
  // A mapping without address keeps the host.
  co_return target.copyWith(item->toAddress);
}

}  // namespace lumiqo
