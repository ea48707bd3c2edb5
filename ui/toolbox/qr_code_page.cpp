#include "ui/toolbox/qr_code_page.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QPainter>
#include <QSaveFile>
#include <QVBoxLayout>

#include "l10n/texts_toolbox.h"
#include "ui/app/multi_window.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/file_dialogs.h"

namespace lumiqo::ui::toolbox {

using namespace windows;

namespace t = l10n::toolbox;

namespace {

const multi_window::ScreenRegistration registration("QrCodePage",
                                                    [](int windowId, const Json&, const ToolContext& tools) {
                                                      return std::make_shared<QrCodePage>(windowId, tools);
                                                    });

}  // namespace

namespace qr {

QImage paint(const QrMatrix& code, int side, int module) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  const int origin = (side - code.size * module) / 2;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (int y = 0; y < code.size; ++y) {
    for (int x = 0; x < code.size; ++x) {
      if (code.at(x, y)) painter.fillRect(QRect(origin + x * module, origin + y * module, module, module), Qt::black);
    }
  }
  painter.end();
  return image;
}

std::optional<QByteArray> toImageBytes(const QString& text, QrErrorLevel level) {
  auto code = encode(text, level);
  if (!code) return std::nullopt;
  QImage image = paint(*code, sideFor(code->size), moduleSize(code->size));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}

}  // namespace qr

QrView::QrView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("qrView"));
  setFixedSize(qr::kSide, qr::kSide);
}

int QrView::side() const { return code_ ? qr::sideFor(code_->size) : qr::kSide; }

void QrView::setCode(std::optional<qr::QrMatrix> code) {
  code_ = std::move(code);
  // A large code grows the square (the page scrolls), so that no module is drawn below
  // kMinModulePixels.
  setFixedSize(side(), side());
  update();
}

void QrView::paintEvent(QPaintEvent*) {
  if (!code_) return;
  QPainter painter(this);
  painter.drawImage(0, 0, qr::paint(*code_, side(), qr::moduleSize(code_->size)));
}

QrCodePage::QrCodePage(std::optional<int> windowId, const ToolContext& tools) : ToolboxPage(windowId, true, tools) {}

