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

}  // namespace lumiqo::ui
