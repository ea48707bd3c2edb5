#include "network/util/worker_pool.h"

namespace lumiqo {

WorkerPool::WorkerPool(std::size_t threads) : pool_(threads) {}

WorkerPool::~WorkerPool() {
  pool_.stop();
  pool_.join();
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool pool(2);
  return pool;
}

}  // namespace lumiqo