QWidget* QrCodePage::buildPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("qrCodePage"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(toolbox::titleBar(l10n::tr(t::qrCodeTitle), page));

  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(15, 5, 15, 15);
  column->setSpacing(12);

  auto* input = new QPlainTextEdit(state_.input);
  input->setObjectName(QStringLiteral("input"));
  input->setTabChangesFocus(true);
  QObject::connect(input, &QPlainTextEdit::textChanged, input, [this, input] { state_.input = input->toPlainText(); });
  input_ = input;
  addInputField(input);
  auto* inputBox = toolbox::decorated(input, l10n::tr(t::inputContent));
  inputBox->setFixedHeight(180);
  column->addWidget(inputBox);

  auto* levelRow = new QHBoxLayout();
  levelRow->addWidget(toolbox::plainLabel(l10n::tr(t::errorCorrect) + QStringLiteral(": ")));
  auto* levels = new QComboBox();
  levels->setObjectName(QStringLiteral("level"));
  for (QrErrorLevel level : qr::kLevels) levels->addItem(qr::levelName(level), static_cast<int>(level));
  for (int i = 0; i < levels->count(); ++i) {
    if (qr::kLevels[static_cast<std::size_t>(i)] == state_.level) levels->setCurrentIndex(i);
  }
  QObject::connect(levels, &QComboBox::currentIndexChanged, levels, [this](int index) {
    if (index >= 0 && index < static_cast<int>(qr::kLevels.size()))
      setLevel(qr::kLevels[static_cast<std::size_t>(index)]);
  });
  levelRow->addWidget(levels);
  levelRow->addStretch(1);
  levelRow->addWidget(actionButton({l10n::tr(t::generate), QStringLiteral("qr"), true, QStringLiteral("generate"),
                                    QStringLiteral("Generate"), [this] { generate(); }}));
  column->addLayout(levelRow);

  auto* section = new QWidget();
  section->setObjectName(QStringLiteral("codeSection"));
  auto* sectionColumn = new QVBoxLayout(section);
  sectionColumn->setContentsMargins(0, 0, 0, 0);
  auto* saveRow = new QHBoxLayout();
  saveRow->addStretch(1);
  auto* save = new QPushButton(l10n::tr(t::saveImage));
  save->setObjectName(QStringLiteral("saveImage"));
  save->setProperty("role", QStringLiteral("text"));
  save->setIcon(toolbox::icon(QStringLiteral("download"), theme::currentTheme().colorScheme.primary));
  save->setCursor(Qt::PointingHandCursor);
  QObject::connect(save, &QPushButton::clicked, save, [this] { saveImage(); });
  addButton(save, QStringLiteral("Save Image"));
  save_ = save;
  saveRow->addWidget(save);
  sectionColumn->addLayout(saveRow);
  auto* tooLong = toolbox::plainLabel(QString());
  tooLong->setObjectName(QStringLiteral("tooLong"));
  tooLong->setWordWrap(true);
  tooLong->setAlignment(Qt::AlignCenter);
  tooLong->setStyleSheet(QStringLiteral("color:%1;").arg(theme::currentTheme().colorScheme.error.name()));
  tooLong_ = tooLong;
  sectionColumn->addWidget(tooLong);
  auto* view = new QrView();
  view_ = view;
  sectionColumn->addWidget(view, 0, Qt::AlignHCenter);
  codeSection_ = section;
  column->addWidget(section);
  column->addStretch(1);

  outer->addWidget(toolbox::scrolling(body, page), 1);
  toolbox::dropFocusOnOutsideTap(body);
  showCode();
  return page;
}

void QrCodePage::setLevel(QrErrorLevel level) {
  if (level == state_.level) return;
  state_.level = level;
  showCode();
  if (state_.showsCode()) journalOutput(*state_.generated);
}

void QrCodePage::generate() {
  state_.generate();
  showCode();
  journalOutput(state_.generated.value_or(QString()));
  // A text that gives no code: the notice is the page's result.
  if (tooLong_ && tooLong_->isVisibleTo(tooLong_->window())) journalOutput(tooLong_->text());
}

void QrCodePage::showCode() {
  const bool shows = state_.showsCode();
  if (codeSection_) codeSection_->setVisible(shows);
  std::optional<qr::QrMatrix> code = shows ? state_.code() : std::nullopt;
  const bool tooLong = shows && !code;
  if (view_) {
    view_->setCode(std::move(code));
    view_->setVisible(!tooLong);
  }
  if (save_) save_->setEnabled(!tooLong);
  if (tooLong_) {
    namespace tt = l10n::toolbox;
    tooLong_->setVisible(tooLong);
    if (tooLong) {
      tooLong_->setText(l10n::tr(tt::qrTooLongBefore) + qr::levelName(state_.level) + l10n::tr(tt::qrTooLongMiddle) +
                        QString::number(qr::capacity(state_.level)) + l10n::tr(tt::qrTooLongBytes) +
                        QString::number(qr::byteLength(*state_.generated)) + l10n::tr(tt::qrTooLongAfter));
    }
  }
}

void QrCodePage::saveImage() {
  if (!state_.showsCode() || state_.tooLong()) return;
  auto path = tools().dialogs.chooseSaveFile(content(), QStringLiteral("qrcode.png"));
  if (!path) return;
  std::optional<QByteArray> bytes = qr::toImageBytes(*state_.generated, state_.level);
  if (!bytes) return;  // the text does not fit: no file, no notice
  QSaveFile file(QString::fromStdString(path->string()));
  if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit()) return;
  if (content()) widgets::Toast::show(content(), l10n::tr(t::savedSuccessfully), kSavedToastMs);
}

}  // namespace lumiqo::ui::toolbox
