#include "ui/shell/webcap/web_capture_hand_over.h"

#include "base/logger.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "ui/engine/engine_handle.h"

namespace lumiqo::ui::shell {

namespace {

struct MainAfterStop {
  bool running = false;
  int port = 0;
};

// Switches the system proxy back and reports whether the main server still runs.
void finishHandOver(EngineHandle& engine, QObject* context, std::function<void(HandOverResult)> done) {
  Engine* core = &engine.engine();
  engine.post(
      context,
      [core]() -> asio::awaitable<MainAfterStop> {
        auto server = core->mainServer();
        MainAfterStop out;
        out.port = server->configuration.port;
        out.running = server->running();
        if (!out.running) {
          try {
            co_await server->restoreSystemProxy();
          } catch (const std::exception& e) {
            logWarn("the system proxy was not switched back: {}", e.what());
          }
        }
        co_return out;
      },
      [done](EngineOutcome<MainAfterStop> outcome) {
        HandOverResult result;
        if (!outcome.ok()) {
          logEngineFailure("the hand-over to the web-page capture failed", outcome.failure);
        } else {
          result.mainStopped = !outcome.value.running;
          result.port = outcome.value.port;
        }
        if (done) done(result);
      });
}

}  // namespace

void handOverToPage(EngineHandle& engine, StartStopState* mainLaunch, HandOver how, QObject* context,
                    std::function<void(HandOverResult)> done) {
  QPointer<QObject> receiver(context);
  EngineHandle* handle = &engine;
  QPointer<StartStopState> launch(mainLaunch);
  const bool wasRunning = mainLaunch && mainLaunch->started();
  auto next = [handle, receiver, done, launch, wasRunning] {
    if (!receiver) return;
    finishHandOver(*handle, receiver.data(), [done, launch, wasRunning](HandOverResult result) {
      result.mainWasRunning = wasRunning;
      result.mainLaunch = launch;
      if (done) done(result);
    });
  };
  if (wasRunning) {
    if (how == HandOver::press)
      mainLaunch->onButtonPressed(next);
    else
      mainLaunch->stop([next](bool) { next(); });
    return;
  }
  if (mainLaunch) {
    next();
    return;
  }
  // No control to go through: the main server is stopped on the engine directly.
  Engine* core = &engine.engine();
  engine.post(
      context,
      [core]() -> asio::awaitable<void> {
        auto server = core->mainServer();
        if (server->running()) co_await server->stop();
      },
      [next](EngineOutcome<void> outcome) {
        if (!outcome.ok()) logEngineFailure("the main server did not stop", outcome.failure);
        next();
      });
}

std::function<void()> restoreMainServer(const HandOverResult& handOver) {
  if (!handOver.mainWasRunning) return {};
  QPointer<StartStopState> launch = handOver.mainLaunch;
  return [launch] {
    if (launch && !launch->started()) launch->start();
  };
}

}  // namespace lumiqo::ui::shell
