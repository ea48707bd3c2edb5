// What an engine's servers and connections use of its shared state.
//
// The control loop owns the configuration and the rule and script stores. After every change it
// publishes copies of them (PublishedState). Each connection loop reaches that state through its
// LoopServices: private copies of the published state, taken again when a newer one has been
// published, so connections read it without locks and never touch the control loop's objects.
// The root authority stays on the control loop; its leaf cache is shared and guards itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <openssl/types.h>

namespace lumiqo {

class CertificateManager;
class Configuration;
class HostsManager;
class ProxyServer;
class RequestBlockManager;
class RequestRewriteInterceptor;
class RequestRewriteManager;
class ScriptManager;
struct ScriptState;

using TlsServerContext = std::shared_ptr<SSL_CTX>;

// Copies of the control loop's objects as they were after its last change (immutable).
struct PublishedState {
  std::shared_ptr<const Configuration> configuration;
  // nullptr: the store did not load.
  std::shared_ptr<const HostsManager> hosts;
  std::shared_ptr<const RequestBlockManager> blocks;
  std::shared_ptr<const RequestRewriteManager> rewrites;
  std::shared_ptr<const ScriptState> scripts;
  // Whether the script store is on with an entry switched on (true while it is not known).
  bool scriptsMayRun = true;
};

// The slot the control loop publishes into; read by every connection loop. Loops look at the
// version on every use (a plain atomic read) and take the state itself only when it moved.
class StatePublisher {
 public:
  void publish(std::shared_ptr<const PublishedState> state) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = std::move(state);
    }
    version_.fetch_add(1, std::memory_order_release);
  }
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  std::shared_ptr<const PublishedState> current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const PublishedState> state_;
  std::atomic<std::uint64_t> version_{0};
};

// One loop's view of the engine. Used on that loop only.
class LoopServices {
 public:
  struct Setup {
    asio::any_io_executor loop;
    asio::any_io_executor control;
    std::shared_ptr<StatePublisher> publisher;
    CertificateManager* certificates = nullptr;
    // The control loop's own script store; this loop's runner when it is the control loop itself.
    std::function<asio::awaitable<std::shared_ptr<ScriptManager>>()> controlScripts;
  };

  explicit LoopServices(Setup setup);
  ~LoopServices();
  LoopServices(const LoopServices&) = delete;
  LoopServices& operator=(const LoopServices&) = delete;

  const asio::any_io_executor& executor() const { return setup_.loop; }
  bool isControlLoop() const { return setup_.loop == setup_.control; }

  // This loop's copies of the published state (each taken again after a newer publication).
  std::shared_ptr<const Configuration> configuration();
  // Fail with std::runtime_error when the store did not load.
  HostsManager& hosts();
  RequestBlockManager& blocks();
  RequestRewriteManager& rewrites();
  // The script store that runs this loop's scripts.
  asio::awaitable<std::shared_ptr<ScriptManager>> scripts();
  // Whether a script could run, from the published state (the store is on and an entry is
  // switched on; true when no state says otherwise).
  bool scriptsMayRun();
  // This loop's rewrite stage (over rewrites()).
  std::shared_ptr<RequestRewriteInterceptor> rewriteStage();

  // A TLS server context with the leaf for `host`: from the shared cache, else made on the
  // control loop (one generation per host, whoever asks).
  asio::awaitable<TlsServerContext> certificateContext(std::string host);
  // The root certificate file, created first when missing (on the control loop).
  asio::awaitable<std::filesystem::path> rootCertificateFile();
  CertificateManager& certificates() { return *setup_.certificates; }
  // Whether TLS may be intercepted: not while the root authority failed to load (its retry is
  // started from here, at most every 10 s).
  bool authorityUsable();

  // How a loop of its own makes its script runner (on that loop, at its first script).
  void setScriptRunnerFactory(std::function<std::shared_ptr<ScriptManager>()> factory) {
    makeScriptRunner_ = std::move(factory);
  }

  // Forgets the runner and the copies (the engine is stopping; on this loop).
  void release();

 private:
  void refresh();

  Setup setup_;
  bool released_ = false;
  std::uint64_t seen_ = 0;
  std::shared_ptr<const PublishedState> state_;
  std::shared_ptr<const Configuration> configuration_;
  std::unique_ptr<HostsManager> hosts_;
  std::unique_ptr<RequestBlockManager> blocks_;
  std::unique_ptr<RequestRewriteManager> rewrites_;
  std::shared_ptr<RequestRewriteInterceptor> rewriteStage_;
  std::function<std::shared_ptr<ScriptManager>()> makeScriptRunner_;
  std::shared_ptr<ScriptManager> runner_;
  std::uint64_t runnerSeen_ = 0;
};

// What a server reaches of the engine: its control loop, the master configuration (read at its
// start and stop and for the system proxy), the root authority and one LoopServices per loop.
struct EngineServices {
  asio::any_io_executor loop;  // the control loop
  Configuration* configuration = nullptr;
  CertificateManager* certificates = nullptr;
  std::vector<std::shared_ptr<LoopServices>> loops;
  // Records the server that has just bound its port as the current one (nothing when unset).
  std::function<void(ProxyServer*)> becameCurrent;
  // Forgets a server that is being destroyed, when it is the current one.
  std::function<void(ProxyServer*)> destroyed;
};

}  // namespace lumiqo
