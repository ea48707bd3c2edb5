// The engine's own outgoing connections: upstream connections of exchanges, redirects, tunnels
// through upstream proxies and single requests (replays).
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "network/channel.h"
#include "network/host_port.h"

namespace lumiqo {

namespace HttpClients {
// A plain TCP channel to the target (3 s connect time-out) with the response decoder, the request
// encoder and `handler`; it becomes the context's server channel and is being read.
asio::awaitable<std::shared_ptr<Channel>> startConnect(HostAndPort target, std::shared_ptr<ChannelHandler> handler,
                                                       std::shared_ptr<ChannelContext> ctx);
}  // namespace HttpClients

}  // namespace lumiqo
