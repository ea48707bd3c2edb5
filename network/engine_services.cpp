#include "network/engine_services.h"

#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "network/bin/configuration.h"
#include "network/components/manager/hosts_manager.h"
#include "network/components/manager/request_block_manager.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/manager/script_manager.h"
#include "network/components/request_rewrite.h"
#include "network/services/certificate_manager.h"

namespace lumiqo {

LoopServices::LoopServices(Setup setup) : setup_(std::move(setup)) {}

LoopServices::~LoopServices() = default;

void LoopServices::refresh() {
  if (released_) throw std::runtime_error("the engine is stopping");
  std::uint64_t version = setup_.publisher->version();
  if (version == seen_ && state_) return;
  seen_ = version;
  state_ = setup_.publisher->current();
  if (!state_) throw std::runtime_error("the engine has published nothing yet");
  // Private copies: whatever this loop caches in them stays its own.
  // A copy of its own: reading it touches no counter that other loops touch.
  configuration_ = std::make_shared<const Configuration>(*state_->configuration);
  hosts_ = state_->hosts ? std::make_unique<HostsManager>(*state_->hosts) : nullptr;
  blocks_ = state_->blocks ? std::make_unique<RequestBlockManager>(*state_->blocks) : nullptr;
  rewrites_ = state_->rewrites ? state_->rewrites->clone() : nullptr;
}

std::shared_ptr<const Configuration> LoopServices::configuration() {
  refresh();
  return configuration_;
}

HostsManager& LoopServices::hosts() {
  refresh();
  if (!hosts_) throw std::runtime_error("the hosts mappings could not be loaded");
  return *hosts_;
}

RequestBlockManager& LoopServices::blocks() {
  refresh();
  if (!blocks_) throw std::runtime_error("the block rules could not be loaded");
  return *blocks_;
}

RequestRewriteManager& LoopServices::rewrites() {
  refresh();
  if (!rewrites_) throw std::runtime_error("the rewrite rules could not be loaded");
  return *rewrites_;
}

std::shared_ptr<RequestRewriteInterceptor> LoopServices::rewriteStage() {
  if (!rewriteStage_) {
    rewriteStage_ =
        std::make_shared<RequestRewriteInterceptor>([this]() -> RequestRewriteManager& { return rewrites(); });
  }
  return rewriteStage_;
}

asio::awaitable<std::shared_ptr<ScriptManager>> LoopServices::scripts() {
  if (released_) throw std::runtime_error("the engine is stopping");
  if (isControlLoop()) co_return co_await setup_.controlScripts();
  if (!runner_) {
    if (!makeScriptRunner_) throw std::runtime_error("no script runner for this loop");
    runner_ = makeScriptRunner_();
  }
  std::uint64_t version = setup_.publisher->version();
  if (version != runnerSeen_) {
    runnerSeen_ = version;
    auto state = setup_.publisher->current();
    if (!state || !state->scripts) throw std::runtime_error("the scripts are not published");
    runner_->adopt(*state->scripts);
  }
  co_return runner_;
}

bool LoopServices::scriptsMayRun() {
  refresh();
  return state_->scriptsMayRun;
}

asio::awaitable<TlsServerContext> LoopServices::certificateContext(std::string host) {
  if (released_) throw std::runtime_error("the engine is stopping");
  if (auto cached = setup_.certificates->cachedContext(host)) co_return cached;
  if (isControlLoop()) co_return co_await setup_.certificates->getCertificateContext(std::move(host));
  CertificateManager* certificates = setup_.certificates;
  co_return co_await asio::co_spawn(setup_.control, certificates->getCertificateContext(std::move(host)),
                                    asio::use_awaitable);
}

bool LoopServices::authorityUsable() {
  if (setup_.certificates == nullptr || !setup_.certificates->failed()) return true;
  setup_.certificates->retryAfterFailure(setup_.control);
  return false;
}

asio::awaitable<std::filesystem::path> LoopServices::rootCertificateFile() {
  if (released_) throw std::runtime_error("the engine is stopping");
  if (isControlLoop()) co_return co_await setup_.certificates->certificateFile();
  CertificateManager* certificates = setup_.certificates;
  co_return co_await asio::co_spawn(setup_.control, certificates->certificateFile(), asio::use_awaitable);
}

void LoopServices::release() {
  released_ = true;
  runner_.reset();
  rewriteStage_.reset();
  rewrites_.reset();
  blocks_.reset();
  hosts_.reset();
  configuration_.reset();
  state_.reset();
}

}  // namespace lumiqo
