// One stage of the engine's chain. Stages run in ascending priority; each gets what the previous
// one returned and changes the messages in place. Returning nullptr drops the message.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "network/http/host_port.h"
#include "network/http/http_message.h"

namespace lumiqo {

class Interceptor {
 public:
  virtual ~Interceptor() = default;
  virtual int priority() const { return -1000; }
  // The address to connect to (direct upstream connections only).
  virtual asio::awaitable<HostAndPort> preConnect(HostAndPort target) { co_return target; }
  virtual asio::awaitable<std::shared_ptr<HttpRequest>> onRequest(std::shared_ptr<HttpRequest> request) {
    co_return request;
  }
  virtual asio::awaitable<std::shared_ptr<HttpResponse>> onResponse(std::shared_ptr<HttpRequest> request,
                                                                    std::shared_ptr<HttpResponse> response) {
    (void)request;
    co_return response;
  }
  // True when the stage must see the whole response to `request` before it goes on to the
  // client (it may change or drop it); when no stage does, the body streams as it arrives.
  virtual asio::awaitable<bool> holdsResponse(const HttpRequest& request) {
    (void)request;
    co_return true;
  }
  // True when the stage must see the whole body of `request` (it may read or change it). Asked
  // of a request whose body passes the engine's limit: when no stage holds it, it streams to its
  // origin with what came so far in its report; otherwise it is refused.
  virtual asio::awaitable<bool> holdsRequest(const HttpRequest& request) {
    (void)request;
    co_return true;
  }
  // True when the stage can do nothing to any message at the moment: its store has no mapping,
  // rule or script switched on (or it has nothing to do at all). A plain call, asked once per
  // request; when every stage stands aside, the request and its answer pass them by without a
  // coroutine of theirs. A stage that cannot tell says false.
  virtual bool standsAside() { return false; }
};

}  // namespace lumiqo
