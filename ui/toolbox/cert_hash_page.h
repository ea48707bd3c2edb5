// The certificate name page (start object {"name": "CertHashPage"}): the name under which an
// Android device keeps a pasted or chosen certificate in its system store.
#pragma once

#include <optional>

#include <QPlainTextEdit>
#include <QPointer>

#include "ui/toolbox/cert_hash_model.h"
#include "ui/toolbox/toolbox_page.h"

namespace lumiqo::ui::toolbox {

class CertHashPage final : public ToolboxPage {
 public:
  // The failure toast: 3 s on red.
  static constexpr int kFailureMs = 3000;

  CertHashPage(std::optional<int> windowId, const windows::ToolContext& tools);

  std::string name() const override { return "CertHashPage"; }
  CertHashModel& state() { return state_; }

  // The page's buttons, as a user presses them.
  void chooseFile();
  void clear();
  void run();

 protected:
  QWidget* buildPage(QWidget* parent) override;

 private:
  void show(CertHashModel::Outcome outcome);

  CertHashModel state_;
  QPointer<QPlainTextEdit> input_;
  QPointer<QPlainTextEdit> output_;
};

}  // namespace lumiqo::ui::toolbox
