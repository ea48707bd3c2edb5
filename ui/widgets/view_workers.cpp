#include "ui/widgets/view_workers.h"

#include <QThreadPool>

namespace lumiqo::ui::widgets {

namespace {

constexpr unsigned kStackBytes = 64u * 1024u * 1024u;

QThreadPool* makePool(int threads) {
  auto* pool = new QThreadPool();
  pool->setMaxThreadCount(threads);
  pool->setStackSize(kStackBytes);
  return pool;
}

}  // namespace

QThreadPool& viewWorkers() {
  static QThreadPool* pool = makePool(2);
  return *pool;
}

QThreadPool& orderedViewWorker() {
  static QThreadPool* pool = makePool(1);
  return *pool;
}

}  // namespace lumiqo::ui::widgets
