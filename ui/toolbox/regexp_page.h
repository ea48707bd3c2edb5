// The regular-expression page (start object {"name": "RegExpPage"}): a pattern, test data with
// its matches highlighted shortly after each change, and a replacement run whose result shows
// the replaced parts marked.
#pragma once

#include <optional>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include "ui/toolbox/regexp_model.h"
#include "ui/toolbox/toolbox_page.h"

namespace lumiqo::ui::toolbox {

class RegExpPage final : public ToolboxPage {
 public:
  // The marks of the inserted replacement text.
  static constexpr QRgb kInsertedColor = 0xF44336;
  static constexpr int kCopyToastMs = 3000;

  RegExpPage(std::optional<int> windowId, const windows::ToolContext& tools, Scheduler& scheduler = Scheduler::qt());

  std::string name() const override { return "RegExpPage"; }
  RegExpModel& state() { return state_; }

  // The page's buttons, as a user presses them.
  void appendPreset(std::size_t index);
  void run();
  void copy();

 protected:
  QWidget* buildPage(QWidget* parent) override;

 private:
  // Shows the check's outcome and the result pane as the state has them now.
  void redraw();

  RegExpModel state_;
  QString journaled_;
  bool journaledAny_ = false;
  QPointer<QPlainTextEdit> pattern_;
  QPointer<QLabel> noChanges_;
  QPointer<QLabel> patternError_;
  QPointer<QWidget> resultSection_;
  QPointer<QTextEdit> resultPane_;
};

}  // namespace lumiqo::ui::toolbox
