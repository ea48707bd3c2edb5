#include "ui/shell/local_route.h"

#include <memory>

#include <QPointer>
#include <QPromise>

#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/server.h"
#include "network/services/certificate_manager.h"
#include "ui/engine/engine_handle.h"

namespace lumiqo::ui::shell {

namespace {

struct RunningProxy {
  int port = 0;  // 0: none runs
  std::string rootPem;
};

}  // namespace

RouteLookup localProxyRoute(EngineHandle& engine, QObject* context) {
  EngineHandle* handle = &engine;
  QPointer<QObject> where(context);
  return [handle, where]() -> QFuture<DownloadRoute> {
    auto promise = std::make_shared<QPromise<DownloadRoute>>();
    promise->start();
    QFuture<DownloadRoute> future = promise->future();
    auto give = [promise](DownloadRoute route) {
      promise->addResult(std::move(route));
      promise->finish();
    };
    if (!where || handle->state() != EngineHandle::State::running) {
      give(DownloadRoute{});
      return future;
    }
    Engine* core = &handle->engine();
    handle->post(
        where.data(),
        [core] {
          RunningProxy out;
          // The server that bound its port last: the main window's, or the web-page capture's
          // on the same port while it is open.
          ProxyServer* current = core->currentServer();
          if (current && current->running()) {
            out.port = current->server->port();
            out.rootPem = core->certificates().rootCertificatePem().value_or("");
          }
          return out;
        },
        [give](EngineOutcome<RunningProxy> outcome) {
          DownloadRoute route;
          if (outcome.ok() && outcome.value.port > 0) {
            route.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                        static_cast<quint16>(outcome.value.port));
            route.extraRoots = QByteArray::fromStdString(outcome.value.rootPem);
          }
          give(std::move(route));
        });
    return future;
  };
}

}  // namespace lumiqo::ui::shell
