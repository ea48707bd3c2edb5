// The log of refused connections to the window messages, once per burst: the first refusal is
// logged with its reason, the ones that follow are counted and summed up in one line once a
// second has passed without one (or every 10 s while they keep coming). A flood of strangers or
// wrong tokens thus costs a few lines, not a few per connection.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace lumiqo::ui::windows {

class HubRefusalLog : public QObject {
 public:
  explicit HubRefusalLog(QObject* parent = nullptr, std::chrono::milliseconds quiet = std::chrono::seconds(1),
                         std::chrono::milliseconds longest = std::chrono::seconds(10));

  void refused(const std::string& reason);

 private:
  void summarize();

  std::chrono::milliseconds longest_;
  QTimer quiet_;
  QElapsedTimer burst_;                      // since the burst's first refusal
  std::map<std::string, std::size_t> more_;  // the refusals after the first, by reason
  std::size_t count_ = 0;
};

}  // namespace lumiqo::ui::windows
