// What the request and the response handlers (handler.cpp, response_handler.cpp) share: reading
// a failure, the upstream's decoder and its state.
#pragma once

#include <exception>
#include <memory>
#include <optional>

#include "network/handler.h"
#include "network/http/http_codec.h"

namespace lumiqo::handler_support {

std::shared_ptr<HttpResponse> connectionEstablished(const std::shared_ptr<HttpRequest>& request);
// True when the client connection ends once this request is answered.
bool closesAfter(const HttpRequest& request);
bool isScriptError(std::exception_ptr error);
HttpResponseCodec* responseDecoderOf(Channel& server);
// Ends the response streaming on a server channel, if any (see HttpResponseProxyHandler::endStream).
bool endStreamOf(Channel& server);
// The answer to a request the engine could not read (or will not take): 400, 431 for a head
// beyond the limits, 413 for a body beyond them, 408 for a head that did not come in time;
// nothing for other failures (a socket's, a handshake's), which leave nobody to answer.
std::optional<HttpResponse> refusalOf(std::exception_ptr error);
// An upstream of a client connection: an answer held for the stages that grows beyond the limit
// streams on from there, and bodies are decoded off the loop.
void proxyDecoding(Channel& server);
bool isForbidden(std::exception_ptr error);
bool isBodyLimit(std::exception_ptr error);
// True while an upstream connection still owes an answer, or part of one, to what it was asked.
bool upstreamBusy(Channel& server);
// Counts a request being handled for as long as it lives.
struct Handling {
  int& count;
  explicit Handling(int& c) : count(c) { ++count; }
  ~Handling() { --count; }
  Handling(const Handling&) = delete;
  Handling& operator=(const Handling&) = delete;
};

std::exception_ptr timeoutError(const char* what, int seconds);

}  // namespace lumiqo::handler_support
