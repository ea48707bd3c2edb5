// Helpers of the screens' tests: running the UI loop until something has happened.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include "network/util/file_util.h"

namespace ui_test {

// Runs the UI loop until `done()` holds; false when it still does not after `limit` (a generous
// bound for a failing test, never a measure of speed).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Lets queued work run once.
inline void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

inline std::string readFile(const std::filesystem::path& path) { return lumiqo::files::readText(path).value_or(""); }

}  // namespace ui_test
