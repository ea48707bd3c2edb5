#include "network/components/script.h"

#include "base/logger.h"
#include "base/compress.h"

namespace lumiqo {

asio::awaitable<std::shared_ptr<ScriptManager>> ScriptInterceptor::store() {
  if (store_) co_return store_;
  if (provider_) co_return co_await provider_();
  co_return co_await ScriptManager::instance();
}

asio::awaitable<std::shared_ptr<HttpRequest>> ScriptInterceptor::onRequest(std::shared_ptr<HttpRequest> request) {
  std::shared_ptr<ScriptManager> scripts = store_;
  if (!scripts) scripts = co_await store();
  if (!scripts->mayRun()) co_return request;  // the common case, without a run to set up
  // A failure goes to the engine as a failure of the client's connection.
  std::shared_ptr<HttpRequest> result = co_await scripts->runScript(request);
  co_return result ? request : nullptr;
}

asio::awaitable<std::shared_ptr<HttpResponse>> ScriptInterceptor::onResponse(std::shared_ptr<HttpRequest> request,
                                                                             std::shared_ptr<HttpResponse> response) {
  (void)request;
  std::shared_ptr<ScriptManager> scripts = store_;
  if (!scripts) scripts = co_await store();
  if (!scripts->mayRun()) co_return response;
  std::string failure;
  try {
    co_return co_await scripts->runResponseScript(response);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  logWarn("response script failed: {}", failure);
  markFailed(*response, failure);
  co_return response;
}

namespace {

// The old body without its content coding (as it was when the coding is unknown or broken).
Bytes decodedBody(const HttpResponse& response) {
  if (!response.body) return {};
  const Bytes& body = *response.body;
  auto coding = response.headers.contentEncoding();
  try {
    if (coding == "br") return compress::brotliDecode(body);
    if (coding == "gzip") return compress::gzipDecode(body);
    if (coding == "deflate") return compress::deflateDecode(body);
  } catch (const std::exception& e) {
    logWarn("the failed response's {} body could not be decoded: {}", *coding, e.what());
  }
  return body;
}

}  // namespace

void ScriptInterceptor::markFailed(HttpResponse& response, const std::string& errorText) {
  // The error text in UTF-8, a line feed, then the old body's own bytes: a text body keeps its
  // encoding (re-encoding it one byte per character would garble UTF-8) and binary stays intact.
  Bytes body = toBytes(errorText + "\n");
  Bytes previous = decodedBody(response);
  body.insert(body.end(), previous.begin(), previous.end());
  response.status = HttpStatus{kErrorStatus, kErrorReason};
  response.body = std::move(body);
  // The body is no longer in the old content coding.
  response.headers.remove("Content-Encoding");
}

}  // namespace lumiqo
