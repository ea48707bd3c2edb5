#include "ui/tools/rewrite_replace.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>

#include "l10n/texts_editors.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/tool_controls.h"
#include "ui/tools/editor_widgets.h"
#include "ui/tools/rule_checks_model.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/icon_button.h"
#include "ui/testing/test_actions.h"

namespace lumiqo::ui::tools {

using namespace theme;
using namespace widgets;

namespace test_actions = testing::test_actions;

namespace texts = l10n::texts_editors;

namespace {

constexpr int kLabelWidth = 110;

// Only digits get in.
class DigitsValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    for (QChar c : input) {
      if (!c.isDigit() || c.unicode() > 127) return Invalid;
    }
    return Acceptable;
  }
};

QLineEdit* lineField(const QString& hint, const QString& text, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(hint);
  field->setText(text);
  return field;
}

QString valueText(const RewriteItem* item, const char* key) {
  return item ? QString::fromStdString(itemText(*item, key).value_or("")) : QString();
}

}  // namespace

// ---- header table ----

HeadersTable::HeadersTable(HeadersModel& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("headersTable"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* rows = new QWidget(this);
  rows_ = new QVBoxLayout(rows);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  layout->addWidget(rows);
  auto* add = new QPushButton(l10n::join({texts::add, texts::header}), this);
  add->setObjectName(QStringLiteral("addHeader"));
  add->setIcon(editorIcon(EditorIcon::add, currentTheme().colorScheme.primary));
  add->setProperty("role", "text");
  setEnglishLabel(add, QStringLiteral("AddHeader"));
  layout->addWidget(add, 0, Qt::AlignLeft);
  connect(add, &QPushButton::clicked, this, [this] {
    state_.rows.push_back({});
    rebuild();
    Q_EMIT edited();
  });
  rebuild();
}

void HeadersTable::markRow(std::optional<std::size_t> row) {
  // Restyled in place: the fields (and the one being typed into) stay.
  marked_ = row;
  for (std::size_t i = 0; i < rowWidgets_.size(); ++i) {
    if (rowWidgets_[i]) tint(rowWidgets_[i], marked_ == i);
  }
}

void HeadersTable::tint(QWidget* row, bool problem) {
  row->setProperty("problem", problem);
  if (!problem) {
    row->setStyleSheet(QString());
    return;
  }
  QColor color = currentTheme().colorScheme.error;
  color.setAlpha(0x30);
  row->setAttribute(Qt::WA_StyledBackground);
  row->setStyleSheet(
      QStringLiteral("#headerRow { background:%1; border-radius:4px; }").arg(color.name(QColor::HexArgb)));
}

void HeadersTable::rebuild() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  rowWidgets_.clear();
  const QColor divider = currentTheme().colorScheme.outlineVariant;
  for (std::size_t i = 0; i < state_.rows.size(); ++i) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("headerRow"));
    if (marked_ == i) tint(row, true);
    rowWidgets_.push_back(row);
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(0, 2, 0, 2);
    auto* name = new LinesEdit(1, 3, row);
    name->setObjectName(QStringLiteral("headerName"));
    name->setPlaceholderText(QStringLiteral("Key"));
    name->setPlainText(state_.rows[i].name);
    name->setFrameShape(QFrame::NoFrame);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto* value = new LinesEdit(1, 3, row);
    value->setObjectName(QStringLiteral("headerValue"));
    value->setPlaceholderText(QStringLiteral("Value"));
    value->setPlainText(state_.rows[i].value);
    value->setFrameShape(QFrame::NoFrame);
    auto* remove = widgets::iconButton(row, l10n::tr(texts::remove));
    remove->setObjectName(QStringLiteral("removeHeader"));
    remove->setIcon(editorIcon(EditorIcon::remove, currentTheme().colorScheme.error));
    remove->setAutoRaise(true);
    cells->addWidget(name, 4);
    cells->addWidget(new QLabel(QStringLiteral(": "), row));
    cells->addWidget(value, 6);
    cells->addWidget(remove, 0, Qt::AlignVCenter);
    connect(name, &QPlainTextEdit::textChanged, this, [this, i, name] {
      if (i < state_.rows.size()) state_.rows[i].name = name->toPlainText();
      Q_EMIT edited();
    });
    connect(value, &QPlainTextEdit::textChanged, this, [this, i, value] {
      if (i < state_.rows.size()) state_.rows[i].value = value->toPlainText();
      Q_EMIT edited();
    });
    connect(remove, &QToolButton::clicked, this, [this, i] {
      if (i >= state_.rows.size()) return;
      state_.rows.erase(state_.rows.begin() + static_cast<std::ptrdiff_t>(i));
      marked_.reset();
      QMetaObject::invokeMethod(
          this, [this] { rebuild(); }, Qt::QueuedConnection);
      Q_EMIT edited();
    });
    rows_->addWidget(row);
    auto* line = new QFrame();
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(divider.name(QColor::HexArgb)));
    rows_->addWidget(line);
  }
}

