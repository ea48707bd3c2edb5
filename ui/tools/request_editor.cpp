#include "ui/tools/request_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "base/logger.h"
#include "l10n/texts.h"
#include "l10n/texts_request.h"
#include "l10n/texts_tools.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/app/multi_window.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/tool_controls.h"
#include "ui/widgets/split_view.h"
#include "ui/widgets/view_workers.h"
#include "ui/toolbox/toolbox_page.h"
#include "ui/tools/editor_support.h"
#include "ui/tools/http_body_widget.h"
#include "ui/tools/key_val_widget.h"
#include "ui/tools/request_icons.h"
#include "ui/engine/engine_handle.h"
#include "ui/core/curl.h"
#include "ui/core/seams.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::tools {

using namespace theme;
using namespace widgets;
using namespace windows;

namespace test_actions = testing::test_actions;
namespace journal = testing::journal;

namespace t = l10n::texts_request;

using toolbox::plainLabel;

namespace {

// {"kind":"response","status","body"} for a response, made on a worker (a big body's text takes
// a while) and written in order with the body viewer's lines.
void journalResponse(std::shared_ptr<HttpResponse> response) {
  if (!journal::enabled()) return;
  QtConcurrent::run(&orderedViewWorker(), [response] {
    std::string body = response->getBodyString("utf-8");
    Json line{{"kind", "response"}, {"status", response->status.toString()}};
    if (auto whole = cutJournaled(body)) line["length"] = *whole;
    line["body"] = std::move(body);
    return line;
  }).then(QCoreApplication::instance(), [](Json line) { journal::record(line); });
}

// Why a curl command did not convert, in the active language.
QString curlFailureText(const curl::ImportError& error) {
  using Reason = curl::ImportError::Reason;
  const QString detail = QString::fromStdString(error.detail());
  switch (error.reason()) {
    case Reason::notCurl: return l10n::tr(t::curlNotCurl);
    case Reason::unclosedQuote: return l10n::tr(t::curlUnclosedQuote);
    case Reason::noUrl: return l10n::tr(t::curlNoUrl);
    case Reason::notHttp: return l10n::tr(t::curlNotHttp) + detail;
    case Reason::badUrl: return l10n::tr(t::curlBadUrl) + detail;
    case Reason::unknownOption: return l10n::tr(t::curlUnknownOption) + detail;
    case Reason::missingValue: return l10n::tr(t::curlMissingValue) + detail;
    case Reason::fileNotRead: return l10n::tr(t::curlFileNotRead) + detail;
    case Reason::badMethod: return l10n::tr(t::curlBadMethod) + detail;
    case Reason::formAndData: return l10n::tr(t::curlFormAndData);
  }
  return detail;
}

QTabBar* flatTabs(QWidget* parent) {
  auto* bar = new QTabBar(parent);
  bar->setDrawBase(false);
  bar->setExpanding(false);
  bar->setUsesScrollButtons(false);
  bar->setElideMode(Qt::ElideNone);
  const ColorScheme& s = currentTheme().colorScheme;
  bar->setStyleSheet(QStringLiteral("QTabBar::tab{background:transparent;border:none;padding:6px 14px;color:%1;}"
                                    "QTabBar::tab:selected{color:%2;border-bottom:2px solid %2;}")
                         .arg(s.onSurfaceVariant.name(), s.primary.name()));
  return bar;
}

}  // namespace

// ---- the editor ----

