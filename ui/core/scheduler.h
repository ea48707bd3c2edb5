// Delayed work on the UI thread behind a seam, so models with debounces and batched saves can be
// driven by a hand-turned clock in tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace lumiqo::ui {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `task` once, `delay` from now, on the UI thread.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // The process's scheduler over Qt timers.
  static Scheduler& qt();
};

// A scheduler whose time moves only when told: advance() runs every task that falls due, in the
// order of their due times (then of scheduling).
class ManualScheduler final : public Scheduler {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const { return now_; }
  std::size_t pending() const { return tasks_.size(); }

 private:
  struct Task {
    std::chrono::milliseconds due;
    unsigned long long order;
    std::function<void()> run;
  };
  std::chrono::milliseconds now_{0};
  unsigned long long next_ = 0;
  std::vector<Task> tasks_;
};

// One save for a burst of changes: the first schedule() of a burst starts the delay, the ones
// after it join that save, and the save runs once when the delay is over. takePending() lets the
// owner run the save itself at once (the window closes); the delayed one is then dropped.
// Destroying the object drops a save still waiting.
class DebouncedSave {
 public:
  DebouncedSave(Scheduler& scheduler, std::chrono::milliseconds delay, std::function<void()> save);

  void schedule();
  // True from the first change of a burst until its save starts.
  bool pending() const { return pending_; }
  // Ends the burst: true when a save was waiting, which the caller now runs.
  bool takePending();

 private:
  Scheduler& scheduler_;
  std::chrono::milliseconds delay_;
  std::function<void()> save_;
  bool pending_ = false;
  unsigned generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumiqo::ui
