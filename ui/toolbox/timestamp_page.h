// The timestamp page (start object {"name": "TimestampPage"}): the current Unix time, updated every
// second, and conversions between timestamps and local date-times.
#pragma once

#include <optional>

#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "ui/toolbox/timestamp_model.h"
#include "ui/toolbox/toolbox_page.h"

namespace lumiqo::ui::toolbox {

class TimestampPage final : public ToolboxPage {
 public:
  TimestampPage(std::optional<int> windowId, const windows::ToolContext& tools);

  std::string name() const override { return "TimestampPage"; }
  TimestampModel& state() { return state_; }

  // The page's buttons, as a user presses them.
  void convertTimestamp();
  void convertDateTime();
  void copyNow();
  // The 1 s tick.
  void tick();

 protected:
  QWidget* buildPage(QWidget* parent) override;

 private:
  TimestampModel state_;
  QTimer timer_;
  QPointer<QLineEdit> now_;
  QPointer<QLineEdit> dateTimeOutput_;
  QPointer<QLineEdit> timestampOutput_;
};

}  // namespace lumiqo::ui::toolbox
