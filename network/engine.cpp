#include "network/engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/logger.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/http/body_budget.h"
#include "network/components/manager/hosts_manager.h"
#include "network/components/manager/request_block_manager.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/manager/script_manager.h"
#include "network/components/request_rewrite.h"
#include "network/script_support.h"
#include "network/transport/tls_transport.h"
#include "network/services/certificate_manager.h"
#include "network/util/home_folders.h"
#include "network/util/file_util.h"
#include "network/services/system_proxy.h"
#include "platform/js/js_engine.h"
#include "platform/os.h"
#include "platform/paths.h"

namespace lumiqo {

using namespace std::chrono_literals;

namespace {

std::size_t handshakeThreads() { return std::clamp<std::size_t>(platform::usableCores() / 2, 2, 8); }

EngineOptions withDefaults(EngineOptions options) {
  if (options.settingsDir.empty()) options.settingsDir = FileRead::homeDir();
  if (options.supportDir.empty()) options.supportDir = platform::applicationSupportDir();
  // Half the cores the process may run on: the bench's keep-alive runs do more requests with less
  // CPU that way, since each loop finds more ready sockets per wake-up, and the clients get the
  // other half.
  if (options.loops == 0) options.loops = std::clamp(platform::usableCores() / 2, 1u, 8u);
  return options;
}

// Runs a loop until it is stopped; a handler that throws must not end the loop of every connection.
void runLoop(asio::io_context& io, const char* name) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      logError("{}: {}", name, e.what());
    }
  }
}

// Waits on the loop until `done()` holds or `limit` has passed; false on the time-out.
asio::awaitable<bool> waitUntil(std::function<bool()> done, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(5ms);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return true;
}

}  // namespace

Engine::Engine(EngineOptions options)
    : options_(withDefaults(std::move(options))),
      loopCount_(options_.loops),
      workers_(2),
      handshakes_(handshakeThreads()) {
  WorkerPool::prepareOpenSsl();
  // The JavaScript engine's process state outlives every script store made later.
  JsEngine::initProcess();
  WorkerPool::install(&workers_, &handshakes_);
}

Engine::~Engine() {
  try {
    stop();
  } catch (const std::exception& e) {
    logError("the engine did not stop cleanly: {}", e.what());
  }
  WorkerPool::install(nullptr, nullptr);
}

void Engine::start() {
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (state_.load() != State::stopped) return;
  state_ = State::starting;
  platform::raiseOpenFileLimit();
  boundAllocatorCaches();
  io_.restart();
  work_.emplace(io_.get_executor());
  thread_ = std::thread([this] {
    loopThreadId_ = std::this_thread::get_id();
    platform::setThreadName("lumiqo-control");
    runLoop(io_, "engine loop");
  });
  connectionLoops_.clear();
  tls::setHandshakeStepsOnWorkers(loopCount_ == 1);
  if (loopCount_ > 1) {
    for (std::size_t i = 0; i < loopCount_; ++i) {
      auto loop = std::make_unique<ConnectionLoop>();
      loop->work.emplace(loop->io.get_executor());
      ConnectionLoop* raw = loop.get();
      loop->thread = std::thread([raw, i] {
        platform::setThreadName(("lumiqo-loop" + std::to_string(i)).c_str());
        runLoop(raw->io, "connection loop");
      });
      connectionLoops_.push_back(std::move(loop));
    }
  }
  auto created = post([this]() -> asio::awaitable<void> { co_await create(); });
  try {
    created.get();
  } catch (...) {
    auto failure = std::current_exception();
    state_ = State::stopping;
    std::promise<void> released;
    asio::post(io_, [this, &released] {
      releaseObjects();
      released.set_value();
    });
    released.get_future().wait();
    work_.reset();
    io_.stop();
    thread_.join();
    endConnectionLoops();
    state_ = State::stopped;
    std::rethrow_exception(failure);
  }
  state_ = State::running;
}

