#include "network/upstream.h"

#include "base/base64.h"
#include "base/errors.h"
#include "network/http/http_codec.h"
#include "network/http_client.h"

namespace lumiqo {

asio::awaitable<std::shared_ptr<Channel>> ChannelContext::connectServerChannel(
    HostAndPort target, std::shared_ptr<ChannelHandler> handler) {
  auto self = shared_from_this();
  auto channel = co_await HttpClients::startConnect(std::move(target), std::move(handler), self);
  serverChannel = channel;
  co_return channel;
}

asio::awaitable<void> HttpClients::connectRequest(HostAndPort target, std::shared_ptr<Channel> channel,
                                                  const ProxyInfo* proxy) {
  auto& pipeline = channel->pipeline();
  auto previous = pipeline.handler();
  auto waiter = std::make_shared<HttpResponseHandler>();
  pipeline.handle(pipeline.decoderShared(), pipeline.encoderShared(), waiter);

  std::string authority = target.hostPort();
  auto request = std::make_shared<HttpRequest>(HttpMethod::connect, authority);
  request->headers.add("Host", authority);
  if (proxy != nullptr && proxy->isAuthenticated()) {
    request->headers.add("Proxy-Authorization", proxy->basicCredentials());
  }
  if (auto* decoder = dynamic_cast<HttpResponseCodec*>(pipeline.decoder())) decoder->expectResponse(request);
  channel->write(*request);
  auto answered = co_await attempt(waiter->getResponse(std::chrono::seconds(5)));
  pipeline.handle(pipeline.decoderShared(), pipeline.encoderShared(), previous);
  if (answered.failure) std::rethrow_exception(answered.failure);
  std::shared_ptr<HttpResponse> response = *answered.value;
  if (response->status.code < 200 || response->status.code > 299) {
    std::string text = target.domain() + " Proxy failed to establish tunnel (" + std::to_string(response->status.code) +
                       " " + response->toString() + ")";
    std::string statusLine =
        response->protocolVersion + " " + std::to_string(response->status.code) + " " + response->status.reasonPhrase;
    throw ProxyException(text, statusLine);
  }
}

asio::awaitable<void> remoteForward(std::shared_ptr<ChannelContext> ctx) {
  auto client = ctx->clientChannel;
  auto server = ctx->serverChannel;
  if (!server) {
    server = co_await ctx->connectServerChannel(*ctx->remote, std::make_shared<RelayHandler>(client));
  }
  if (client->isTls() && !server->isTls()) {
    // The client opened TLS on the proxy port: tunnel to the name it asked for, then TLS again.
    std::string domain = ctx->domain.value_or(ctx->remote->host);
    HostAndPort target = HostAndPort::fromHost(domain, 443, std::string("https://"));
    co_await HttpClients::connectRequest(target, server, ctx->proxyInfo.get());
    co_await HttpClients::secureSocket(*ctx, server, domain);
  }
  co_await ChannelPipeline::relay(ctx, client, server);
}

asio::awaitable<void> relayUntouched(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                     HostAndPort target, ByteView data) {
  auto server = ctx->serverChannel;
  if (!server || !server->isOpen()) {
    server = co_await ctx->connectServerChannel(target, std::make_shared<RelayHandler>(channel));
  }
  co_await ChannelPipeline::relay(ctx, channel, server);
  auto& pipeline = channel->pipeline();
  co_await pipeline.channelRead(ctx, channel, data);
}

}  // namespace lumiqo
