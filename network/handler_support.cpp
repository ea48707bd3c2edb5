#include "network/handler_support.h"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/base64.h"
#include "base/errors.h"
#include "base/logger.h"
#include "base/strings.h"
#include "network/bin/configuration.h"
#include "network/bin/host_filter.h"
#include "network/components/request_rewrite.h"
#include "network/http/body_decoding.h"
#include "network/http/http_codec.h"
#include "network/http/next_leg.h"
#include "network/http/websocket_decoder.h"
#include "network/http_client.h"
#include "network/network.h"
#include "network/proxy_helper.h"
#include "network/road.h"
#include "network/upstream.h"
#include "network/services/process_info.h"

namespace lumiqo::handler_support {

std::shared_ptr<HttpResponse> connectionEstablished(const std::shared_ptr<HttpRequest>& request) {
  auto answer = std::make_shared<HttpResponse>(HttpStatus{200, "Connection established"}, request->protocolVersion);
  answer->request = request;  // an answer to CONNECT: no length, no body
  return answer;
}

// True when the client connection ends once this request is answered.
bool closesAfter(const HttpRequest& request) { return request.lastOnConnection || endsConnection(request); }

bool isScriptError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ScriptError&) {
    return true;
  } catch (...) {
    return false;
  }
}

HttpResponseCodec* responseDecoderOf(Channel& server) {
  return dynamic_cast<HttpResponseCodec*>(server.pipeline().decoder());
}

// Ends the response streaming on a server channel, if any (see HttpResponseProxyHandler::endStream).
bool endStreamOf(Channel& server) {
  auto handler = std::dynamic_pointer_cast<HttpResponseProxyHandler>(server.pipeline().handler());
  return handler && handler->endStream();
}

// The answer to a request the engine could not read (or will not take): 400, 431 for a head
// beyond the limits, 413 for a body beyond them, 408 for a head that did not come in time;
// nothing for other failures (a socket's, a handshake's), which leave nobody to answer.
std::optional<HttpResponse> refusalOf(std::exception_ptr error) {
  int code = 0;
  try {
    std::rethrow_exception(error);
  } catch (const HeadTooLargeException&) {
    code = 431;
  } catch (const TimeoutException&) {
    code = 408;
  } catch (const ParserException&) {
    code = 413;
  } catch (const ParseException&) {
    code = 400;
  } catch (...) {
    return std::nullopt;
  }
  HttpResponse answer(HttpStatus::valueOf(code), "HTTP/1.1");
  answer.headers.add("Content-Type", "text/plain; charset=utf-8");
  answer.headers.add("Connection", "close");
  answer.body = toBytes(ProxyHelper::failureReason(error) + "\n");
  return answer;
}

// An upstream of a client connection: an answer held for the stages that grows beyond the limit
// streams on from there, and bodies are decoded off the loop.
void proxyDecoding(Channel& server) {
  if (auto* decoder = responseDecoderOf(server)) {
    decoder->spillAtLimit(true);
    decoder->deferDecoding(true);
  }
}

bool isForbidden(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ForbiddenTargetException&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isBodyLimit(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ParserException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// True while an upstream connection still owes an answer, or part of one, to what it was asked.
bool upstreamBusy(Channel& server) {
  auto* decoder = responseDecoderOf(server);
  if (decoder != nullptr && decoder->awaitingAnswer()) return true;
  const auto& handler = server.pipeline().handler();
  return handler && handler->busy();
}

std::exception_ptr timeoutError(const char* what, int seconds) {
  std::string message = std::string(what) + " within " + std::to_string(seconds) + " s";
  return std::make_exception_ptr(TimeoutException("TimeoutException: " + message, message));
}

}  // namespace lumiqo::handler_support