asio::awaitable<void> Engine::create() {
  // The user's folders are theirs alone, and what interrupted saves left there goes.
  for (const auto& folder : {options_.settingsDir, options_.supportDir}) {
    home_folders::makePrivate(folder);
    home_folders::removeInterruptedSaves(folder);
  }
  // In this order; released in the reverse one.
  std::filesystem::path configFile = options_.settingsDir / "localServerConfig";
  configuration_ = Configuration::load(configFile);
  // The user's own system proxy waits there while it points at this engine.
  SystemProxy::setSavedFile(options_.settingsDir / "systemProxy.saved");
  try {
    HostsManager::instanceIn(hosts_, options_.supportDir);
  } catch (const std::exception& e) {
    logWarn("the hosts mappings could not be loaded: {}", e.what());
  }
  try {
    RequestBlockManager::instanceIn(blocks_, options_.supportDir);
  } catch (const std::exception& e) {
    logWarn("the block rules could not be loaded: {}", e.what());
  }
  try {
    RequestRewriteManager::instanceIn(rewrites_, options_.settingsDir).removeUnnamedItemFiles();
  } catch (const std::exception& e) {
    logWarn("the rewrite rules could not be loaded: {}", e.what());
  }
  rewriteStage_ =
      std::make_shared<RequestRewriteInterceptor>([this]() -> RequestRewriteManager& { return rewrites(); });
  ScriptManager::Options scriptOptions;
  scriptOptions.homeDir = options_.supportDir;
  scriptOptions.http = scriptHttpTransport(*configuration_);
  scriptOptions.limits.memory = scriptMemoryBytes(*configuration_);
  auto store = std::make_shared<ScriptManager>(io_.get_executor(), std::move(scriptOptions));
  scripts_ = store;  // published before its first load, so every later caller gets it at once
  try {
    co_await store->initialize();
    store->removeUnnamedScriptFiles();
  } catch (const std::exception& e) {
    logWarn("the scripts could not be loaded: {}", e.what());
  }
  certificates_ = std::make_unique<CertificateManager>(options_.supportDir);
  tls::trustOwnRoot(certificates_.get(), [authority = certificates_.get()] { return authority->rootCertificatePem(); });

  // The connection loops' views of the engine; with one loop it is the control loop itself.
  session_ = std::make_shared<SharedSession>();
  loopServices_.clear();
  for (std::size_t i = 0; i < loopCount_; ++i) {
    LoopServices::Setup setup;
    setup.loop = connectionLoops_.empty() ? io_.get_executor() : connectionLoops_[i]->io.get_executor();
    setup.control = io_.get_executor();
    setup.publisher = publisher_;
    setup.certificates = certificates_.get();
    setup.controlScripts = [this]() { return scripts(); };
    auto services = std::make_shared<LoopServices>(std::move(setup));
    loopServices_.push_back(services);
  }
  for (auto& services : loopServices_) wireScriptRunner(services);
  main_ = std::make_shared<ProxyServer>(services());
  publish();
}

void Engine::wireScriptRunner(const std::shared_ptr<LoopServices>& services) {
  if (services->isControlLoop()) return;
  std::weak_ptr<LoopServices> weak = services;
  auto session = session_;
  asio::any_io_executor loop = services->executor();
  std::filesystem::path home = options_.supportDir;
  services->setScriptRunnerFactory([weak, session, loop, home]() {
    ScriptManager::Options options;
    options.homeDir = home;
    // Script requests on this loop read this loop's copy of the configuration.
    options.http = scriptHttpTransport([weak]() -> std::shared_ptr<const Configuration> {
      auto view = weak.lock();
      return view ? view->configuration() : nullptr;
    });
    if (auto view = weak.lock()) {
      if (auto configuration = view->configuration()) options.limits.memory = scriptMemoryBytes(*configuration);
    }
    auto runner = std::make_shared<ScriptManager>(loop, std::move(options));
    runner->shareSession(session);
    return runner;
  });
}

void Engine::publish() {
  if (!configuration_) return;
  try {
    // A store whose first load failed is tried again with every publication.
    auto state = std::make_shared<PublishedState>();
    state->configuration = std::make_shared<const Configuration>(*configuration_);
    try {
      state->hosts = std::make_shared<const HostsManager>(hosts());
    } catch (const std::exception&) {
    }
    try {
      state->blocks = std::make_shared<const RequestBlockManager>(blocks());
    } catch (const std::exception&) {
    }
    try {
      state->rewrites = rewrites().clone();
    } catch (const std::exception&) {
    }
    if (scripts_) state->scriptsMayRun = scripts_->mayRun();
    if (scripts_ && loopCount_ > 1) {
      // The runners of the connection loops share one session with each other.
      state->scripts = std::make_shared<const ScriptState>(scripts_->state());
    }
    publisher_->publish(std::move(state));
  } catch (const std::exception& e) {
    logError("the engine's state could not be published: {}", e.what());
  }
}

EngineServices Engine::services() {
  EngineServices s;
  s.loop = io_.get_executor();
  s.configuration = configuration_.get();
  s.certificates = certificates_.get();
  s.loops = loopServices_;
  s.becameCurrent = [this](ProxyServer* server) { current_ = server; };
  s.destroyed = [this](ProxyServer* server) {
    if (current_ == server) current_ = nullptr;
  };
  return s;
}

namespace {

// Lets a loop finish what is left on it (the last steps of closed connections) for at most
// `limit`, then stops it; joins its thread.
void drain(asio::io_context& io, std::thread& thread, std::chrono::milliseconds limit) {
  if (!thread.joinable()) return;
  std::promise<void> drained;
  auto done = drained.get_future();
  std::thread watcher([&io, &done, limit] {
    if (done.wait_for(limit) == std::future_status::timeout) io.stop();
  });
  thread.join();
  drained.set_value();
  watcher.join();
  io.stop();
}

asio::awaitable<void> releaseLoop(std::shared_ptr<LoopServices> loop) {
  loop->release();
  co_return;
}

}  // namespace

