#include "ui/shell/shutdown_coordinator.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSystemTrayIcon>

#include "base/logger.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "ui/engine/engine_handle.h"
#include "ui/widgets/dialogs.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::shell {

ServerLocator mainServerLocator() {
  return [](Engine& engine) { return engine.mainServer(); };
}

void ShutdownCoordinator::watch(Lifecycle& lifecycle) {
  connect(&lifecycle, &Lifecycle::exitRequested, this, &ShutdownCoordinator::exitRequested, Qt::UniqueConnection);
}

void ShutdownCoordinator::exitRequested() { requestExit(); }

int ShutdownCoordinator::registerServer(ServerLocator server) {
  int id = nextId_++;
  servers_[id] = std::move(server);
  return id;
}

void ShutdownCoordinator::unregisterServer(int id) { servers_.erase(id); }

void ShutdownCoordinator::requestExit(std::function<void()> whenDone) {
  if (whenDone) waiting_.push_back(std::move(whenDone));
  if (exiting_) return;
  exiting_ = true;
  if (!engine_ || servers_.empty() || engine_->state() != EngineHandle::State::running) {
    serversStopped();
    return;
  }
  std::vector<ServerLocator> servers;
  for (const auto& [id, server] : servers_) servers.push_back(server);
  Engine* core = &engine_->engine();
  // Each server in turn; a stop switches the system proxy back first and waits for it.
  engine_->post(
      this,
      [core, servers]() -> asio::awaitable<void> {
        for (const auto& locate : servers) {
          try {
            auto server = locate(*core);
            if (server) co_await server->stop();
          } catch (const std::exception& e) {
            logWarn("a server did not stop at exit: {}", e.what());
          }
        }
      },
      [this](EngineOutcome<void> outcome) {
        if (!outcome.ok()) logEngineFailure("the servers did not stop at exit", outcome.failure);
        serversStopped();
      });
}

void ShutdownCoordinator::serversStopped() {
  QWidget* window = window_ ? window_.data() : widgets::overlayHost(nullptr);
  if (window) window->hide();
  // The engine's own stop: hooks such as a pending rule save, then every server and the
  // background work, waited for.
  if (engine_) engine_->stop();
  if (window) window->close();
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done();
  if (quit_)
    quit_(0);
  else
    QCoreApplication::exit(0);
}

// ---- close veto ----

bool ShutdownCoordinator::trayAvailable() const {
  if (trayAvailable_) return trayAvailable_();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

CloseVeto::CloseVeto(QWidget* window, const ShutdownCoordinator& exit) : QObject(window), window_(window), exit_(exit) {
  window->installEventFilter(this);
}

CloseVeto* CloseVeto::install(QWidget* window, const ShutdownCoordinator& exit) {
  if (!window) return nullptr;
  if (auto* existing = window->findChild<CloseVeto*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new CloseVeto(window, exit);
}

bool CloseVeto::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close && !exit_.exiting()) {
    event->ignore();
    ++vetoed_;
    // Without a tray icon a hidden window could not be brought back.
    if (exit_.trayAvailable())
      window_->hide();
    else
      window_->showMinimized();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lumiqo::ui::shell
