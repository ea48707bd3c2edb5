// The bridge from the engine's reports to their consumers (screens, the events file).
//
// EngineEvents is an EventListener that, inside each listener call, takes a snapshot of the
// request, the response or the new WebSocket frame and hands it to a sink given by its owner. A
// snapshot shares nothing with the live exchange, so the sink may keep it, move it to another
// thread and read it there while the engine goes on filling the exchange. The sink may be called
// from any engine thread; the events of one exchange reach it in the order they happened.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "network/listener.h"
#include "network/http/http_message.h"

namespace lumiqo {

struct EngineEvent {
  enum class Kind { request, response, message };

  Kind kind = Kind::request;
  // The exchange's request id (a response and its frames carry their request's).
  std::string requestId;
  // The request's full URL (for a response or a frame too, when its request is known).
  std::string url;
  // request: the request; response: the response; message: the message whose frame list grew,
  // without its frames.
  std::shared_ptr<const HttpMessage> message;
  // message: the frame just added, and whether it came from the client.
  std::optional<WebSocketFrame> frame;
  bool fromClient = false;

  const HttpRequest* request() const {
    return message && message->isRequest() ? static_cast<const HttpRequest*>(message.get()) : nullptr;
  }
  const HttpResponse* response() const {
    return message && !message->isRequest() ? static_cast<const HttpResponse*>(message.get()) : nullptr;
  }
};

class EngineEvents final : public EventListener {
 public:
  using Sink = std::function<void(EngineEvent event)>;

  explicit EngineEvents(Sink sink) : sink_(std::move(sink)) {}

  void onRequest(const std::shared_ptr<HttpRequest>& request) override;
  void onResponse(const std::shared_ptr<HttpResponse>& response) override;
  void onMessage(const std::shared_ptr<HttpMessage>& message) override;

 private:
  Sink sink_;
};

}  // namespace lumiqo
