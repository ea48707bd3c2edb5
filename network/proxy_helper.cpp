#include "network/proxy_helper.h"

#include "network/bin/combined_listener.h"
#include "network/components/script_support.h"
#include "base/errors.h"
#include "network/util/file_util.h"
#include "network/util/localizations.h"
#include "base/logger.h"
#include "platform/paths.h"
#include "network/engine_services.h"
#include "network/util/certificate_manager.h"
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
  // A CONNECT names "host:port", which is no URL: the report shows the target's domain.
  if (request->method == HttpMethod::connect && !HostAndPort::startsWithScheme(request->uri())) {
    request->setUri(target.domain());
  }
  auto response = std::make_shared<HttpResponse>(status, "HTTP/1.1");
  response->headers.add("Content-Type", "text/plain");
  response->headers.add("Content-Length", std::to_string(body.size()));
  response->body = std::move(body);
  response->requestId = request->requestId;
  request->response = response;
  response->request = request;
  ctx.host = target;
  if (listener == nullptr) return;
  try {
    listener->onRequest(request);
    listener->onResponse(response);
  } catch (const std::exception& e) {
    logError("failure report could not be delivered: {}", e.what());
  }
}

}  // namespace lumiqo
