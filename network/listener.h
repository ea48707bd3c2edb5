// The capture interface: the engine reports every exchange (and every failure on a client's
// connection) to its listeners, on the engine loop.
#pragma once

#include <memory>

#include "network/http/http_message.h"

namespace lumiqo {

class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void onRequest(const std::shared_ptr<HttpRequest>& request) = 0;
  virtual void onResponse(const std::shared_ptr<HttpResponse>& response) = 0;
  // The message's frame list has just received a frame (after a WebSocket upgrade).
  virtual void onMessage(const std::shared_ptr<HttpMessage>& message) { (void)message; }
};

}  // namespace lumiqo
