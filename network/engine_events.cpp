#include "network/engine_events.h"

namespace lumiqo {

void EngineEvents::onRequest(const std::shared_ptr<HttpRequest>& request) {
  EngineEvent event;
  event.kind = EngineEvent::Kind::request;
  event.requestId = request->requestId;
  event.url = request->requestUrl();
  event.message = request->detachedCopy();
  sink_(std::move(event));
}

void EngineEvents::onResponse(const std::shared_ptr<HttpResponse>& response) {
  EngineEvent event;
  event.kind = EngineEvent::Kind::response;
  event.requestId = response->requestId;
  if (auto request = response->request.lock()) event.url = request->requestUrl();
  event.message = response->detachedCopy();
  sink_(std::move(event));
}

void EngineEvents::onMessage(const std::shared_ptr<HttpMessage>& message) {
  EngineEvent event;
  event.kind = EngineEvent::Kind::message;
  event.requestId = message->requestId;
  event.fromClient = message->isRequest();
  if (message->isRequest()) {
    auto& request = static_cast<const HttpRequest&>(*message);
    event.url = request.requestUrl();
    event.message = request.detachedCopy(false);
  } else {
    auto& response = static_cast<const HttpResponse&>(*message);
    if (auto request = response.request.lock()) event.url = request->requestUrl();
    event.message = response.detachedCopy(false);
  }
  if (!message->frames.empty()) event.frame = message->frames.back();
  sink_(std::move(event));
}

}  // namespace lumiqo
