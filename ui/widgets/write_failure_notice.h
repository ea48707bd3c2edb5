// Tells the user of a write of theirs that failed: one notice per cause (settings, proxy
// settings, rules, scripts, root authority), in the window they are using, until a write of that
// cause succeeds again, so a burst of failing saves says it once. The notice names the file and
// the system's reason and stays 6 s; the test journal gets
// {"kind":"writeFailure","cause","path","reason"} for each notice shown.
//
// One per process, made before the first window: it takes the write failures' sink for its life.
#pragma once

#include <set>

#include <QObject>

#include "network/util/write_failures.h"

namespace lumiqo::ui::widgets {

class WriteFailureNotice : public QObject {
 public:
  static constexpr int kNoticeMs = 6000;

  explicit WriteFailureNotice(QObject* parent = nullptr);
  ~WriteFailureNotice() override;

  // The notice's text for a failure, in the active language.
  static QString text(const write_failures::Failure& failure);

 private:
  // On the UI thread.
  void failed(const write_failures::Failure& failure);
  void succeeded(write_failures::Cause cause);

  std::set<write_failures::Cause> told_;
};

}  // namespace lumiqo::ui::widgets
