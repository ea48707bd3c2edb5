#include "network/components/request_block.h"

#include "network/services/localizations.h"

namespace lumiqo {

namespace {

HttpStatus blockedStatus() { return {kBlockedStatus, Localizations::isZH() ? "已拦截" : "Blocked"}; }

}  // namespace

asio::awaitable<std::shared_ptr<HttpRequest>> RequestBlockInterceptor::onRequest(std::shared_ptr<HttpRequest> request) {
  const RequestBlockManager& store = store_();
  if (store.blocksAnything() && store.enableBlockRequest(request->domainPath())) {
    auto report = std::make_shared<HttpResponse>(blockedStatus(), request->protocolVersion);
    report->failureReason =
        Localizations::isZH() ? "请求已被拦截规则拦截，没有发出" : "Request stopped by a block rule; it was not sent";
    report->requestId = request->requestId;
    report->streamId = request->streamId;
    report->request = request;
    request->response = report;
    co_return nullptr;
  }
  co_return request;
}

asio::awaitable<std::shared_ptr<HttpResponse>> RequestBlockInterceptor::onResponse(
    std::shared_ptr<HttpRequest> request, std::shared_ptr<HttpResponse> response) {
  const RequestBlockManager& store = store_();
  if (request && store.blocksAnything() && store.enableBlockResponse(request->domainPath())) {
    const std::string answered = std::to_string(response->status.code);
    response->failureReason = Localizations::isZH()
                                  ? "响应已被拦截规则拦截（服务器的状态码是 " + answered + "）"
                                  : "Response stopped by a block rule (the server answered " + answered + ")";
    response->status = blockedStatus();
    co_return nullptr;
  }
  co_return response;
}

asio::awaitable<bool> RequestBlockInterceptor::holdsResponse(const HttpRequest& request) {
  const RequestBlockManager& store = store_();
  co_return store.blocksAnything() && store.enableBlockResponse(request.domainPath());
}

bool RequestBlockInterceptor::standsAside() {
  try {
    return !store_().blocksAnything();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace lumiqo