// ---- the editor ----

RewriteReplace::RewriteReplace(RuleType ruleType, const std::optional<RewriteItemList>& items, FileDialogs& dialogs,
                               QWidget* parent)
    : QWidget(parent), state_(ruleType, items), dialogs_(dialogs) {
  setObjectName(QStringLiteral("rewriteReplace"));
  setMaximumHeight(kMaxHeight);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

void RewriteReplace::initItems(RuleType ruleType, const std::optional<RewriteItemList>& items) {
  state_.initItems(ruleType, items);
  rebuild();
}

bool RewriteReplace::validate() {
  std::optional<QString> error = state_.redirectError();
  if (redirectError_) {
    redirectError_->setText(error.value_or(QString()));
    redirectError_->setVisible(error.has_value());
  }
  headersProblem_.reset();
  if (tabs_) {
    // Headers the table never showed are checked as the action holds them; a failing one brings
    // the table up, which shows the row.
    RewriteItem* item = state_.headerItem();
    HeadersModel* table = state_.headers();
    const bool failing = table ? table->problem().has_value() : item && itemProblem(*item, state_.ruleType());
    if (failing) {
      tabs_->setCurrentIndex(1);
      showHeadersTable();
      if (auto found = state_.headers() ? state_.headers()->problem() : std::nullopt) {
        headersProblem_ = found->text;
        if (headersTable_) headersTable_->markRow(found->row);
      }
    }
    if (headersError_) {
      headersError_->setText(headersProblem_.value_or(QString()));
      headersError_->setVisible(headersProblem_.has_value());
    }
  }
  return !error && !headersProblem_;
}

void RewriteReplace::rebuild() {
  if (content_) {
    layout_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  dots_.clear();
  headersTable_ = nullptr;
  headersHost_ = nullptr;
  redirectError_ = nullptr;
  headersError_ = nullptr;
  tabs_ = nullptr;
  const RuleType type = state_.ruleType();
  if (type == RuleType::redirect) {
    content_ = redirectPage();
    layout_->addWidget(content_);
    return;
  }
  if (RewriteReplaceModel::actionsOf(type).empty()) {
    content_ = new QWidget(this);
    layout_->addWidget(content_);
    return;
  }
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("replaceTabs"));
  tabs_ = tabs;
  const bool request = type == RuleType::requestReplace;
  const std::vector<l10n::Text> titles =
      request ? std::vector<l10n::Text>{texts::requestLine, texts::requestHeaders, texts::requestBody}
              : std::vector<l10n::Text>{texts::statusCode, texts::responseHeaders, texts::responseBody};
  QStringList english;
  tabs->addTab(new KeepAliveWrapper(request ? requestLinePage() : statusPage()), l10n::tr(titles[0]));
  tabs->addTab(new KeepAliveWrapper(headersPage(1)), l10n::tr(titles[1]));
  tabs->addTab(new KeepAliveWrapper(bodyPage()), l10n::tr(titles[2]));
  for (const l10n::Text& title : titles)
    english << QString::fromUtf8(title.en.data(), static_cast<int>(title.en.size()));
  test_actions::setEnglishTabLabels(tabs->tabBar(), english);
  for (int i = 0; i < 3; ++i) {
    auto* dot = new Dot(statusColors().off, 5);
    dots_.push_back(dot);
    tabs->tabBar()->setTabButton(i, QTabBar::RightSide, dot);
  }
  updateDots();
  tabs->setCurrentIndex(2);
  connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == 1) showHeadersTable();
  });
  // A table that was shown before stays shown (with the new type's headers).
  if (state_.headers()) showHeadersTable();
  content_ = tabs;
  layout_->addWidget(tabs);
}

void RewriteReplace::updateDots() {
  const auto& actions = RewriteReplaceModel::actionsOf(state_.ruleType());
  for (std::size_t i = 0; i < dots_.size() && i < actions.size(); ++i) {
    RewriteItem* item = state_.item(actions[i].type);
    if (dots_[i]) dots_[i]->setColor(item && item->enabled ? statusColors().on : statusColors().off);
  }
}

