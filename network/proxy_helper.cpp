#include "network/proxy_helper.h"

#include "network/combined_listener.h"
#include "network/script_support.h"
#include "base/errors.h"
#include "network/util/file_util.h"
#include "network/services/localizations.h"
#include "base/logger.h"
#include "base/strings.h"
#include "platform/paths.h"
#include "network/engine_services.h"
#include "network/services/certificate_manager.h"
#include "platform/os.h"

namespace lumiqo {

asio::awaitable<void> ProxyHelper::crtDownload(std::shared_ptr<Channel> channel, std::shared_ptr<HttpRequest> request,
                                               LoopServices& services) {
  // The authority is created on first use; without it there is nothing to serve.
  std::filesystem::path file = services.certificates().certificatePath();
  auto made = co_await attempt(services.rootCertificateFile());
  if (made.failure) logError("root certificate unavailable: {}", errorText(made.failure));
  auto bytes = files::readText(file);
  if (!bytes) {
    // Without a certificate there is nothing to serve; the client is answered and let go.
    logWarn("root certificate {} cannot be read", file.string());
    HttpResponse missing(HttpStatus::valueOf(404));
    missing.headers.add("Connection", "close");
    missing.body = Bytes{};
    channel->writeAndClose(missing);
    co_return;
  }
  HttpResponse response(HttpStatus::valueOf(200), "HTTP/1.1");
  response.headers.add("Content-Type", "application/x-x509-ca-cert");
  response.headers.add("Content-Disposition", "inline;filename=LumiqoCA.crt");
  response.headers.add("Connection", "close");
  response.headers.add("Content-Length", std::to_string(bytes->size()));
  if (request->method != HttpMethod::head) response.body = toBytes(*bytes);
  response.request = request;
  response.streamId = request->streamId;
  channel->writeAndClose(response);
}

asio::awaitable<void> ProxyHelper::localRequest(std::shared_ptr<HttpRequest> request, std::shared_ptr<Channel> channel,
                                                LoopServices& services) {
  HttpResponse response(HttpStatus::valueOf(200), request->protocolVersion);
  response.request = request;
  response.streamId = request->streamId;
  if (request->path() == "/config") {
    Json config = co_await configAnswer(services);
    response.body = toBytes(config.dump());
  } else {
    response.body = toBytes("pong");
    response.headers.add("os", std::string(platform::osName()));
    response.headers.add("hostname", platform::machineName());
  }
  channel->writeAndClose(response);
}

std::string ProxyHelper::failureReason(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ProxyException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

namespace {

// The Proxy-Status error type of a failure.
std::string proxyStatusError(std::exception_ptr error, const std::string& reason) {
  const std::string lower = toLowerAscii(reason);
  try {
    std::rethrow_exception(error);
  } catch (const TlsHandshakeException&) {
    return lower.find("certificate") != std::string::npos ? "tls_certificate_error" : "tls_protocol_error";
  } catch (const ForbiddenTargetException&) {
    return "destination_ip_prohibited";
  } catch (const TimeoutException&) {
    return "http_response_timeout";
  } catch (const HeadTooLargeException&) {
    return "http_response_header_section_size";
  } catch (const ParserException&) {
    return "http_response_content_size";
  } catch (const ParseException&) {
    // An answer that cannot be framed (or read at all).
    return "http_protocol_error";
  } catch (const SocketException&) {
    if (lower.find("refused") != std::string::npos) return "connection_refused";
    if (lower.find("timed out") != std::string::npos) return "connection_timeout";
    if (lower.find("not found") != std::string::npos || lower.find("resolve") != std::string::npos) {
      return "destination_not_found";
    }
    return "connection_terminated";
  } catch (...) {
    return "proxy_internal_error";
  }
}

// A structured-field string: printable ASCII only, quotes and backslashes escaped.
std::string sfString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) continue;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

HttpResponse ProxyHelper::failureAnswer(const std::shared_ptr<HttpRequest>& request, std::exception_ptr error) {
  std::string reason = failureReason(error);
  // 403 for a target the client may not reach, 504 for an origin that did not answer in time.
  int code = 502;
  try {
    std::rethrow_exception(error);
  } catch (const ForbiddenTargetException&) {
    code = 403;
  } catch (const TimeoutException&) {
    code = 504;
  } catch (...) {
  }
  HttpResponse answer(HttpStatus::valueOf(code), "HTTP/1.1");
  answer.headers.add("Proxy-Status",
                     "Lumiqo; error=" + proxyStatusError(error, reason) + "; details=" + sfString(reason));
  answer.headers.add("Content-Type", "text/plain; charset=utf-8");
  answer.headers.add("Connection", "close");
  answer.body = toBytes(reason + "\n");
  answer.request = request;
  answer.streamId = request->streamId;
  return answer;
}

HttpStatus ProxyHelper::failureStatus(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ScriptError&) {
    return {-1, Localizations::isZH() ? "执行脚本异常" : "Execute script exception"};
  } catch (const TlsHandshakeException&) {
    return {-2, Localizations::isZH() ? "SSL handshake failed, 请检查证书安装是否正确"
                                      : "SSL handshake failed, please check the certificate"};
  } catch (const ParserException& e) {
    return {-3, e.message()};
  } catch (const SocketException& e) {
    return {-4, e.message()};
  } catch (const ProxyException& e) {
    return {-1, e.message()};
  } catch (const std::exception& e) {
    return {-1, e.what()};
  } catch (...) {
    return {-1, "unknown error"};
  }
}

void ProxyHelper::exceptionHandler(ChannelContext& ctx, Channel& channel, CombinedEventListener* listener,
                                   std::shared_ptr<HttpRequest> request, std::exception_ptr error) {
  HostAndPort target = ctx.host ? *ctx.host
                                : HostAndPort::fromHost(channel.remoteSocketAddress().host(),
                                                        channel.remoteSocketAddress().port, "http://");
  std::string text = errorText(error);
  Bytes body = utf8ToLatin1(text);
  HttpStatus status = failureStatus(error);

  if (!request) {
    request = std::make_shared<HttpRequest>(HttpMethod::connect, target.domain());
    request->body = body;
    request->headers.add("Content-Length", std::to_string(body.size()));
    request->hostAndPort = target;
  }
  if (!request->processInfo) request->processInfo = ctx.processInfo;
  // A CONNECT names "host:port", which is no URL: the report shows the target's domain, with
  // the scheme the exchange had (https once TLS was under way).
  if (request->method == HttpMethod::connect) {
    if (!HostAndPort::startsWithScheme(request->uri())) request->setUri(target.domain());
    request->hostAndPort = target;
  }
  auto response = std::make_shared<HttpResponse>(status, "HTTP/1.1");
  response->headers.add("Content-Type", "text/plain");
  response->headers.add("Content-Length", std::to_string(body.size()));
  response->body = std::move(body);
  response->failureReason = failureReason(error);
  response->requestId = request->requestId;
  request->response = response;
  response->request = request;
  ctx.host = target;
  logWarn("exchange failed: {} {}: {}", methodText(request->method), request->requestUrl(), response->failureReason);
  if (listener == nullptr) return;
  try {
    listener->onRequest(request);
    listener->onResponse(response);
  } catch (const std::exception& e) {
    logError("failure report could not be delivered: {}", e.what());
  }
}

}  // namespace lumiqo
