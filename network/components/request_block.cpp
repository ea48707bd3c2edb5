#include "network/components/request_block.h"

namespace lumiqo {

asio::awaitable<std::shared_ptr<HttpRequest>> RequestBlockInterceptor::onRequest(std::shared_ptr<HttpRequest> request) {
  const RequestBlockManager& store = store_();
  if (store.blocksAnything() && store.enableBlockRequest(request->domainPath())) co_return nullptr;
  co_return request;
}

asio::awaitable<std::shared_ptr<HttpResponse>> RequestBlockInterceptor::onResponse(
    std::shared_ptr<HttpRequest> request, std::shared_ptr<HttpResponse> response) {
  const RequestBlockManager& store = store_();
  if (request && store.blocksAnything() && store.enableBlockResponse(request->domainPath())) co_return nullptr;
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