RequestEditor::RequestEditor(std::shared_ptr<RequestEditorModel> model, const ToolContext& tools,
                             std::optional<WindowController> controller, bool checkClipboard, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), tools_(tools), controller_(std::move(controller)) {
  setObjectName(QStringLiteral("requestEditor"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Title bar: the title centred, Send at the right.
  auto* bar = new QWidget(this);
  bar->setFixedHeight(36);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(10, 0, 10, 0);
  auto* title = plainLabel(l10n::tr(t::httpRequest), bar);
  title->setObjectName(QStringLiteral("pageTitle"));
  QFont titleFont = title->font();
  titleFont.setPixelSize(16);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);
  auto* send = new QPushButton(l10n::tr(t::send), bar);
  send->setObjectName(QStringLiteral("send"));
  send->setIcon(requestIcon(QStringLiteral("send"), currentTheme().colorScheme.primary, 16));
  send->setFlat(true);
  send->setCursor(Qt::PointingHandCursor);
  setEnglishLabel(send, englishOf(t::send));
  connect(send, &QPushButton::clicked, this, [this] { sendRequest(); });
  barRow->addSpacing(send->sizeHint().width());
  barRow->addWidget(title, 1);
  barRow->addWidget(send);
  column->addWidget(bar);

  column->addWidget(requestLine());
  auto* split = new component::SplitView(requestPane(), responseArea(), 0.53, 0, 1, this);
  split->setObjectName(QStringLiteral("requestSplit"));
  column->addWidget(split, 1);

  // The model tells the views of each direction.
  model_->notifier.onUrlChange = [this](const QString&) {
    if (params_) params_->refresh();
  };
  model_->notifier.onParamChange = [this](const QString&) {
    if (url_ && url_->text() != model_->url()) {
      const QSignalBlocker block(url_);
      url_->setText(model_->url());
    }
  };

  // The window's keys, while the editor lives.
  if (controller_) closeKey_ = keys::closeWindowOnCtrlW(tools_.keyboard, *controller_);
  sendKey_ = tools_.keyboard.addShortcut(keys::ctrlMetaOrAltEnter(), [this] {
    sendRequest();
    return true;
  });
  pasteKey_ = tools_.keyboard.addHandler([this](const QKeyEvent& event) {
    if (event.key() == Qt::Key_V && (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
        !event.isAutoRepeat()) {
      curlParse();
    }
    return false;  // the paste still reaches the focused field
  });
  registerActions();
  showProgress();
  showResponse();
  if (checkClipboard) {
    QPointer<RequestEditor> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->curlParse();
    });
  }
}

RequestEditor::~RequestEditor() { model_->notifier = {}; }

