// Connecting a client connection to where its bytes go: the real server, the upstream proxy
// (with the tunnel step through it), or an untouched relay.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "network/channel.h"
#include "network/http/host_port.h"

namespace lumiqo {

// Relays a connection whose upstream proxy does not capture ("REMOTE") to that proxy. When the
// engine terminated the client's TLS, the bytes go on over TLS through a tunnel to "DOMAIN".
asio::awaitable<void> remoteForward(std::shared_ptr<ChannelContext> ctx);

// Relays the client's connection untouched to `target` (connecting first when there is no
// server channel yet), starting with `data`.
asio::awaitable<void> relayUntouched(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                     HostAndPort target, ByteView data);

}  // namespace lumiqo
