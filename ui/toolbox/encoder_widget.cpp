#include "ui/toolbox/encoder_widget.h"

#include <stdexcept>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "l10n/texts_toolbox.h"
#include "ui/app/multi_window.h"
#include "ui/widgets/toast.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::toolbox {

using namespace theme;
using namespace widgets;
using namespace windows;

namespace t = l10n::toolbox;

namespace {

// Tabs over a thin line, the current one underlined in the primary colour.
class UnderlinedTabBar final : public QTabBar {
 public:
  using QTabBar::QTabBar;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QTabBar::paintEvent(event);
    QPainter painter(this);
    const ColorScheme& s = currentTheme().colorScheme;
    painter.fillRect(QRect(0, height() - 1, width(), 1), s.outlineVariant);
    if (currentIndex() >= 0) {
      const QRect tab = tabRect(currentIndex());
      painter.fillRect(QRect(tab.left(), height() - 2, tab.width(), 2), s.primary);
    }
  }
};

QPlainTextEdit* conversionField(bool readOnly) {
  auto* field = new QPlainTextEdit();
  field->setReadOnly(readOnly);
  field->setTabChangesFocus(true);
  const ColorScheme& s = currentTheme().colorScheme;
  // Outlined: a black border 1 wide with corner radius 4 (a light one on dark ground).
  const QString border = s.brightness == Brightness::dark ? QStringLiteral("#9e9e9e") : QStringLiteral("#000000");
  field->setStyleSheet(
      QStringLiteral("QPlainTextEdit{border:1px solid %1;border-radius:4px;padding:4px;}").arg(border));
  toolbox::fitLines(field, 5, 10);
  return field;
}

const multi_window::ScreenRegistration registration(
    "EncoderWidget", [](int windowId, const Json& start, const ToolContext& tools) -> std::shared_ptr<Screen> {
      auto type = start.find("type");
      if (type == start.end() || !type->is_string()) throw std::invalid_argument("\"type\" is missing or not text");
      std::optional<QString> text;
      if (auto it = start.find("text"); it != start.end() && it->is_string()) {
        text = QString::fromStdString(it->get<std::string>());
      }
      return std::make_shared<EncoderWidget>(encoder::nameOf(type->get<std::string>()), windowId, text, tools);
    });

}  // namespace

EncoderWidget::EncoderWidget(EncoderType type, std::optional<int> windowId, std::optional<QString> text,
                             const ToolContext& tools)
    : ToolboxPage(windowId, true, tools), state_(type, text.value_or(QString())) {}

QWidget* EncoderWidget::buildPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("encoderPage"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* title = toolbox::titleBar(state_.title(), page);
  title_ = static_cast<QLabel*>(title);
  outer->addWidget(title);
  auto* tabs = new UnderlinedTabBar(page);
  tabs->setObjectName(QStringLiteral("encoderTabs"));
  tabs->setExpanding(true);
  tabs->setDrawBase(false);
  tabs->setStyleSheet(QStringLiteral("QTabBar::tab{background:transparent;border:none;padding:10px 12px;color:%1;}"
                                     "QTabBar::tab:selected{color:%2;}QTabBar::tab:hover{background:%3;}")
                          .arg(currentTheme().colorScheme.onSurfaceVariant.name(),
                               currentTheme().colorScheme.primary.name(), QStringLiteral("rgba(128,128,128,0.12)")));
  for (EncoderType type : encoder::kTypes) tabs->addTab(encoder::tabLabel(type));
  tabs->setCurrentIndex(static_cast<int>(state_.type()));
  tabs_ = tabs;
  outer->addWidget(tabs);

  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(10);
  column->addWidget(toolbox::plainLabel(l10n::tr(t::enterContent)));
  auto* input = conversionField(false);
  input->setObjectName(QStringLiteral("input"));
  input->setPlainText(state_.input);
  QObject::connect(input, &QPlainTextEdit::textChanged, input, [this, input] { state_.input = input->toPlainText(); });
  addInputField(input);
  column->addWidget(input);

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* encodeButton = actionButton(
      {state_.encodeLabel(), {}, true, QStringLiteral("encode"), QStringLiteral("Encode"), [this] { encode(); }});
  encodeButton_ = encodeButton;
  row->addWidget(encodeButton);
  auto* gap = new QSpacerItem(state_.hasDecode() ? 20 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  decodeGap_ = gap;
  row->addItem(gap);
  auto* decodeButton = actionButton(
      {state_.decodeLabel(), {}, false, QStringLiteral("decode"), QStringLiteral("Decode"), [this] { decode(); }});
  decodeButton->setVisible(state_.hasDecode());
  decodeButton_ = decodeButton;
  row->addWidget(decodeButton);
  row->addStretch(1);
  column->addLayout(row);

  column->addWidget(toolbox::plainLabel(l10n::tr(t::conversionResult)));
  auto* output = conversionField(true);
  output->setObjectName(QStringLiteral("output"));
  output->setPlainText(state_.output);
  output_ = output;
  column->addWidget(output);

  auto* copyRow = new QHBoxLayout();
  copyRow->addWidget(actionButton({l10n::tr(t::copy), QStringLiteral("copy"), false, QStringLiteral("copy"),
                                   QStringLiteral("Copy"), [this] { copy(); }}));
  copyRow->addStretch(1);
  column->addLayout(copyRow);
  column->addStretch(1);
  outer->addWidget(toolbox::scrolling(body, page), 1);

  QObject::connect(tabs, &QTabBar::currentChanged, page, [this](int index) {
    if (index >= 0 && index < static_cast<int>(encoder::kTypes.size())) selectTab(encoder::kTypes[index]);
  });
  return page;
}

void EncoderWidget::selectTab(EncoderType type) {
  if (type == state_.type()) return;
  state_.selectType(type);
  // The title and the button labels follow the type.
  if (title_) title_->setText(state_.title());
  if (encodeButton_) encodeButton_->setText(state_.encodeLabel());
  if (decodeButton_) {
    decodeButton_->setText(state_.decodeLabel());
    decodeButton_->setVisible(state_.hasDecode());
  }
  if (decodeButton_ && decodeGap_) decodeGap_->changeSize(state_.hasDecode() ? 20 : 0, 0);
  if (tabs_ && tabs_->currentIndex() != static_cast<int>(type)) tabs_->setCurrentIndex(static_cast<int>(type));
  showOutput();
}

void EncoderWidget::encode() {
  if (auto failure = state_.encode()) Toast::show(content(), *failure, Toast::kErrorMs);
  showOutput();
}

void EncoderWidget::decode() {
  if (auto failure = state_.decode()) Toast::show(content(), *failure, Toast::kErrorMs);
  showOutput();
}

void EncoderWidget::copy() {
  tools().seams.clipboard().setText(state_.output);
  Toast::show(content(), l10n::tr(t::copiedToClipboard));
}

void EncoderWidget::showOutput() {
  if (output_ && output_->toPlainText() != state_.output) output_->setPlainText(state_.output);
  if (state_.output != journaled_) {
    journaled_ = state_.output;
    journalOutput(state_.output);
  }
}

}  // namespace lumiqo::ui::toolbox
