#include "ui/windows/hub_refusal_log.h"

#include "base/logger.h"

namespace lumiqo::ui::windows {

HubRefusalLog::HubRefusalLog(QObject* parent, std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
    : QObject(parent), longest_(longest) {
  quiet_.setSingleShot(true);
  quiet_.setInterval(quiet);
  connect(&quiet_, &QTimer::timeout, this, [this] { summarize(); });
}

void HubRefusalLog::refused(const std::string& reason) {
  if (!burst_.isValid()) {
    logWarn("a connection to the window messages was refused: {}", reason);
    burst_.start();
  } else {
    ++more_[reason];
    ++count_;
    if (burst_.elapsed() >= longest_.count()) summarize();
  }
  quiet_.start();
}

void HubRefusalLog::summarize() {
  if (count_ > 0) {
    std::string reasons;
    for (const auto& [reason, n] : more_) {
      if (!reasons.empty()) reasons += ", ";
      reasons += reason + ": " + std::to_string(n);
    }
    logWarn("{} more connections to the window messages were refused ({})", count_, reasons);
  }
  more_.clear();
  count_ = 0;
  // A burst that goes on past its longest counts on from here; a quiet one ends.
  if (quiet_.isActive())
    burst_.start();
  else
    burst_.invalidate();
}

}  // namespace lumiqo::ui::windows
