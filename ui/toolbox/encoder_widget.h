// The encoder page (start object {"name": "EncoderWidget", "type", "text"}): a text converted by
// URL percent-encoding, Base64, Unicode escapes or an MD5 digest, chosen by tab.
#pragma once

#include <optional>

#include <QPointer>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QTabBar>

#include "ui/toolbox/encoder_model.h"
#include "ui/toolbox/toolbox_page.h"

namespace lumiqo::ui::toolbox {

class EncoderWidget final : public ToolboxPage {
 public:
  EncoderWidget(EncoderType type, std::optional<int> windowId, std::optional<QString> text,
                const windows::ToolContext& tools);

  std::string name() const override { return "EncoderWidget"; }
  EncoderModel& state() { return state_; }

  // The page's buttons and tabs, as a user presses them.
  void selectTab(EncoderType type);
  void encode();
  void decode();
  void copy();

 protected:
  QWidget* buildPage(QWidget* parent) override;

 private:
  void showOutput();

  EncoderModel state_;
  QString journaled_;
  QPointer<QLabel> title_;
  QPointer<QTabBar> tabs_;
  QPointer<QPushButton> encodeButton_;
  QPointer<QPushButton> decodeButton_;
  QSpacerItem* decodeGap_ = nullptr;  // owned by the row of the current build
  QPointer<QPlainTextEdit> output_;
};

}  // namespace lumiqo::ui::toolbox
