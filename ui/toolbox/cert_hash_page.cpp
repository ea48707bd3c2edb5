#include "ui/toolbox/cert_hash_page.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "l10n/texts_toolbox.h"
#include "ui/app/multi_window.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/file_dialogs.h"

namespace lumiqo::ui::toolbox {

using namespace windows;

namespace t = l10n::toolbox;

namespace {

const multi_window::ScreenRegistration registration("CertHashPage",
                                                    [](int windowId, const Json&, const ToolContext& tools) {
                                                      return std::make_shared<CertHashPage>(windowId, tools);
                                                    });

// The whole file, or nothing when it cannot be read or is larger than a certificate can be.
std::optional<Bytes> readCertificateFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > cert_hash::kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

CertHashPage::CertHashPage(std::optional<int> windowId, const ToolContext& tools)
    : ToolboxPage(windowId, true, tools) {}

QWidget* CertHashPage::buildPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("certHashPage"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(toolbox::titleBar(l10n::tr(t::systemCertificateName), page));

  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(10, 0, 10, 10);
  column->setSpacing(10);

  column->addLayout(actionRow(
      {
          {l10n::tr(t::file), QStringLiteral("folder"), false, QStringLiteral("file"), QStringLiteral("File"),
           [this] { chooseFile(); }},
          {l10n::tr(t::clear), QStringLiteral("clear"), false, QStringLiteral("clear"), QStringLiteral("Clear"),
           [this] { clear(); }},
          {l10n::tr(t::run), QStringLiteral("play"), true, QStringLiteral("run"), QStringLiteral("Run"),
           [this] { run(); }},
      },
      15));

  auto* input = new QPlainTextEdit(state_.input);
  input->setObjectName(QStringLiteral("input"));
  input->setFixedHeight(350);
  QObject::connect(input, &QPlainTextEdit::textChanged, input, [this, input] { state_.input = input->toPlainText(); });
  input_ = input;
  addInputField(input);
  column->addWidget(toolbox::decorated(input, l10n::tr(t::inputContent)));

  auto* outputRow = new QHBoxLayout();
  auto* outputLabel = new QPushButton(l10n::join({t::output, t::colon}));
  outputLabel->setObjectName(QStringLiteral("outputLabel"));
  outputLabel->setProperty("role", QStringLiteral("text"));
  QFont font = outputLabel->font();
  font.setPixelSize(16);
  outputLabel->setFont(font);
  outputRow->addWidget(outputLabel);
  outputRow->addStretch(1);
  column->addLayout(outputRow);

  auto* output = new QPlainTextEdit(state_.output);
  output->setObjectName(QStringLiteral("output"));
  output->setReadOnly(true);
  output->setFixedHeight(150);
  output_ = output;
  column->addWidget(toolbox::decorated(output, l10n::join({t::android, t::systemCertificateName})));
  column->addStretch(1);

  outer->addWidget(toolbox::scrolling(body, page), 1);
  toolbox::dropFocusOnOutsideTap(body);
  return page;
}

void CertHashPage::chooseFile() {
  auto path = tools().dialogs.chooseFile(
      content(), {QStringLiteral("crt"), QStringLiteral("pem"), QStringLiteral("cer"), QStringLiteral("der")});
  if (!path) return;
  std::optional<Bytes> bytes = readCertificateFile(*path);
  if (!bytes) {
    show(CertHashModel::Outcome::failed);
    return;
  }
  const CertHashModel::Outcome outcome = state_.takeFile(*bytes);
  if (input_) input_->setPlainText(state_.input);
  show(outcome);
}

void CertHashPage::clear() {
  state_.clear();
  if (input_) input_->clear();
}

void CertHashPage::run() {
  show(state_.getSubjectName());
  if (input_) input_->clearFocus();
}

void CertHashPage::show(CertHashModel::Outcome outcome) {
  switch (outcome) {
    case CertHashModel::Outcome::nothing: return;
    case CertHashModel::Outcome::failed:
      widgets::Toast::show(content(), l10n::tr(t::decodingFailed), kFailureMs, theme::statusColors().error);
      return;
    case CertHashModel::Outcome::named:
      if (output_) output_->setPlainText(state_.output);
      journalOutput(state_.output);
      return;
  }
}

}  // namespace lumiqo::ui::toolbox