QWidget* RewriteReplace::enableRow(RewriteType type, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  layout->addWidget(new QLabel(l10n::tr(texts::enable), row));
  RewriteItem* item = state_.item(type);
  auto holder = ValueWrap<bool>::of(item && item->enabled);
  auto* toggle = new SwitchWidget(
      std::nullopt, holder,
      [this, type](bool on) {
        state_.setEnabled(type, on);
        updateDots();
      },
      0.8, row);
  toggle->setObjectName(QStringLiteral("actionEnabled"));
  layout->addWidget(toggle);
  return row;
}

QWidget* RewriteReplace::redirectPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("redirectPage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 8, 0, 0);
  auto* field = new LinesEdit(1, 5);
  field->setObjectName(QStringLiteral("redirectUrl"));
  field->setPlainText(valueText(state_.item(RewriteType::redirect), "redirectUrl"));
  connect(field, &QPlainTextEdit::textChanged, this, [this, field] { state_.setRedirectUrl(field->toPlainText()); });
  layout->addWidget(
      text_field::decoration(field, QStringLiteral("https://www.example.com/new/path"), l10n::tr(texts::redirectTo)));
  auto* error = new QLabel(page);
  error->setObjectName(QStringLiteral("redirectError"));
  error->setTextFormat(Qt::PlainText);
  error->setStyleSheet(QStringLiteral("color:%1;").arg(currentTheme().colorScheme.error.name()));
  error->hide();
  redirectError_ = error;
  layout->addWidget(error);
  layout->addStretch(1);
  return page;
}

QWidget* RewriteReplace::requestLinePage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("requestLinePage"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(enableRow(RewriteType::replaceRequestLine, page));
  RewriteItem* item = state_.item(RewriteType::replaceRequestLine);
  auto* method = new QComboBox();
  method->setObjectName(QStringLiteral("method"));
  for (const QString& m : RewriteReplaceModel::methods()) method->addItem(m);
  const QString stored = valueText(item, "method");
  method->setCurrentText(stored.isEmpty() ? QStringLiteral("GET") : stored);
  connect(method, &QComboBox::activated, this, [this, method](int) { state_.setMethod(method->currentText()); });
  layout->addWidget(formRow(l10n::tr(texts::requestMethod), method, kLabelWidth));
  auto* path = lineField(l10n::tr(texts::pathHint), valueText(item, "path"), nullptr);
  path->setObjectName(QStringLiteral("path"));
  connect(path, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setPath(text); });
  layout->addWidget(formRow(l10n::tr(texts::path), path, kLabelWidth));
  auto* query = lineField(l10n::tr(texts::paramHint), valueText(item, "queryParam"), nullptr);
  query->setObjectName(QStringLiteral("queryParam"));
  connect(query, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setQueryParam(text); });
  layout->addWidget(formRow(l10n::join({texts::url, texts::param}), query, kLabelWidth));
  layout->addStretch(1);
  return page;
}

QWidget* RewriteReplace::statusPage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("statusPage"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(enableRow(RewriteType::replaceResponseStatus, page));
  RewriteItem* item = state_.item(RewriteType::replaceResponseStatus);
  QString code;
  if (item) {
    auto it = item->values.find("statusCode");
    if (it != item->values.end() && it->is_number_integer()) code = QString::number(it->get<long long>());
  }
  auto* field = lineField(QString(), code, nullptr);
  field->setObjectName(QStringLiteral("statusCode"));
  field->setValidator(new DigitsValidator(field));
  field->setMaxLength(9);
  connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { state_.setStatusText(text); });
  layout->addWidget(formRow(l10n::tr(texts::statusCode), field, kLabelWidth));
  layout->addStretch(1);
  return page;
}

QWidget* RewriteReplace::headersPage(int tab) {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("headersPage"));
  auto* layout = new QVBoxLayout(page);
  const auto& actions = RewriteReplaceModel::actionsOf(state_.ruleType());
  auto* top = new QWidget(page);
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Headers"), top);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  topLayout->addWidget(title);
  topLayout->addWidget(enableRow(actions[static_cast<std::size_t>(tab)].type, top), 1);
  layout->addWidget(top);
  auto* host = new QWidget(page);
  auto* hostLayout = new QVBoxLayout(host);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  headersHost_ = host;
  layout->addWidget(host);
  auto* error = new QLabel(page);
  error->setObjectName(QStringLiteral("headersError"));
  error->setTextFormat(Qt::PlainText);
  error->setWordWrap(true);
  error->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().colorScheme.error.name()));
  error->hide();
  headersError_ = error;
  layout->addWidget(error);
  layout->addStretch(1);
  return page;
}

