// A probe of the UI loop: while it lives, a short timer runs, and the longest time between two of
// its runs is how long the loop stood still (a freeze shows as seconds).
#pragma once

#include <algorithm>
#include <chrono>

#include <QElapsedTimer>
#include <QTimer>

namespace ui_test {

class StallProbe {
 public:
  StallProbe() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, clock_.restart()); });
    clock_.start();
    timer_.start();
  }
  // The longest stand-still since the probe started (or since the last reset).
  std::chrono::milliseconds longest() const { return std::chrono::milliseconds(std::max(longest_, clock_.elapsed())); }
  void reset() {
    longest_ = 0;
    clock_.restart();
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
};

// The bound the stand-still tests assert: far above what a working view takes, far below a freeze.
inline constexpr std::chrono::milliseconds kFreezeBound{1000};

}  // namespace ui_test
