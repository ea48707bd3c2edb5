#include "base/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace lumiqo {

WorkerPool::WorkerPool(std::size_t threads) : pool_(threads) {}

WorkerPool::~WorkerPool() {
  pool_.stop();
  pool_.join();
}

namespace {
std::atomic<WorkerPool*> installedGeneral{nullptr};
std::atomic<WorkerPool*> installedHandshakes{nullptr};
}  // namespace

void WorkerPool::prepareOpenSsl() {
  // Workers run OpenSSL (key generation). OpenSSL is set up first so that its clean-up at exit
  // runs after the pools have joined their threads, never under a running job.
  static const bool openssl = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    unsigned char warm[16];
    return RAND_bytes(warm, sizeof warm) == 1;
  }();
  (void)openssl;
}

void WorkerPool::install(WorkerPool* general, WorkerPool* handshakes) {
  installedGeneral = general;
  installedHandshakes = handshakes;
}

WorkerPool& WorkerPool::shared() {
  if (WorkerPool* pool = installedGeneral.load()) return *pool;
  prepareOpenSsl();
  static WorkerPool pool(2);
  return pool;
}

WorkerPool& WorkerPool::handshakes() {
  if (WorkerPool* pool = installedHandshakes.load()) return *pool;
  prepareOpenSsl();
  static WorkerPool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 8));
  return pool;
}

}  // namespace lumiqo
