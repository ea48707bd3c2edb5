// The engine as one object: one per process, owning everything the proxy needs.
//
// An Engine owns its loops and their threads, the worker pools, the proxy configuration, the
// hosts, block, rewrite and script stores, the root certificate authority, the main ProxyServer
// and any further servers made with makeServer(). The control loop owns the configuration and the
// stores; connections are spread over the connection loops (half the cores the process may run on by default), and a
// client connection and its upstream connections stay on one loop for their whole life. After
// every job run on the control loop the engine publishes copies of the configuration and the
// stores, which the connection loops pick up without locks (see engine_services.h). With one
// loop the control loop carries the connections as well.
//
// start() creates everything on the control loop in the order above; stop() stops every server
// (switching the system proxy back), closes their connections, waits for pending pool work,
// system-proxy operations and script runs, and frees everything in reverse order before the loops
// end. stop() may be called at any moment, also while the root authority is still being made.
//
//   Engine engine({.settingsDir = home / ".Lumiqo", .supportDir = home / "data"});
//   engine.start();
//   engine.addListener(listener);
//   auto server = engine.post([&]() -> asio::awaitable<std::shared_ptr<Server>> {
//     co_return co_await engine.mainServer()->start();
//   }).get();
//   ...
//   engine.stop();
//
// Engine objects belong to the loop: touch them only inside jobs given to post(). There are no
// process-wide accessors: a job reaches the configuration, the stores, the authority and the
// servers through the engine it was given to, and the engine hands each object what it needs.
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "base/worker_pool.h"
#include "network/listener.h"
#include "network/engine_services.h"

namespace lumiqo {

class Configuration;
class CertificateManager;
class HostsManager;
class ProxyServer;
class RequestBlockManager;
class RequestRewriteInterceptor;
class RequestRewriteManager;
class ScriptManager;
class SharedSession;

struct EngineOptions {
  // The per-user settings folder: localServerConfig, request_rewrite.json with its "rewrite"
  // folder. Empty: the platform's (".Lumiqo" in the user's home).
  std::filesystem::path settingsDir;
  // The application-support folder: the root authority, script.json with its "scripts" folder,
  // hosts.json, request_block.json. Empty: the platform's (XDG_DATA_HOME honoured on Linux).
  std::filesystem::path supportDir;
  // Connection loops. 0: half the cores the process may run on (its CPU affinity), at least 1 and
  // at most 8. 1: the control loop carries the connections too.
  unsigned loops = 0;
};

// The engine is not running (never started, or stopped): a job cannot be taken.
class EngineStoppedError : public std::runtime_error {
 public:
  EngineStoppedError() : std::runtime_error("the engine is not running") {}
};

namespace engine_detail {
template <typename T>
struct AwaitableValue {
  using type = void;
  static constexpr bool awaitable = false;
};
template <typename T>
struct AwaitableValue<asio::awaitable<T>> {
  using type = T;
  static constexpr bool awaitable = true;
};
}  // namespace engine_detail

// What post(job) gives back for a job returning T or asio::awaitable<T>.
template <typename F>
using EngineJobResult = std::conditional_t<engine_detail::AwaitableValue<std::invoke_result_t<F&>>::awaitable,
                                           typename engine_detail::AwaitableValue<std::invoke_result_t<F&>>::type,
                                           std::invoke_result_t<F&>>;

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  // Stops the engine when it still runs. Must not run on the engine's loop.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The folders in use (defaults filled in).
  const EngineOptions& options() const { return options_; }

  // Starts the loop and creates the engine's objects on it. Fails (leaving the engine stopped)
  // when they cannot be created. A second call does nothing.
  void start();
  // Stops and frees everything (see the top of this file); waits. A second call does nothing.
  // Fails with std::logic_error when called on the loop.
  void stop();
  bool running() const { return state_.load() == State::running; }
  // True on the loop's own thread.
  bool onLoop() const { return std::this_thread::get_id() == loopThreadId_.load(); }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `job` on the control loop. A job returns a value or an asio::awaitable; `done(failure,
  // value)` (or `done(failure)` for void) is called on the control loop with its outcome, or at
  // once with EngineStoppedError when the engine does not run. What the job changed is published
  // to the connection loops before `done` runs.
  template <typename F, typename Done>
  void post(F job, Done done);
  // The same with a future. Never wait for it on the loop itself.
  template <typename F>
  std::future<EngineJobResult<F>> post(F job);

