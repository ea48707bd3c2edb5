#include "ui/tools/http_body_widget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "base/logger.h"
#include "l10n/texts_request.h"
#include "ui/widgets/json_text.h"
#include "ui/widgets/json_viewer.h"
#include "ui/widgets/large_text_view.h"
#include "ui/widgets/view_workers.h"
#include "ui/app/multi_window.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/tool_controls.h"
#include "ui/tools/editor_support.h"
#include "ui/tools/request_icons.h"
#include "ui/tools/rewrite_rule_edit.h"
#include "ui/engine/capture_budget.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/seams.h"
#include "ui/widgets/safe_image.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::tools {

using namespace theme;
using namespace widgets;
using namespace windows;

namespace test_actions = testing::test_actions;
namespace journal = testing::journal;

namespace t = l10n::texts_request;

namespace {

// The body bytes as an image, scaled down to fit, never enlarged.
class ImageView final : public QWidget {
 public:
  ImageView(QPixmap pixmap, QWidget* parent) : QWidget(parent), pixmap_(std::move(pixmap)) {
    setObjectName(QStringLiteral("bodyImage"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  QSize sizeHint() const override { return pixmap_.deviceIndependentSize().toSize(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QSizeF size = pixmap_.deviceIndependentSize();
    if (size.width() <= 0) return 0;
    return static_cast<int>(size.width() <= width ? size.height() : size.height() * width / size.width());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF size = pixmap_.deviceIndependentSize();
    if (size.width() > width() || size.height() > height()) size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    painter.drawPixmap(QRectF(QPointF(0, 0), size), pixmap_, pixmap_.rect());
  }

 private:
  QPixmap pixmap_;
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// The text of a frame's time: year-month-day hour:minute:second, 24-hour clock.
QString frameTime(TimePoint time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// ---- the body view ----

namespace {

// Bodies up to this size are made into their views at once, on the UI thread.
constexpr std::size_t kMadeAtOnce = 256 * 1024;

// The views that share what they are made from: the text views, the JSON views.
int sourceOf(ViewType view) {
  switch (view) {
    case ViewType::text:
    case ViewType::html:
    case ViewType::css:
    case ViewType::js: return 0;
    case ViewType::json:
    case ViewType::jsonText: return 1;
    default: return 2 + static_cast<int>(view);
  }
}

// Journal lines still being made on the ordered worker; while there are any, later lines queue
// behind them so that the journal keeps their order.
int pendingOutputs = 0;

void recordOutput(Json line) { journal::record(line); }

}  // namespace

struct HttpBodyView::Made {
  PreparedView view;
  QImage image;  // the image view's picture, null when the bytes are none
};

namespace {

std::shared_ptr<const HttpBodyView::Made> make(const BodySnapshot& body, ViewType view) {
  auto made = std::make_shared<HttpBodyView::Made>();
  made->view = prepareView(body, view);
  if (view == ViewType::image && made->view.bytes) {
    const Bytes& bytes = *made->view.bytes;
    // A captured SVG is drawn without anything it names outside itself.
    made->image = widgets::safe_image::decode(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  }
  return made;
}

}  // namespace

HttpBodyView::HttpBodyView(std::shared_ptr<HttpMessage> message, ViewType view, Clipboard& clipboard, QWidget* parent,
                           std::size_t limit)
    : QWidget(parent), message_(std::move(message)), view_(view), clipboard_(clipboard), limit_(limit) {
  setObjectName(QStringLiteral("bodyView"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 10, 10);
  rebuild();
}

HttpBodyView::~HttpBodyView() { ++*generation_; }

void HttpBodyView::changeState(std::shared_ptr<HttpMessage> message, ViewType view) {
  const bool changed = message != message_ || view != view_;
  if (message != message_) {
    snapshot_.reset();
    made_.clear();
  }
  message_ = std::move(message);
  view_ = view;
  if (changed) rebuild();
}

const BodySnapshot& HttpBodyView::snapshot() {
  if (!snapshot_) snapshot_ = BodySnapshot::of(*message_, limit_);
  return *snapshot_;
}

void HttpBodyView::withBody(std::function<void(std::optional<QString>)> take) {
  if (!message_ || (!message_->isWebSocket() && (!message_->body || message_->body->empty())))
    return take(std::nullopt);
  if (message_->isWebSocket()) return take(QString::fromStdString(*bodyViewText(message_.get(), view_)));
  QPointer<HttpBodyView> self(this);
  QtConcurrent::run(&viewWorkers(), [body = snapshot(), view = view_] {
    return QString::fromStdString(bodyViewText(body, view));
  }).then(this, [self, take = std::move(take)](QString text) {
    if (self) take(std::move(text));
  });
}

void HttpBodyView::journalOutput() {
  if (!journal::enabled() || !message_) return;
  const bool released = CaptureBudget::released(*message_);
  Json line{{"kind", "output"}, {"text", nullptr}};
  if (released) line["released"] = true;
  const bool hasBody = message_->body && !message_->body->empty();
  if (message_->isWebSocket()) line["text"] = *bodyViewText(message_.get(), view_);
  if (message_->isWebSocket() || !hasBody) {
    if (pendingOutputs == 0) return recordOutput(std::move(line));
  }
  ++pendingOutputs;
  std::optional<BodySnapshot> body;
  if (hasBody && !message_->isWebSocket()) body = snapshot();
  QtConcurrent::run(&orderedViewWorker(), [line = std::move(line), body = std::move(body), view = view_]() mutable {
    if (body) {
      std::string text = bodyViewText(*body, view);
      if (auto whole = cutJournaled(text)) line["length"] = *whole;
      line["text"] = std::move(text);
    }
    return line;
  }).then(QCoreApplication::instance(), [](Json made) {
    --pendingOutputs;
    recordOutput(std::move(made));
  });
}

void HttpBodyView::rebuild() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  if (note_) note_->deleteLater();
  content_ = nullptr;
  note_ = nullptr;
  ready_ = false;
  since_.start();
  const unsigned generation = ++*generation_;
  journalOutput();
  if (!message_) return;
  const bool released = CaptureBudget::released(*message_);
  if (message_->isWebSocket()) {
    place(frames(), false);
  } else if (message_->body && !message_->body->empty()) {
    const int source = sourceOf(view_);
    for (const auto& [kind, made] : made_) {
      if (kind == source) return showMade(*made);
    }
    const BodySnapshot& body = snapshot();
    auto keep = [this, source](std::shared_ptr<const Made> made) {
      made_.emplace_back(source, made);
      showMade(*made);
    };
    if (body.fullSize() <= kMadeAtOnce) return keep(make(body, view_));
    // A big body: made on a worker; only the latest view asked for is shown.
    std::weak_ptr<unsigned> current = generation_;
    QtConcurrent::run(&viewWorkers(), [body, view = view_] {
      return make(body, view);
    }).then(this, [current, generation, keep](std::shared_ptr<const Made> made) {
      auto latest = current.lock();
      if (latest && *latest == generation) keep(std::move(made));
    });
    return;
  } else if (released) {
    auto* label = plainLabel(l10n::tr(t::bodyReleased), this);
    label->setObjectName(QStringLiteral("bodyReleased"));
    place(label, false);
  }
  settle();
}

void HttpBodyView::showMade(const Made& made) {
  const PreparedView& view = made.view;
  const BodySnapshot& body = snapshot();
  QStringList notes;
  if (body.cut()) notes << cutNote(body.limit(), body.fullSize());
  if (view.jsonFailedAt) notes << jsonFallbackNote(*view.jsonFailedAt);
  if (!notes.isEmpty()) {
    auto* note = plainLabel(notes.join(QLatin1Char(' ')), this);
    note->setObjectName(QStringLiteral("bodyNote"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:grey;"));
    layout_->addWidget(note);
    note->show();
    note_ = note;
  }
  QWidget* content = nullptr;
  bool fills = true;
  switch (view_) {
    case ViewType::jsonText:
      content =
          view.json ? new JsonText(view.json, "    ", currentColorTheme(), clipboard_, this) : textView(view.text);
      break;
    case ViewType::json:
      content = view.json ? new JsonViewer(view.json, currentColorTheme(), clipboard_, this) : textView(view.text);
      break;
    case ViewType::image:
      content = image(made.image);
      fills = false;
      break;
    case ViewType::video: {
      auto* label = plainLabel(l10n::tr(t::videoNotSupported), this);
      label->setAlignment(Qt::AlignCenter);
      content = label;
      fills = false;
      break;
    }
    case ViewType::hex: content = hexView(view.bytes); break;
    default: content = textView(view.text); break;
  }
  place(content, fills);
  settleWhenDone(content);
}

void HttpBodyView::place(QWidget* content, bool fills) {
  // Text views fill the space; everything else starts at the top.
  if (fills)
    layout_->addWidget(content, 1);
  else
    layout_->addWidget(content, 0, Qt::AlignTop);
  content->show();
  content_ = content;
}

void HttpBodyView::settleWhenDone(QWidget* content) {
  const unsigned generation = *generation_;
  auto whenLaidOut = [this, generation](LargeTextView* view) {
    if (!view->laying() && view->rows()) return settle();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(view, &LargeTextView::laidOut, this, [this, generation, connection] {
      disconnect(*connection);
      if (*generation_ == generation) settle();
    });
  };
  if (auto* json = qobject_cast<JsonText*>(content)) {
    auto done = [this, json, generation, whenLaidOut] {
      if (*generation_ != generation) return;
      if (auto* list = json->findChild<LargeTextView*>())
        whenLaidOut(list);
      else
        settle();
    };
    if (json->ready()) return done();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(json, &JsonText::formatted, this, [done, connection] {
      disconnect(*connection);
      done();
    });
    return;
  }
  if (auto* text = qobject_cast<LargeTextView*>(content)) return whenLaidOut(text);
  settle();
}

void HttpBodyView::settle() {
  if (ready_) return;
  ready_ = true;
  if (message_) journal::record(Json{{"kind", "bodyView"}, {"view", viewTypeName(view_)}, {"ms", since_.elapsed()}});
  Q_EMIT shown();
}

QWidget* HttpBodyView::textView(std::shared_ptr<const PlainText> text) {
  auto* view = new LargeTextView(clipboard_, this);
  view->setObjectName(QStringLiteral("bodyText"));
  const bool large = text->text.size() > 2'000'000;
  view->setRows([text = std::move(text)](int columns) { return plainTextRows(text, columns); }, large);
  return view;
}

QWidget* HttpBodyView::hexView(std::shared_ptr<const Bytes> bytes) {
  auto* view = new LargeTextView(clipboard_, this);
  view->setObjectName(QStringLiteral("bodyHex"));
  view->setRows([bytes = std::move(bytes)](int columns) { return hexRows(bytes, columns); });
  return view;
}

QWidget* HttpBodyView::image(const QImage& picture) {
  if (picture.isNull()) {
    auto* label = plainLabel(l10n::tr(t::imageNotDecodable), this);
    label->setObjectName(QStringLiteral("bodyImageFailed"));
    return label;
  }
  return new ImageView(QPixmap::fromImage(picture), this);
}

QWidget* HttpBodyView::frames() {
  auto* table = new QWidget(this);
  table->setObjectName(QStringLiteral("bodyFrames"));
  auto* column = new QVBoxLayout(table);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* head = new QHBoxLayout();
  head->addWidget(plainLabel(l10n::tr(t::frameData), table), 1);
  auto* timeHead = plainLabel(l10n::tr(t::frameTime), table);
  timeHead->setFixedWidth(130);
  head->addWidget(timeHead);
  column->addLayout(head);
  auto* divider = new QFrame(table);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:rgba(128,128,128,0.5);"));
  column->addWidget(divider);
  for (const WebSocketFrame& frame : message_->frames) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(5);
    auto* text = plainLabel(QString::fromStdString(frame.payloadDataAsString()), table);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto* time = plainLabel(frameTime(frame.time), table);
    time->setFixedWidth(130);
    time->setStyleSheet(QStringLiteral("color:grey;font-size:12px;"));
    row->addWidget(time, 0, Qt::AlignTop);
    column->addLayout(row);
  }
  column->addStretch(1);
  return table;
}

// ---- the viewer ----

HttpBodyWidget::HttpBodyWidget(std::shared_ptr<HttpMessage> message, Clipboard& clipboard, HttpBodyOptions options,
                               QWidget* parent)
    : QWidget(parent), message_(std::move(message)), clipboard_(clipboard), options_(std::move(options)) {
  setObjectName(QStringLiteral("httpBodyWidget"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* frame = new QWidget(this);
  frame_ = frame;
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  outer->addWidget(frame);

  auto* tabBar = new QTabBar();
  tabBar->setObjectName(QStringLiteral("bodyTabs"));
  tabBar->setFixedHeight(36);
  tabBar->setDrawBase(false);
  tabBar->setExpanding(false);
  tabBar->setUsesScrollButtons(false);
  tabBar->setElideMode(Qt::ElideNone);
  QFont tabFont = tabBar->font();
  tabFont.setPixelSize(14);
  tabFont.setWeight(QFont::Medium);
  tabBar->setFont(tabFont);
  const ColorScheme& s = currentTheme().colorScheme;
  tabBar->setStyleSheet(QStringLiteral("QTabBar::tab{background:transparent;border:none;padding:6px 14px;color:%1;}"
                                       "QTabBar::tab:selected{color:%2;border-bottom:2px solid %2;}")
                            .arg(s.onSurfaceVariant.name(), s.primary.name()));
  tabBar_ = tabBar;
  connect(tabBar, &QTabBar::currentChanged, this, [this](int index) {
    if (!filling_ && index >= 0) selectTab(index);
  });

  QWidget* title = titleWidget(options_.inNewWindow);
  if (options_.inNewWindow) {
    auto* top = new QWidget(frame);
    top->setFixedHeight(36);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(10, 0, 10, 0);
    topRow->addWidget(title);
    column->addWidget(top);
    auto* list = new QWidget();
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    listColumn->addSpacing(3);
    listColumn->addWidget(tabBar);
    body_ = nullptr;
    auto* scroll = new QScrollArea(frame);
    scroll->setObjectName(QStringLiteral("bodyScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    bodyColumn_ = listColumn;
    if (options_.windowController && options_.tools) {
      closeKey_ = keys::closeWindowOnCtrlW(options_.tools->keyboard, *options_.windowController);
    }
  } else {
    auto* head = new QVBoxLayout();
    head->setContentsMargins(10, 0, 10, 0);
    head->setSpacing(0);
    head->addWidget(title);
    head->addSpacing(3);
    head->addWidget(tabBar);
    column->addLayout(head);
    bodyColumn_ = column;
  }
  redraw();
}

HttpBodyWidget::~HttpBodyWidget() = default;

QWidget* HttpBodyWidget::titleWidget(bool inNewWindow) {
  auto* row = new QWidget();
  row->setObjectName(QStringLiteral("bodyTitleRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* title = plainLabel(QString(), row);
  QFont font = title->font();
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  title->setFont(font);
  title_ = title;
  layout->addWidget(title, 0, Qt::AlignVCenter);
  layout->addSpacing(4);
  const QColor color = currentTheme().colorScheme.primary;
  auto add = [&](const QString& icon, const l10n::Text& tip, void (HttpBodyWidget::*action)()) {
    auto* button = widgets::iconButton(row);
    button->setIcon(requestIcon(icon, color, 18));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setToolTip(l10n::tr(tip));
    setEnglishLabel(button, QString::fromUtf8(tip.en.data(), static_cast<int>(tip.en.size())));
    connect(button, &QToolButton::clicked, this, [this, action] { (this->*action)(); });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    buttons_.emplace_back(QString::fromUtf8(tip.en.data(), static_cast<int>(tip.en.size())), button);
  };
  add(QStringLiteral("copy"), t::copy, &HttpBodyWidget::copy);
  if (!options_.hideRequestRewrite)
    add(QStringLiteral("editDocument"), t::requestRewrite, &HttpBodyWidget::showRequestRewrite);
  add(QStringLiteral("textFormat"), t::encode, &HttpBodyWidget::encode);
  if (!inNewWindow) add(QStringLiteral("openInNew"), t::newWindow, &HttpBodyWidget::openNew);
  layout->addStretch(1);
  return row;
}

QWidget* HttpBodyWidget::button(const QString& englishLabel) const {
  for (const auto& [label, button] : buttons_) {
    if (label == englishLabel) return button;
  }
  return nullptr;
}

bool HttpBodyWidget::showsNothing() const { return HttpBodyModel::showsNothing(message_.get()); }

void HttpBodyWidget::setMessage(std::shared_ptr<HttpMessage> message) {
  message_ = std::move(message);
  redraw();
}

void HttpBodyWidget::selectTab(int index) {
  if (index < 0 || index >= tabs_.size()) return;
  selectedIndex_ = index;
  picked_ = true;
  if (tabBar_ && tabBar_->currentIndex() != index) {
    filling_ = true;
    tabBar_->setCurrentIndex(index);
    filling_ = false;
  }
  if (body_) body_->changeState(message_, tabs_.views[static_cast<std::size_t>(index)]);
}

void HttpBodyWidget::redraw() {
  if (showsNothing()) {
    frame_->hide();
    if (body_) body_->changeState(nullptr, body_->viewType());
    return;
  }
  frame_->show();
  const BodyLook look = lookOf(*message_);
  tabs_ = Tabs::of(message_->contentType(), look.jsonEnds);
  selectedIndex_ =
      picked_ ? HttpBodyModel::clampedIndex(selectedIndex_, tabs_.size()) : HttpBodyModel::openingIndex(tabs_, look);
  if (title_) title_->setText(l10n::tr(message_->isRequest() ? t::requestBodyTitle : t::responseBodyTitle));
  filling_ = true;
  while (tabBar_->count() > 0) tabBar_->removeTab(0);
  for (const QString& title : tabs_.tabList()) tabBar_->addTab(title);
  tabBar_->setCurrentIndex(selectedIndex_);
  filling_ = false;
  test_actions::setEnglishTabLabels(tabBar_, tabs_.tabList());
  const ViewType view = tabs_.views[static_cast<std::size_t>(selectedIndex_)];
  if (body_) {
    body_->changeState(message_, view);
  } else {
    const std::size_t limit = options_.bodyLimit ? *options_.bodyLimit
                              : options_.tools   ? options_.tools->bodyLimit
                                                 : kDefaultBodyLimit;
    body_ = new HttpBodyView(message_, view, clipboard_, nullptr, limit);
    bodyColumn_->addWidget(body_, 1);
  }
}

void HttpBodyWidget::copy() {
  if (!body_) return;
  QPointer<HttpBodyWidget> self(this);
  body_->withBody([self](std::optional<QString> text) {
    if (!self || !text) return;
    self->clipboard_.setText(*text);
    Toast::show(self, l10n::tr(t::copied));
  });
}

bool HttpBodyWidget::toldReleased() {
  if (!message_ || !CaptureBudget::released(*message_)) return false;
  Toast::show(this, l10n::tr(t::bodyReleased));
  return true;
}

void HttpBodyWidget::encode() {
  if (toldReleased()) return;
  QPointer<HttpBodyWidget> self(this);
  auto open = [self](std::optional<QString> shown) {
    if (!self) return;
    std::optional<std::string> text;
    if (shown) text = shown->toStdString();
    if (WindowBus* bus = self->windowBus()) {
      multi_window::encodeWindow(*bus, multi_window::EncoderType::base64, self, std::move(text));
    } else {
      logWarn("no window messages: the EncoderWidget window cannot be opened");
    }
  };
  if (body_)
    body_->withBody(open);
  else
    open(std::nullopt);
}

WindowBus* HttpBodyWidget::windowBus() const {
  if (options_.bus) return options_.bus;
  return options_.tools ? &options_.tools->bus : nullptr;
}

void HttpBodyWidget::openNew() {
  if (!message_ || toldReleased()) return;
  if (WindowBus* bus = windowBus())
    multi_window::openHttpBodyWindow(*bus, message_->toJson(), this);
  else
    logWarn("no window messages: the HttpBodyWidget window cannot be opened");
}

void HttpBodyWidget::showRequestRewrite() {
  if (!message_) return;
  std::shared_ptr<HttpRequest> request;
  RuleType type = RuleType::requestReplace;
  if (message_->isRequest()) {
    request = std::static_pointer_cast<HttpRequest>(message_);
  } else {
    request = std::static_pointer_cast<HttpResponse>(message_)->request.lock();
    type = RuleType::responseReplace;
  }
  if (!request || !options_.tools) return;
  auto engine = options_.tools->engine.get();
  QPointer<HttpBodyWidget> self(this);
  RewriteRuleEdit::showForRequest(
      this, *engine, request, type,
      [self, engine](std::optional<RequestRewriteRule> saved) {
        if (saved && self) Toast::show(self, l10n::tr(t::savedSuccessfully));
      },
      *options_.tools);
}

// ---- the body window ----

namespace {

// The screen of a body window: the viewer in its own window, with the window's controller.
class HttpBodyScreen final : public Screen {
 public:
  HttpBodyScreen(int windowId, std::shared_ptr<HttpMessage> message, const ToolContext& tools)
      : windowId_(windowId), message_(std::move(message)), tools_(tools) {}
  std::string name() const override { return "HttpBodyWidget"; }
  QWidget* build(QWidget* parent) override {
    HttpBodyOptions options;
    options.inNewWindow = true;
    options.windowController = WindowController(windowId_, &tools_.bus);
    options.hideRequestRewrite = true;
    options.tools = &tools_;
    auto* viewer = new HttpBodyWidget(message_, tools_.seams.clipboard(), options, parent);
    if (selectedIndex_) viewer->selectTab(HttpBodyModel::clampedIndex(*selectedIndex_, viewer->tabs().size()));
    QObject::connect(viewer->tabBar(), &QTabBar::currentChanged, viewer, [this, viewer](int index) {
      if (index >= 0 && viewer->picked()) selectedIndex_ = index;
    });
    return viewer;
  }

 private:
  int windowId_;
  std::shared_ptr<HttpMessage> message_;
  ToolContext tools_;
  // The tab the user picked, kept through rebuilds of the screen.
  std::optional<int> selectedIndex_;
};

const multi_window::ScreenRegistration registration(
    "HttpBodyWidget", [](int windowId, const Json& start, const ToolContext& tools) -> std::shared_ptr<Screen> {
      return std::make_shared<HttpBodyScreen>(windowId, multi_window::startMessage(start), tools);
    });

}  // namespace

}  // namespace lumiqo::ui::tools
