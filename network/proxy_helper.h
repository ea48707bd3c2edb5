// The proxy's own answers: the root-certificate download ("/ssl"), the local answers for requests
// addressed to the machine itself ("/config" and "pong"), and the failure report that turns an
// error on a client's connection into a synthetic captured exchange.
#pragma once

#include <exception>
#include <memory>

#include <asio/awaitable.hpp>

#include "network/channel.h"
#include "network/http/http_message.h"
#include "network/road.h"

namespace lumiqo {

class CombinedEventListener;
class LoopServices;

namespace ProxyHelper {

// Answers with the engine's root certificate file and closes the connection.
asio::awaitable<void> crtDownload(std::shared_ptr<Channel> channel, std::shared_ptr<HttpRequest> request,
                                  LoopServices& services);

// Answers "/config" (rules, host lists and scripts of the engine as JSON) or, for any other path, "pong".
asio::awaitable<void> localRequest(std::shared_ptr<HttpRequest> request, std::shared_ptr<Channel> channel,
                                   LoopServices& services);

// Reports a failure on a client's connection to the listeners as a synthetic exchange.
void exceptionHandler(ChannelContext& ctx, Channel& channel, CombinedEventListener* listener,
                      std::shared_ptr<HttpRequest> request, std::exception_ptr error);

// The status of a failure report: -1, -2, -3 or -4 with its reason phrase.
HttpStatus failureStatus(std::exception_ptr error);
// The short reason of a failure ("Connection refused", "certificate verify failed: ..."), which
// travels with its report.
std::string failureReason(std::exception_ptr error);
// The answer a client gets in place of the one its request could not have: 502 (403 for a
// target it may not reach, 504 for an origin that did not answer in time) with a Proxy-Status
// field that names the failure, "Connection: close".
HttpResponse failureAnswer(const std::shared_ptr<HttpRequest>& request, std::exception_ptr error);

}  // namespace ProxyHelper

}  // namespace lumiqo