  // ---- on the loop only ----
  Configuration& configuration();
  CertificateManager& certificates();
  // The stores, loaded at their first use; a failed first load fails that use.
  HostsManager& hosts();
  RequestBlockManager& blocks();
  RequestRewriteManager& rewrites();
  asio::awaitable<std::shared_ptr<ScriptManager>> scripts();
  std::shared_ptr<RequestRewriteInterceptor> rewriteStage();
  // The server of the main window.
  std::shared_ptr<ProxyServer> mainServer();
  // A further server on the same configuration (the web-page capture's own); it lives as long as
  // its holder keeps it, and the engine's stop stops it too.
  std::shared_ptr<ProxyServer> makeServer();
  // The server that bound its port last, or nullptr (cleared when that server is destroyed).
  ProxyServer* currentServer() const { return current_; }
  // What a server made by this engine reaches of it.
  EngineServices services();
  // Publishes copies of the configuration and the stores to the connection loops now (post()
  // does this after every job).
  void publish();
  // The number of connection loops.
  std::size_t loopCount() const { return loopCount_; }

  // Adds or removes a listener of the main server (or of `server`). Taken on the loop, between
  // reports, in the order of the calls; callable from any thread.
  void addListener(std::shared_ptr<EventListener> listener, std::shared_ptr<ProxyServer> server = nullptr);
  void removeListener(std::shared_ptr<EventListener> listener, std::shared_ptr<ProxyServer> server = nullptr);

 private:
  enum class State { stopped, starting, running, stopping };

  asio::awaitable<void> create();
  void wireScriptRunner(const std::shared_ptr<LoopServices>& services);
  void endConnectionLoops();
  asio::awaitable<void> shutdown();
  void releaseObjects();
  bool accepting() const {
    State s = state_.load();
    return s == State::running || s == State::starting;
  }

  EngineOptions options_;
  std::size_t loopCount_ = 1;
  std::atomic<State> state_{State::stopped};
  std::mutex lifecycle_;

  WorkerPool workers_;
  WorkerPool handshakes_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::atomic<std::thread::id> loopThreadId_;
  // The connection loops beside the control loop (none with one loop).
  struct ConnectionLoop {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
  };
  std::vector<std::unique_ptr<ConnectionLoop>> connectionLoops_;
  std::shared_ptr<StatePublisher> publisher_ = std::make_shared<StatePublisher>();
  std::vector<std::shared_ptr<LoopServices>> loopServices_;
  std::shared_ptr<SharedSession> session_;

  std::unique_ptr<Configuration> configuration_;
  std::unique_ptr<HostsManager> hosts_;
  std::unique_ptr<RequestBlockManager> blocks_;
  std::unique_ptr<RequestRewriteManager> rewrites_;
  std::shared_ptr<RequestRewriteInterceptor> rewriteStage_;
  std::shared_ptr<ScriptManager> scripts_;
  std::unique_ptr<CertificateManager> certificates_;
  std::shared_ptr<ProxyServer> main_;
  std::vector<std::weak_ptr<ProxyServer>> servers_;
  ProxyServer* current_ = nullptr;
};

// ---- templates ----

template <typename F, typename Done>
void Engine::post(F job, Done done) {
  using Raw = std::invoke_result_t<F&>;
  using R = EngineJobResult<F>;
  if (!accepting()) {
    if constexpr (std::is_void_v<R>) {
      done(std::make_exception_ptr(EngineStoppedError()));
    } else {
      done(std::make_exception_ptr(EngineStoppedError()), R{});
    }
    return;
  }
  if constexpr (engine_detail::AwaitableValue<Raw>::awaitable) {
    if constexpr (std::is_void_v<R>) {
      asio::co_spawn(io_, std::move(job), [this, done = std::move(done)](std::exception_ptr failure) mutable {
        publish();
        done(failure);
      });
    } else {
      asio::co_spawn(io_, std::move(job), [this, done = std::move(done)](std::exception_ptr failure, R value) mutable {
        publish();
        done(failure, std::move(value));
      });
    }
  } else {
    asio::post(io_, [this, job = std::move(job), done = std::move(done)]() mutable {
      if constexpr (std::is_void_v<R>) {
        std::exception_ptr failure;
        try {
          job();
        } catch (...) {
          failure = std::current_exception();
        }
        publish();
        done(failure);
      } else {
        std::exception_ptr failure;
        R value{};
        try {
          value = job();
        } catch (...) {
          failure = std::current_exception();
        }
        publish();
        done(failure, std::move(value));
      }
    });
  }
}

template <typename F>
std::future<EngineJobResult<F>> Engine::post(F job) {
  using R = EngineJobResult<F>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  if constexpr (std::is_void_v<R>) {
    post(std::move(job), [promise](std::exception_ptr failure) {
      if (failure)
        promise->set_exception(failure);
      else
        promise->set_value();
    });
  } else {
    post(std::move(job), [promise](std::exception_ptr failure, R value) {
      if (failure)
        promise->set_exception(failure);
      else
        promise->set_value(std::move(value));
    });
  }
  return future;
}

}  // namespace lumiqo