QWidget* RequestEditor::requestLine() {
  auto* line = new QWidget(this);
  line->setObjectName(QStringLiteral("requestLine"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(10, 4, 10, 6);
  auto* box = new QFrame(line);
  box->setObjectName(QStringLiteral("urlBox"));
  const ColorScheme& s = currentTheme().colorScheme;
  box->setStyleSheet(QStringLiteral("QFrame#urlBox{border:1px solid %1;border-radius:6px;}").arg(s.outline.name()));
  auto* inner = new QHBoxLayout(box);
  inner->setContentsMargins(4, 2, 4, 2);
  inner->setSpacing(4);
  auto* method = new QComboBox(box);
  method->setObjectName(QStringLiteral("method"));
  widgets::setControlName(method, l10n::tr(t::method));
  for (HttpMethod m : methods()) {
    const std::string_view text = methodText(m);
    method->addItem(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  }
  // A method the list does not offer (PROPFIND, REPORT) is shown and kept all the same.
  if (method->findText(model_->method()) < 0) method->addItem(model_->method());
  method->setCurrentText(model_->method());
  connect(method, &QComboBox::currentTextChanged, this, [this](const QString& text) { model_->setMethod(text); });
  method_ = method;
  inner->addWidget(method);
  auto* url = new QLineEdit(box);
  url->setObjectName(QStringLiteral("url"));
  widgets::setControlName(url, l10n::tr(t::url));
  url->setFrame(false);
  url->setText(model_->url());
  url->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
  connect(url, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setUrl(text); });
  url_ = url;
  inner->addWidget(url, 1);
  row->addWidget(box);
  return line;
}

QWidget* RequestEditor::requestPane() {
  auto* pane = new QWidget();
  pane->setObjectName(QStringLiteral("requestPane"));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* head = new QWidget(pane);
  head->setFixedHeight(70);
  auto* headColumn = new QVBoxLayout(head);
  headColumn->setContentsMargins(10, 6, 10, 0);
  auto* title = plainLabel(l10n::tr(t::requestPane), head);
  QFont font = title->font();
  font.setPixelSize(15);
  font.setWeight(QFont::Medium);
  title->setFont(font);
  headColumn->addWidget(title);
  auto* tabs = flatTabs(head);
  tabs->setObjectName(QStringLiteral("requestTabs"));
  tabs->addTab(l10n::tr(t::urlParams));
  tabs->addTab(l10n::tr(t::header));
  tabs->addTab(l10n::tr(t::body));
  test_actions::setEnglishTabLabels(tabs, {englishOf(t::urlParams), englishOf(t::header), englishOf(t::body)});
  requestTabs_ = tabs;
  headColumn->addWidget(tabs, 0, Qt::AlignLeft);
  column->addWidget(head);

  auto* pages = new QStackedWidget(pane);
  auto* params = new KeyValWidget(model_->params, false);
  params->setObjectName(QStringLiteral("paramTable"));
  connect(params, &KeyValWidget::edited, this, [this] { model_->setUrlFromParams(); });
  params_ = params;
  auto* headers = new KeyValWidget(model_->headers, false);
  headers->setObjectName(QStringLiteral("headerTable"));
  headers_ = headers;
  auto* bodyPage = new QWidget();
  auto* bodyColumn = new QVBoxLayout(bodyPage);
  bodyColumn->setContentsMargins(10, 6, 10, 6);
  auto* body = new QPlainTextEdit(bodyPage);
  body->setObjectName(QStringLiteral("requestBody"));
  body->setPlainText(model_->body);
  body->setFixedHeight(20 * body->fontMetrics().lineSpacing() + 12);
  connect(body, &QPlainTextEdit::textChanged, this, [this, body] { model_->body = body->toPlainText(); });
  body_ = body;
  bodyColumn->addWidget(body);
  bodyColumn->addStretch(1);
  pages->addWidget(toolbox::scrolling(params));
  pages->addWidget(toolbox::scrolling(headers));
  pages->addWidget(toolbox::scrolling(bodyPage));
  connect(tabs, &QTabBar::currentChanged, pages, [this, pages](int index) {
    pages->setCurrentIndex(index);
    if (index == 2 && !bodyShown_ && body_) {
      bodyShown_ = true;
      body_->setFocus();
    }
  });
  column->addWidget(pages, 1);
  return pane;
}

QWidget* RequestEditor::responseArea() {
  auto* stack = new QStackedWidget();
  stack->setObjectName(QStringLiteral("responseArea"));
  auto* pane = new QWidget();
  pane->setObjectName(QStringLiteral("responsePane"));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* head = new QWidget(pane);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(10, 6, 10, 6);
  auto* title = plainLabel(l10n::tr(t::responsePane), head);
  QFont font = title->font();
  font.setPixelSize(15);
  font.setWeight(QFont::Medium);
  title->setFont(font);
  headRow->addWidget(title);
  headRow->addStretch(1);
  auto* status = plainLabel(QString(), head);
  status->setObjectName(QStringLiteral("status"));
  status_ = status;
  headRow->addWidget(status);
  column->addWidget(head);
  responseLayout_ = column;
  responsePane_ = pane;
  stack->addWidget(pane);

  auto* waiting = new QWidget();
  auto* waitingColumn = new QVBoxLayout(waiting);
  waitingColumn->addStretch(1);
  auto* indicator = new LoadingIndicator(waiting);
  indicator->setObjectName(QStringLiteral("progress"));
  waitingColumn->addWidget(indicator, 0, Qt::AlignHCenter);
  waitingColumn->addStretch(1);
  stack->addWidget(waiting);
  responseStack_ = stack;
  return stack;
}

QString RequestEditor::statusText() const { return status_ ? status_->text() : QString(); }

QString RequestEditor::failureText() const {
  if (!responsePane_) return {};
  auto* title = responsePane_->findChild<QLabel*>(QStringLiteral("failureTitle"));
  return title ? title->text() : QString();
}

QString RequestEditor::responseNote() const {
  if (!responsePane_) return {};
  auto* note = responsePane_->findChild<QLabel*>(QStringLiteral("responseNote"));
  return note ? note->text() : QString();
}

bool RequestEditor::progressShown() const { return responseStack_ && responseStack_->currentIndex() == 1; }

void RequestEditor::showProgress() {
  if (responseStack_) responseStack_->setCurrentIndex(model_->progress == RequestEditorModel::sending ? 1 : 0);
}

void RequestEditor::showResponse() {
  if (!responseLayout_) return;
  // Everything below the title row goes; the pane is made anew for the stored response.
  while (responseLayout_->count() > 1) {
    QLayoutItem* item = responseLayout_->takeAt(1);
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  responseTabs_ = nullptr;
  const std::shared_ptr<HttpResponse>& response = model_->lastResponse;
  if (status_) status_->setText(response ? QString::fromStdString(response->status.toString()) : QString());
  if (!response && !model_->failureTitle.isEmpty()) {
    responseBody_ = nullptr;
    auto* box = new QWidget(responsePane_);
    box->setObjectName(QStringLiteral("sendFailure"));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 16, 16, 16);
    boxColumn->addStretch(1);
    auto* title = plainLabel(model_->failureTitle, box);
    title->setObjectName(QStringLiteral("failureTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color:%1;").arg(currentTheme().colorScheme.error.name()));
    boxColumn->addWidget(title);
    auto* detail = plainLabel(model_->failureDetail, box);
    detail->setObjectName(QStringLiteral("failureDetail"));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail->setStyleSheet(QStringLiteral("color:%1;").arg(currentTheme().colorScheme.onSurfaceVariant.name()));
    boxColumn->addWidget(detail);
    if (model_->routeNote) {
      auto* note = plainLabel(*model_->routeNote, box);
      note->setObjectName(QStringLiteral("responseNote"));
      note->setAlignment(Qt::AlignCenter);
      note->setWordWrap(true);
      note->setStyleSheet(QStringLiteral("color:%1;").arg(currentTheme().colorScheme.onSurfaceVariant.name()));
      boxColumn->addWidget(note);
    }
    boxColumn->addStretch(2);
    responseLayout_->addWidget(box, 1);
    return;
  }
  if (!response) {
    responseBody_ = nullptr;
    auto* empty = plainLabel(l10n::tr(t::emptyData), responsePane_);
    empty->setObjectName(QStringLiteral("emptyData"));
    empty->setAlignment(Qt::AlignCenter);
    responseLayout_->addWidget(empty, 1);
    return;
  }
  QStringList notes;
  if (model_->routeNote) notes << *model_->routeNote;
  if (model_->bodyCut) notes << bodyCutNote(tools_.bodyLimit);
  if (!notes.isEmpty()) {
    auto* note = plainLabel(notes.join(QLatin1Char('\n')), responsePane_);
    note->setObjectName(QStringLiteral("responseNote"));
    note->setWordWrap(true);
    note->setContentsMargins(10, 4, 10, 4);
    note->setStyleSheet(QStringLiteral("color:%1;").arg(currentTheme().colorScheme.error.name()));
    responseLayout_->addWidget(note);
  }
  auto* tabs = flatTabs(responsePane_);
  tabs->setObjectName(QStringLiteral("responseTabs"));
  tabs->addTab(l10n::tr(t::header));
  tabs->addTab(l10n::tr(t::body));
  test_actions::setEnglishTabLabels(tabs, {englishOf(t::header), englishOf(t::body)});
  responseTabs_ = tabs;
  auto* tabRow = new QHBoxLayout();
  tabRow->setContentsMargins(10, 0, 10, 0);
  tabRow->addWidget(tabs);
  tabRow->addStretch(1);
  responseLayout_->addLayout(tabRow);
  auto* pages = new QStackedWidget(responsePane_);
  const HeaderMap map = headerMapOf(response->headers);
  responseHeaders_.refreshParam(&map);
  pages->addWidget(toolbox::scrolling(new KeyValWidget(responseHeaders_, true)));
  auto* viewer = new HttpBodyWidget(response, tools_.seams.clipboard(),
                                    HttpBodyOptions{false, std::nullopt, true, nullptr, &tools_});
  responseBody_ = viewer;
  pages->addWidget(new KeepAliveWrapper(toolbox::scrolling(viewer), true));
  connect(tabs, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);
  responseLayout_->addWidget(pages, 1);
}

void RequestEditor::sendFailed(SendFailure failure) { Toast::show(this, failureToast(failure), Toast::kErrorMs); }

void RequestEditor::responseArrived(const std::shared_ptr<HttpResponse>& response) { journalResponse(response); }

void RequestEditor::sendRequest() {
  model_->send(
      tools_.bus,
      [this]() -> EngineHandle& {
        if (!engine_) engine_ = tools_.engine.get();
        return *engine_;
      },
      tools_.bodyLimit, this, *this);
}

void RequestEditor::curlParse() {
  const QString text = tools_.seams.clipboard().text();
  if (text.isEmpty()) return;
  int start = 0;
  while (start < text.size() && text[start].isSpace()) ++start;
  if (!text.mid(start).startsWith(QLatin1String("curl"))) return;
  if (model_->dialogOpen) return;
  model_->dialogOpen = true;
  QPointer<RequestEditor> self(this);
  auto model = model_;
  ConfirmDialogOptions options;
  options.title = l10n::tr(t::prompt);
  options.content = l10n::tr(t::curlQuestion);
  options.onConfirm = [self, text] {
    if (!self) return;
    std::shared_ptr<HttpRequest> request;
    try {
      request = curl::parseCurl(text.toStdString());
    } catch (const curl::ImportError& e) {
      // The editor keeps what it had and says why in the user's words.
      logInfo("the curl command cannot be converted: {}", e.what());
      const QString message = l10n::tr(t::importFailed) + l10n::tr(t::reasonSeparator) + curlFailureText(e);
      Toast::show(self, message, Toast::kErrorMs);
      journal::record(Json{{"kind", "curlImportFailed"}, {"text", message.toStdString()}});
      return;
    }
    self->model_->showRequest(request);
    if (self->url_) {
      const QSignalBlocker block(self->url_);
      self->url_->setText(self->model_->url());
    }
    if (self->method_) {
      if (self->method_->findText(self->model_->method()) < 0) self->method_->addItem(self->model_->method());
      self->method_->setCurrentText(self->model_->method());
    }
    if (self->params_) self->params_->refresh();
    if (self->headers_) self->headers_->refresh();
    if (self->body_) {
      const QSignalBlocker block(self->body_);
      self->body_->setPlainText(self->model_->body);
    }
  };
  showConfirmDialog(this, options).then(this, [model](std::optional<bool>) { model->dialogOpen = false; });
}

// ---- the screen ----

RequestEditorScreen::RequestEditorScreen(int windowId, std::shared_ptr<HttpRequest> request, const ToolContext& tools)
    : windowId_(windowId),
      model_(std::make_shared<RequestEditorModel>(tools.seams.appVersion(), std::move(request))),
      tools_(tools) {}

QWidget* RequestEditorScreen::build(QWidget* parent) {
  const bool check = !checked_ && !model_->request();
  checked_ = true;
  auto* editor = new RequestEditor(model_, tools_, WindowController(windowId_, &tools_.bus), check, parent);
  editor_ = editor;
  return editor;
}

namespace {
const multi_window::ScreenRegistration registration(
    "RequestEditor", [](int windowId, const Json& start, const ToolContext& tools) -> std::shared_ptr<Screen> {
      return std::make_shared<RequestEditorScreen>(windowId, multi_window::startRequest(start), tools);
    });
}  // namespace

}  // namespace lumiqo::ui::tools

namespace lumiqo::ui::windows::multi_window {
void openRequestEditorWindow(WindowBus& bus, std::shared_ptr<HttpRequest> request, QWidget* context) {
  const double r = devicePixelRatioOf(context);
  Json start = Json::object();
  start["name"] = "RequestEditor";
  start["request"] = request ? request->toJson() : Json(nullptr);
  QPointer<QWidget> caller(context);
  bus.createWindow(std::move(start), [caller, r](std::optional<WindowController> controller) {
    if (!controller) return;
    if (!caller) {
      controller->close();
      return;
    }
    controller->setTitle(l10n::tr(tools::t::httpRequest));
    controller->setFrame(QRectF(100, 100, 1100 * r, 750 * r));
    controller->center();
    controller->show();
  });
}
}  // namespace lumiqo::ui::windows::multi_window
