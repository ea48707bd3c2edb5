#include "network/handler.h"

#include "network/http/websocket_decoder.h"
#include "base/logger.h"

namespace lumiqo {

struct WebSocketChannelHandler::Recorder {
  explicit Recorder(bool noContextTakeover) : decoder(noContextTakeover) {}
  WebSocketDecoder decoder;
};

WebSocketChannelHandler::WebSocketChannelHandler(std::weak_ptr<Channel> peer, std::shared_ptr<HttpMessage> message,
                                                 bool noContextTakeover)
    : peer_(std::move(peer)), message_(std::move(message)), recorder_(std::make_unique<Recorder>(noContextTakeover)) {}

WebSocketChannelHandler::~WebSocketChannelHandler() = default;

asio::awaitable<void> WebSocketChannelHandler::channelRead(std::shared_ptr<ChannelContext> ctx,
                                                           std::shared_ptr<Channel> channel, DecoderResult result) {
  // Forwarding comes first and never waits for recording.
  if (auto peer = peer_.lock()) peer->writeBytes(result.bytes);
  if (!message_) co_return;
  std::vector<WebSocketFrame> frames;
  try {
    frames = recorder_->decoder.feed(result.bytes);
  } catch (const std::exception& e) {
    logError("{} WebSocket frame cannot be decoded: {}", channel->toString(), e.what());
    co_return;
  }
  for (auto& frame : frames) {
    keepFrame(*message_, std::move(frame), keptBytes_);
    if (ctx->listener) ctx->listener->onMessage(message_);
  }
}

void keepFrame(HttpMessage& message, WebSocketFrame frame, std::size_t& keptBytes) {
  keptBytes += frame.payloadData.size();
  message.frames.push_back(std::move(frame));
  auto& frames = message.frames;
  // The newest frame always stays (it is the one being reported).
  while (frames.size() > 1 && (frames.size() > kMaxKeptFrames || keptBytes > kMaxKeptFrameBytes)) {
    const std::size_t drop = std::min(frames.size() - 1, std::max<std::size_t>(1, frames.size() / 4));
    for (std::size_t i = 0; i < drop; ++i) keptBytes -= frames[i].payloadData.size();
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(drop));
    message.framesDropped += drop;
  }
}

asio::awaitable<void> WebSocketChannelHandler::channelInactive(std::shared_ptr<ChannelContext> ctx,
                                                               std::shared_ptr<Channel> channel) {
  // Either side going away ends the other one too, as in any raw relay; otherwise a client
  // would wait for a close the server already made.
  (void)ctx;
  if (auto peer = peer_.lock()) co_await peer->close();
  co_await channel->close();
}

}  // namespace lumiqo
