// The hosts-mapping stage: before a direct upstream connection, a target whose host has a mapping
// is connected at the mapped address instead. Only the address connected to changes; the request,
// its Host header, the upstream server name and the certificate shown keep the requested host.
#pragma once

#include <functional>

#include "network/components/interceptor.h"
#include "network/components/manager/hosts_manager.h"

namespace lumiqo {

class Hosts : public Interceptor {
 public:
  using StoreProvider = std::function<HostsManager&()>;
  explicit Hosts(StoreProvider store) : store_(std::move(store)) {}

  // Errors of the store (a file that cannot be read at the first load) reach the caller.
  asio::awaitable<HostAndPort> preConnect(HostAndPort target) override;
  asio::awaitable<bool> holdsResponse(const HttpRequest&) override { co_return false; }
  asio::awaitable<bool> holdsRequest(const HttpRequest&) override { co_return false; }
  // While no mapping is switched on.
  bool standsAside() override;

 private:
  StoreProvider store_;
};

}  // namespace lumiqo