void RewriteReplace::showHeadersTable() {
  if (headersTable_ || !headersHost_) return;
  HeadersModel& table = state_.showHeaders();
  auto* view = new HeadersTable(table, headersHost_);
  headersHost_->layout()->addWidget(view);
  headersTable_ = view;
  // What the check said holds until the table changes.
  connect(view, &HeadersTable::edited, this, [this] {
    if (headersError_) headersError_->hide();
    if (headersTable_) headersTable_->markRow(std::nullopt);
  });
}

QWidget* RewriteReplace::bodyPage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("bodyPage"));
  auto* layout = new QVBoxLayout(page);
  RewriteItem* body = state_.bodyItem();
  auto* top = new QWidget(page);
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->addWidget(new QLabel(l10n::tr(texts::type) + QStringLiteral(": "), top));
  auto* kind = new QComboBox(top);
  kind->setObjectName(QStringLiteral("bodyType"));
  kind->addItem(l10n::tr(texts::bodyText));
  kind->addItem(l10n::tr(texts::bodyFile));
  kind->setCurrentIndex(state_.bodyType() == ReplaceBodyType::file ? 1 : 0);
  topLayout->addWidget(kind);
  topLayout->addWidget(enableRow(body ? body->type : RewriteType::replaceRequestBody, top), 1);
  layout->addWidget(top);

  auto* stack = new QStackedWidget(page);
  auto* text = new LinesEdit(5, 12);
  text->setObjectName(QStringLiteral("bodyText"));
  text->setPlainText(state_.bodyText());
  connect(text, &QPlainTextEdit::textChanged, this, [this, text] { state_.setBody(text->toPlainText()); });
  stack->addWidget(text_field::decoration(
      text, l10n::tr(texts::example) + QStringLiteral(" ") + QStringLiteral("{\"code\":\"200\",\"data\":{}}"),
      l10n::tr(texts::replaceBodyWith)));

  auto* file = new QWidget();
  auto* fileLayout = new QVBoxLayout(file);
  fileLayout->setContentsMargins(0, 8, 0, 0);
  auto* path = new QLabel(file);
  path->setObjectName(QStringLiteral("bodyFilePath"));
  path->setTextFormat(Qt::PlainText);
  path->setWordWrap(true);
  path->setMinimumHeight(36);
  path->setStyleSheet(QStringLiteral("QLabel{border:1px solid %1;border-radius:4px;padding:6px;}")
                          .arg(currentTheme().colorScheme.outline.name(QColor::HexArgb)));
  auto showPath = [this, path] {
    RewriteItem* item = state_.bodyItem();
    path->setText(item ? QString::fromStdString(itemText(*item, "bodyFile").value_or("")) : QString());
  };
  showPath();
  fileLayout->addWidget(path);
  auto* buttons = new QHBoxLayout();
  auto* choose = new QPushButton(l10n::tr(texts::selectFile), file);
  choose->setObjectName(QStringLiteral("selectFile"));
  setEnglishLabel(choose, QStringLiteral("Select file"));
  Buttons::applyButtonStyle(choose);
  auto* remove = new QPushButton(l10n::tr(texts::remove), file);
  remove->setObjectName(QStringLiteral("deleteFile"));
  setEnglishLabel(remove, QStringLiteral("Delete"));
  Buttons::applyButtonStyle(remove);
  buttons->addWidget(choose);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  fileLayout->addLayout(buttons);
  fileLayout->addStretch(1);
  stack->addWidget(file);
  stack->setCurrentIndex(kind->currentIndex());
  layout->addWidget(stack, 1);

  connect(kind, &QComboBox::activated, this, [this, stack](int index) {
    state_.setBodyType(index == 1 ? ReplaceBodyType::file : ReplaceBodyType::text);
    stack->setCurrentIndex(index);
  });
  connect(choose, &QPushButton::clicked, this, [this, showPath] {
    auto chosen = dialogs_.chooseFile(window(), {});
    if (!chosen) return;
    state_.setBodyFile(QString::fromStdString(chosen->string()));
    showPath();
  });
  connect(remove, &QPushButton::clicked, this, [this, showPath] {
    state_.setBodyFile(std::nullopt);
    showPath();
  });
  return page;
}

}  // namespace lumiqo::ui::tools
