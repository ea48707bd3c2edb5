#include "network/http_client.h"

#include <asio/this_coro.hpp>

#include "network/network.h"

#if __has_include("network/http/http_codec.h")
#include "network/http/http_codec.h"
#define LUMIQO_HAVE_HTTP_CODEC 1
#endif

namespace lumiqo {

asio::awaitable<std::shared_ptr<Channel>> HttpClients::startConnect(HostAndPort target,
                                                                    std::shared_ptr<ChannelHandler> handler,
                                                                    std::shared_ptr<ChannelContext> ctx) {
  auto ex = co_await asio::this_coro::executor;
  auto client = std::make_shared<Client>(ex, [handler](Channel& channel) {
#ifdef LUMIQO_HAVE_HTTP_CODEC
    channel.pipeline().handle(std::make_shared<HttpResponseCodec>(), std::make_shared<HttpRequestCodec>(), handler);
#else
    channel.pipeline().handle(std::make_shared<RawCodec>(), std::make_shared<RawCodec>(), handler);
#endif
  });
  co_return co_await client->connect(std::move(target), std::move(ctx));
}

asio::awaitable<std::shared_ptr<Channel>> ChannelContext::connectServerChannel(HostAndPort target,
                                                                               std::shared_ptr<ChannelHandler> handler) {
  auto self = shared_from_this();
  auto channel = co_await HttpClients::startConnect(std::move(target), std::move(handler), self);
  serverChannel = channel;
  co_return channel;
}

}  // namespace lumiqo
