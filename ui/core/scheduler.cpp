#include "ui/core/scheduler.h"

#include <algorithm>

#include <QCoreApplication>
#include <QTimer>

namespace lumiqo::ui {

namespace {
class QtScheduler final : public Scheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
  }
};
}  // namespace

Scheduler& Scheduler::qt() {
  static QtScheduler scheduler;
  return scheduler;
}

void ManualScheduler::after(std::chrono::milliseconds delay, std::function<void()> task) {
  tasks_.push_back({now_ + delay, next_++, std::move(task)});
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
  const auto until = now_ + by;
  for (;;) {
    auto due = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (due == tasks_.end() || due->due > until) break;
    Task task = std::move(*due);
    tasks_.erase(due);
    now_ = task.due;
    task.run();
  }
  now_ = until;
}

DebouncedSave::DebouncedSave(Scheduler& scheduler, std::chrono::milliseconds delay, std::function<void()> save)
    : scheduler_(scheduler), delay_(delay), save_(std::move(save)) {}

void DebouncedSave::schedule() {
  if (pending_) return;
  pending_ = true;
  const unsigned generation = ++generation_;
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(delay_, [this, alive, generation] {
    if (alive.expired() || !pending_ || generation != generation_) return;
    pending_ = false;
    save_();
  });
}

bool DebouncedSave::takePending() {
  if (!pending_) return false;
  pending_ = false;
  ++generation_;
  return true;
}

}  // namespace lumiqo::ui
