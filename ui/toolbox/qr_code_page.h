// The QR code page (start object {"name": "QrCodePage"}): a text turned into a QR code at a
// chosen error-correction level, shown and saved as a PNG image.
#pragma once

#include <optional>

#include <QByteArray>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "ui/toolbox/qr_code_model.h"
#include "ui/toolbox/toolbox_page.h"

namespace lumiqo::ui::toolbox {

namespace qr {

// The code painted centred on an opaque white square of `side` pixels (sideFor(n)): black modules of `module`
// whole pixels each, without anti-aliasing, so neighbouring modules meet without seams. The same
// picture on screen (in both themes) and in the file.
QImage paint(const QrMatrix& code, int side, int module);
// The PNG of the text's code at that level (300 x 300, larger for codes whose modules would be
// smaller than kMinModulePixels; a quiet zone of at least 4 modules); nothing when the text does
// not fit.
std::optional<QByteArray> toImageBytes(const QString& text, QrErrorLevel level);

}  // namespace qr

// The shown code: the picture of the saved image (a 300 x 300 square, larger for large codes);
// empty when there is no code.
class QrView : public QWidget {
  Q_OBJECT

 public:
  explicit QrView(QWidget* parent = nullptr);
  void setCode(std::optional<qr::QrMatrix> code);
  const std::optional<qr::QrMatrix>& code() const { return code_; }
  // The square's side in pixels.
  int side() const;
  QSize sizeHint() const override { return {side(), side()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<qr::QrMatrix> code_;
};

class QrCodePage final : public ToolboxPage {
 public:
  static constexpr int kSavedToastMs = 2000;

  QrCodePage(std::optional<int> windowId, const windows::ToolContext& tools);

  std::string name() const override { return "QrCodePage"; }
  QrCodeModel& state() { return state_; }

  // The page's controls, as a user works them.
  void setLevel(QrErrorLevel level);
  void generate();
  // Save Image: the dialog, then the PNG written to the chosen file.
  void saveImage();

 protected:
  QWidget* buildPage(QWidget* parent) override;

 private:
  void showCode();

  QrCodeModel state_;
  QPointer<QPlainTextEdit> input_;
  QPointer<QWidget> codeSection_;
  QPointer<QrView> view_;
  QPointer<QLabel> tooLong_;
  QPointer<QPushButton> save_;
};

}  // namespace lumiqo::ui::toolbox