void Engine::stop() {
  std::lock_guard<std::mutex> lock(lifecycle_);
  if (state_.load() != State::running) return;
  if (onLoop()) throw std::logic_error("Engine::stop() called on the engine's own loop");
  state_ = State::stopping;
  auto runOnControl = [this](asio::awaitable<void> work) {
    std::promise<void> finished;
    asio::co_spawn(io_, std::move(work), [&finished](std::exception_ptr failure) {
      if (failure) logError("engine stop: {}", errorText(failure));
      finished.set_value();
    });
    finished.get_future().wait();
  };
  runOnControl(shutdown());
  // The connection loops end first: nothing on them may outlive the objects of the control loop.
  for (auto& loop : connectionLoops_) loop->work.reset();
  for (auto& loop : connectionLoops_) drain(loop->io, loop->thread, 2s);
  runOnControl([](Engine* self) -> asio::awaitable<void> {
    self->releaseObjects();
    co_return;
  }(this));
  work_.reset();
  drain(io_, thread_, 2s);
  endConnectionLoops();
  state_ = State::stopped;
}

void Engine::endConnectionLoops() {
  for (auto& loop : connectionLoops_) {
    loop->work.reset();
    loop->io.stop();
    if (loop->thread.joinable()) loop->thread.join();
  }
  connectionLoops_.clear();
}

asio::awaitable<void> Engine::shutdown() {
  std::vector<std::shared_ptr<ProxyServer>> servers;
  if (main_) servers.push_back(main_);
  for (const auto& weak : servers_) {
    if (auto s = weak.lock()) servers.push_back(s);
  }
  for (const auto& server : servers) {
    try {
      co_await server->stop();
    } catch (const std::exception& e) {
      logWarn("a server did not stop cleanly: {}", e.what());
    }
  }
  for (const auto& server : servers) server->closeConnections();
  servers.clear();
  // Work that must not be cut off half-way: the root authority being made or loaded, TLS
  // handshake steps and the system-proxy switch-off.
  bool settled = co_await waitUntil(
      [this] { return workers_.pending() == 0 && handshakes_.pending() == 0 && SystemProxy::operationsRunning() == 0; },
      30s);
  if (!settled) logWarn("the engine stops with background work still running");
  // Each loop lets go of its copies and its script runner on its own thread; pending script runs
  // fail at once.
  for (const auto& loop : loopServices_) {
    if (loop->isControlLoop()) {
      loop->release();
    } else {
      co_await asio::co_spawn(loop->executor(), releaseLoop(loop), asio::use_awaitable);
    }
  }
}

void Engine::releaseObjects() {
  main_.reset();
  servers_.clear();
  current_ = nullptr;
  loopServices_.clear();
  tls::forgetOwnRoot(certificates_.get());
  certificates_.reset();
  // Runs still pending fail at once; nothing they leave behind touches the store again.
  scripts_.reset();
  rewriteStage_.reset();
  rewrites_.reset();
  blocks_.reset();
  hosts_.reset();
  configuration_.reset();
}

Configuration& Engine::configuration() {
  if (!configuration_) throw EngineStoppedError();
  return *configuration_;
}

CertificateManager& Engine::certificates() {
  if (!certificates_) throw EngineStoppedError();
  return *certificates_;
}

HostsManager& Engine::hosts() { return HostsManager::instanceIn(hosts_, options_.supportDir); }

RequestBlockManager& Engine::blocks() { return RequestBlockManager::instanceIn(blocks_, options_.supportDir); }

RequestRewriteManager& Engine::rewrites() { return RequestRewriteManager::instanceIn(rewrites_, options_.settingsDir); }

asio::awaitable<std::shared_ptr<ScriptManager>> Engine::scripts() {
  if (!scripts_) throw EngineStoppedError();
  co_return scripts_;
}

std::shared_ptr<RequestRewriteInterceptor> Engine::rewriteStage() {
  if (!rewriteStage_) throw EngineStoppedError();
  return rewriteStage_;
}

std::shared_ptr<ProxyServer> Engine::mainServer() {
  if (!main_) throw EngineStoppedError();
  return main_;
}

std::shared_ptr<ProxyServer> Engine::makeServer() {
  if (!configuration_) throw EngineStoppedError();
  auto server = std::make_shared<ProxyServer>(services());
  std::erase_if(servers_, [](const std::weak_ptr<ProxyServer>& s) { return s.expired(); });
  servers_.push_back(server);
  return server;
}

void Engine::addListener(std::shared_ptr<EventListener> listener, std::shared_ptr<ProxyServer> server) {
  post(
      [this, listener = std::move(listener), server = std::move(server)] {
        auto target = server ? server : mainServer();
        target->listeners->push_back(listener);
      },
      [](std::exception_ptr failure) {
        if (failure) logWarn("a listener could not be added: the engine is not running");
      });
}

void Engine::removeListener(std::shared_ptr<EventListener> listener, std::shared_ptr<ProxyServer> server) {
  post(
      [this, listener = std::move(listener), server = std::move(server)] {
        auto target = server ? server : mainServer();
        target->listeners->remove(listener);
      },
      [](std::exception_ptr) {});
}

}  // namespace lumiqo
