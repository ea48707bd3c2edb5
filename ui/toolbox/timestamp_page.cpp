#include "ui/toolbox/timestamp_page.h"

#include <QAction>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "l10n/texts_toolbox.h"
#include "ui/app/multi_window.h"
#include "ui/widgets/toast.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::toolbox {

using namespace widgets;
using namespace windows;

namespace t = l10n::toolbox;

namespace {

const multi_window::ScreenRegistration registration("TimestampPage",
                                                    [](int windowId, const Json&, const ToolContext& tools) {
                                                      return std::make_shared<TimestampPage>(windowId, tools);
                                                    });

QLabel* rowLabel(const l10n::Text& text) {
  auto* label = toolbox::plainLabel(l10n::join({text, t::colon}));
  label->setFixedWidth(l10n::isZh() ? 60 : 93);
  return label;
}

// An input with a clear button at its end.
QLineEdit* inputField(const QString& text, const QString& hint, int width) {
  auto* field = new QLineEdit(text);
  field->setFixedWidth(width);
  QAction* clear =
      field->addAction(toolbox::icon(QStringLiteral("clear"), theme::currentTheme().colorScheme.onSurfaceVariant, 16),
                       QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("clear"));
  QObject::connect(clear, &QAction::triggered, field, [field] { field->clear(); });
  field->setPlaceholderText(hint);
  return field;
}

QLineEdit* outputField(const QString& text) {
  auto* field = new QLineEdit(text);
  field->setReadOnly(true);
  field->setFixedWidth(210);
  toolbox::applyOutline(field);
  return field;
}

}  // namespace

TimestampPage::TimestampPage(std::optional<int> windowId, const ToolContext& tools)
    : ToolboxPage(windowId, true, tools) {
  timer_.setInterval(1000);
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  timer_.start();
}

QWidget* TimestampPage::buildPage(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("timestampPage"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(toolbox::titleBar(l10n::tr(t::timestampTitle), page));

  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 10, 20, 10);
  column->setSpacing(18);

  // Now, with its copy button.
  auto* nowRow = new QHBoxLayout();
  nowRow->setSpacing(6);
  nowRow->addWidget(toolbox::plainLabel(l10n::join({t::nowTimestamp, t::colon})));
  auto* now = new QLineEdit(state_.now);
  now->setObjectName(QStringLiteral("now"));
  now->setReadOnly(true);
  now->setFrame(false);
  now->setFixedWidth(100);
  now->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
  now_ = now;
  nowRow->addWidget(now);
  auto* copy = toolbox::iconButton(QStringLiteral("copy"), 18);
  copy->setObjectName(QStringLiteral("copyNow"));
  QObject::connect(copy, &QAbstractButton::clicked, copy, [this] { copyNow(); });
  addButton(copy, QStringLiteral("Copy"));
  nowRow->addWidget(copy);
  nowRow->addStretch(1);
  column->addLayout(nowRow);

  // Timestamp to date-time.
  auto* first = new QWidget();
  auto* firstRow = new toolbox::FlowLayout(first, 10);
  firstRow->addWidget(rowLabel(t::timestamp));
  auto* timestampInput = inputField(state_.timestampInput, l10n::tr(t::timestampHint), 220);
  timestampInput->setObjectName(QStringLiteral("timestampInput"));
  QObject::connect(timestampInput, &QLineEdit::textChanged, timestampInput,
                   [this](const QString& text) { state_.timestampInput = text; });
  addInputField(timestampInput);
  firstRow->addWidget(toolbox::decorated(timestampInput, {}, l10n::tr(t::timestampHint)));
  auto* convertFirst =
      actionButton({l10n::tr(t::convert), QStringLiteral("play"), false, QStringLiteral("convertTimestamp"),
                    QStringLiteral("Convert"), [this] { convertTimestamp(); }});
  convertFirst->setFixedHeight(40);
  firstRow->addWidget(convertFirst);
  auto* dateTimeOutput = outputField(state_.dateTimeOutput);
  dateTimeOutput->setObjectName(QStringLiteral("dateTimeOutput"));
  dateTimeOutput_ = dateTimeOutput;
  firstRow->addWidget(dateTimeOutput);
  column->addWidget(first);

  // Date-time to timestamp.
  auto* second = new QWidget();
  auto* secondRow = new toolbox::FlowLayout(second, 10);
  secondRow->addWidget(rowLabel(t::dateTime));
  auto* dateTimeInput = inputField(state_.dateTimeInput, l10n::tr(t::dateTimeHint), 220);
  dateTimeInput->setObjectName(QStringLiteral("dateTimeInput"));
  QObject::connect(dateTimeInput, &QLineEdit::textChanged, dateTimeInput,
                   [this](const QString& text) { state_.dateTimeInput = text; });
  addInputField(dateTimeInput);
  secondRow->addWidget(toolbox::decorated(dateTimeInput, {}, l10n::tr(t::dateTimeHint)));
  auto* convertSecond =
      actionButton({l10n::tr(t::convert), QStringLiteral("play"), false, QStringLiteral("convertDateTime"),
                    QStringLiteral("Convert"), [this] { convertDateTime(); }});
  convertSecond->setFixedHeight(40);
  secondRow->addWidget(convertSecond);
  auto* timestampOutput = outputField(state_.timestampOutput);
  timestampOutput->setObjectName(QStringLiteral("timestampOutput"));
  timestampOutput_ = timestampOutput;
  secondRow->addWidget(timestampOutput);
  column->addWidget(second);
  column->addStretch(1);

  outer->addWidget(toolbox::scrolling(body, page), 1);
  toolbox::dropFocusOnOutsideTap(body);
  return page;
}

void TimestampPage::tick() {
  state_.tick();
  if (now_) now_->setText(state_.now);
}

void TimestampPage::copyNow() {
  tools().seams.clipboard().setText(state_.now);
  Toast::show(content(), l10n::tr(t::copiedToClipboard));
}

void TimestampPage::convertTimestamp() {
  switch (state_.convertTimestamp()) {
    case TimestampModel::Outcome::nothing: return;
    case TimestampModel::Outcome::invalid:
      Toast::show(content(), l10n::tr(t::invalidTimestamp), Toast::kErrorMs);
      return;
    case TimestampModel::Outcome::outOfRange:
      Toast::show(content(), l10n::tr(t::timestampOutOfRange), Toast::kErrorMs);
      return;
    case TimestampModel::Outcome::converted:
      if (dateTimeOutput_) dateTimeOutput_->setText(state_.dateTimeOutput);
      journalOutput(state_.dateTimeOutput);
      return;
  }
}

void TimestampPage::convertDateTime() {
  switch (state_.convertDateTime()) {
    case TimestampModel::Outcome::nothing: return;
    case TimestampModel::Outcome::invalid:
      Toast::show(content(), l10n::tr(t::invalidDateTime), Toast::kErrorMs);
      return;
    case TimestampModel::Outcome::outOfRange:
      Toast::show(content(), l10n::tr(t::dateTimeOutOfRange), Toast::kErrorMs);
      return;
    case TimestampModel::Outcome::converted:
      if (timestampOutput_) timestampOutput_->setText(state_.timestampOutput);
      journalOutput(state_.timestampOutput);
      return;
  }
}

}  // namespace lumiqo::ui::toolbox
