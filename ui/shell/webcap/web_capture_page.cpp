#include "ui/shell/webcap/web_capture_page.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QSslCertificate>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "base/logger.h"
#include "l10n/texts_webcap.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/services/certificate_manager.h"
#include "platform/embedded_browser.h"
#include "ui/core/configuration.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/start_stop_control.h"
#include "ui/shell/player/video_player_view.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/seams.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"
#include "ui/widgets/icon_button.h"
#include "ui/shell/webcap/web_capture_icons.h"

namespace lumiqo::ui::shell {

using namespace theme;

namespace test_actions = testing::test_actions;
namespace journal = testing::journal;

namespace t = l10n::texts_webcap;
using webcap::GridCell;

// ---- the state ----

struct WebCapturePageState::ServerSlot {
  std::shared_ptr<ProxyServer> server;
  std::shared_ptr<EventListener> listener;
  int port = 0;
  bool closed = false;
};

WebCapturePageState::WebCapturePageState(EngineHandle& engine, ShellContext context, WebCapturePageOptions options,
                                         QObject* parent)
    : QObject(parent),
      engine_(engine),
      context_(context),
      options_(std::move(options)),
      model_(
          options_.thumbnails ? options_.thumbnails : webcap::ffmpegThumbnails(context.ffmpeg),
          [&settings = context.settings] { return QString::fromStdString(settings.imageFileSavingPath()); },
          context.seams.folders()),
      store_(std::make_unique<CaptureStore>(context.budget)),
      bridge_(std::make_unique<CaptureBridge>(*store_)),
      slot_(std::make_shared<ServerSlot>()) {
  slot_->listener = bridge_->listener();
  slot_->port = options_.port;
  // The page's model takes the videos of the page's exchanges; the store holds each request until
  // its response has come.
  model_.subscribe(*store_);
}

WebCapturePageState::~WebCapturePageState() {
  if (!disposed_) dispose();
}

void WebCapturePageState::initState() {
  // 1. The browser's controller.
  if (options_.withBrowser) {
    page_ = new QWebEnginePage(browserProfile(options_.dataFolder), this);
    connect(page_, &QWebEnginePage::certificateError, this, &WebCapturePageState::onCertificateError);
    connect(page_, &QWebEnginePage::loadingChanged, this, &WebCapturePageState::onLoading);
    connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
      // The field follows the page: a followed link, a redirect, Back. Our own error page keeps
      // the address it stands for.
      if (!url.isEmpty() && url.scheme() != QLatin1String("data") && url.toString() != address) {
        address = url.toString();
        Q_EMIT addressChanged();
      }
      if (page_) {
        const bool back = page_->history()->canGoBack();
        if (back != canGoBack) {
          canGoBack = back;
          Q_EMIT canGoBackChanged();
        }
      }
    });
    // Our root's DER, for the certificate-error rule.
    QPointer<WebCapturePageState> self(this);
    Engine* engine = &engine_.engine();
    engine_.post(
        this,
        [engine]() -> asio::awaitable<std::string> {
          // Made first when it is still missing (a first start).
          co_await engine->certificates().certificateFile();
          co_return engine->certificates().rootCertificatePem().value_or("");
        },
        [self](EngineOutcome<std::string> outcome) {
          if (!self || !outcome.ok() || outcome.value.empty()) return;
          QSslCertificate root(QByteArray::fromStdString(outcome.value), QSsl::Pem);
          self->rootDer_ = root.toDer();
        });
  }
  // 2-3. The page's server, made at its first use on the engine's loop; its Start/Stop control
  // starts it (startup), and each start loads the typed address again.
  std::shared_ptr<ServerSlot> slot = slot_;
  StartStopOptions launch;
  launch.proxyServer = [slot](Engine& engine) -> std::shared_ptr<ProxyServer> {
    if (slot->closed) return engine.makeServer();  // a late job after the close: a server never started
    if (!slot->server) {
      slot->server = engine.makeServer();
      if (slot->port > 0) slot->server->bindPort = slot->port;
      slot->server->listeners->push_back(slot->listener);
    }
    return slot->server;
  };
  launch.startup = true;
  launch.color = statusColors().info;
  launch.onStart = [this] { requestData(); };
  launch.onClear = [this] { model_.clear(); };
  // 4-5. The page filter and the page list's listener.
  model_.initState(options_.browserProcess.value_or(platform::embeddedBrowserProcessName()));
  launch_ = std::make_unique<StartStopState>(engine_, context_.exit, context_.dialogs, context_.seams.lifecycle(),
                                             std::move(launch), this);
  // 6. The page keeps its own background (white when it sets none); only the pane around the
  // browser is black.
  // 7. The first address, in the field and loaded.
  const std::string& home = context_.seams.endpoints().webCaptureHome;
  address = options_.url.value_or(home.empty() ? QString::fromLatin1(kHomePage) : QString::fromStdString(home));
  Q_EMIT addressChanged();
  if (!address.trimmed().isEmpty()) loadTyped(address);
  // 8. The player's full-screen action.
  pagePlayer_.setOnButtonClickCallBack([this](bool fullScreen) { setWebViewWindow(fullScreen); });
  journal::record({{"kind", "page"},
                   {"open", true},
                   {"url", options_.url ? journal::Json(options_.url->toStdString()) : journal::Json(nullptr)}});
}

void WebCapturePageState::load(const QString& target) {
  if (page_) page_->load(QUrl::fromUserInput(target));
}

void WebCapturePageState::loadTyped(const QString& typed) {
  // Tried as a browser does: the first candidate now, the next ones should it fail.
  pendingCandidates_ = webcap::addressCandidates(typed);
  if (pendingCandidates_.isEmpty()) return;
  const QString first = pendingCandidates_.takeFirst();
  loading_ = QUrl::fromUserInput(first);
  load(first);
}

void WebCapturePageState::onLoading(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus ||
      info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) {
    return;
  }
  const bool statusFailure =
      info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400;
  const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus || statusFailure;
  if (!failed || info.url().scheme() == QLatin1String("data")) return;
  // A typed address without a scheme: https did not answer as such, http is next.
  if (!pendingCandidates_.isEmpty() &&
      info.url().adjusted(QUrl::StripTrailingSlash) == loading_.adjusted(QUrl::StripTrailingSlash)) {
    const QString next = pendingCandidates_.takeFirst();
    loading_ = QUrl::fromUserInput(next);
    load(next);
    return;
  }
  pendingCandidates_.clear();
  webcap::LoadError kind = webcap::LoadError::other;
  switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::InternalErrorDomain: kind = webcap::LoadError::connection; break;
    case QWebEngineLoadingInfo::CertificateErrorDomain: kind = webcap::LoadError::certificate; break;
    case QWebEngineLoadingInfo::HttpErrorDomain:
    case QWebEngineLoadingInfo::HttpStatusCodeDomain: kind = webcap::LoadError::httpStatus; break;
    default: break;
  }
  const QString sentence = webcap::loadErrorText(kind, info.errorCode(), info.url().toString());
  lastLoadError = sentence;
  journal::record(
      {{"kind", "pageError"}, {"url", info.url().toString().toStdString()}, {"text", sentence.toStdString()}});
  // A readable page in place of the browser's or the proxy's technical one.
  if (page_) {
    page_->setHtml(QStringLiteral("<!doctype html><meta charset=utf-8><body style=\"font:15px sans-serif;margin:40px;"
                                  "color:#333\"><p>%1</p></body>")
                       .arg(sentence.toHtmlEscaped()),
                   QUrl(QStringLiteral("data:text/html,")));
  }
}

QWebEnginePage* WebCapturePageState::webPage() const { return page_.data(); }

void WebCapturePageState::releasePage() {
  if (!page_) return;
  page_->triggerAction(QWebEnginePage::Stop);
  delete page_.data();
}

void WebCapturePageState::setWebViewWindow(bool fullScreen) { model_.setWebViewWindow(fullScreen); }

void WebCapturePageState::requestData() {
  if (disposed_ || disposing_) return;
  model_.getTempPath();
  if (address.trimmed().isEmpty()) return;
  const QString target = webcap::loadableAddress(address);
  loadTyped(address);
  address = target;
  Q_EMIT addressChanged();
  canGoBack = true;
  Q_EMIT canGoBackChanged();
}

void WebCapturePageState::goBack() {
  if (!page_ || !page_->history()->canGoBack()) return;
  page_->triggerAction(QWebEnginePage::Back);
  canGoBack = page_->history()->canGoBack();
  Q_EMIT canGoBackChanged();
}

void WebCapturePageState::onCertificateError(const QWebEngineCertificateError& error) {
  QList<QByteArray> chain;
  for (const QSslCertificate& certificate : error.certificateChain()) chain << certificate.toDer();
  QWebEngineCertificateError answer = error;
  if (chainEndsInRoot(chain, rootDer_)) {
    answer.acceptCertificate();
  } else {
    logWarn("the web page's certificate for {} is refused: {}", error.url().host().toStdString(),
            error.description().toStdString());
    answer.rejectCertificate();
  }
}

void WebCapturePageState::dispose(std::function<void()> done) {
  if (disposed_) {
    if (done) done();
    return;
  }
  if (done) waiting_.push_back(std::move(done));
  if (disposing_) return;
  disposing_ = true;
  // The browser first: nothing more reaches the page's server from it.
  releasePage();
  model_.unsubscribe();
  // A recording of the page's player finishes its file.
  pagePlayer_.cancelSession();
  // The control goes before the server: nothing starts the server again.
  launch_.reset();
  std::shared_ptr<ServerSlot> slot = slot_;
  auto finish = [this] {
    model_.dispose();
    // The page's exchanges are gone: their memory goes back to the system.
    context_.budget.settle();
    disposed_ = true;
    journal::record({{"kind", "page"},
                     {"open", false},
                     {"url", options_.url ? journal::Json(options_.url->toStdString()) : journal::Json(nullptr)}});
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& w : waiting) w();
  };
  engine_.post(
      this,
      [slot]() -> asio::awaitable<void> {
        slot->closed = true;
        std::shared_ptr<ProxyServer> server = std::move(slot->server);
        if (server) co_await server->stop();
        // Dropped here: the process's current server is cleared with it.
        server.reset();
      },
      [finish](EngineOutcome<void> outcome) {
        if (!outcome.ok()) logEngineFailure("the page's server did not stop", outcome.failure);
        finish();
      });
}

namespace {

// One cell of the grid: the thumbnail stretched over a black box, the border telling the
// selection, the kind's icon in the bottom-right corner.
class GridCellWidget : public QWidget {
 public:
  GridCellWidget(webcap::WebCaptureModel& model, GridCell cell, QWidget* parent)
      : QWidget(parent), model_(model), cell_(std::move(cell)) {
    setObjectName(QStringLiteral("gridCell"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(cell_.url);
    if (!cell_.thumb.isEmpty()) picture_.load(cell_.thumb);
    setMinimumSize(80, 40);
  }
  const GridCell& cell() const { return cell_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width / 2; }
  QSize sizeHint() const override { return {200, 100}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = model_.getSelected(cell_.request);
    QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.fillRect(box, Qt::black);
    if (!picture_.isNull()) p.drawPixmap(box.toRect(), picture_);
    const qreal width = selected ? 2.4 : 1.0;  // 0.8 and 0.3 of the border, scaled to the screen
    p.setPen(QPen(selected ? statusColors().info : statusColors().off, width));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(width / 2, width / 2, -width / 2, -width / 2));
    drawCellIcon(p, QRectF(box.right() - 24, box.bottom() - 24, 20, 20), webcap::cellIcon(cell_.url));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      if (model_.onCellClicked(cell_.request) && parentWidget()) {
        for (QWidget* sibling : parentWidget()->findChildren<QWidget*>(QStringLiteral("gridCell"))) sibling->update();
      }
    }
  }

 private:
  webcap::WebCaptureModel& model_;
  GridCell cell_;
  QPixmap picture_;
};

}  // namespace

// ---- the page ----

WebCapturePage::WebCapturePage(EngineHandle& engine, ShellContext context, WebCapturePageOptions options,
                               QWidget* parent)
    : QWidget(parent), state_(std::make_unique<WebCapturePageState>(engine, context, std::move(options))) {
  setObjectName(QStringLiteral("webCapturePage"));
  setAttribute(Qt::WA_StyledBackground, true);
  const ColorScheme& s = currentTheme().colorScheme;
  setStyleSheet(QStringLiteral("#webCapturePage{background:%1;}").arg(s.surface.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("webCaptureBar"));
  column->addWidget(bar);

  body_ = new QSplitter(Qt::Horizontal, this);
  body_->setObjectName(QStringLiteral("webCaptureBody"));
  body_->setChildrenCollapsible(true);
  body_->setHandleWidth(6);
  column->addWidget(body_, 1);

  browserPane_ = new QWidget(body_);
  browserPane_->setObjectName(QStringLiteral("browserPane"));
  browserPane_->setAttribute(Qt::WA_StyledBackground, true);
  browserPane_->setStyleSheet(QStringLiteral("#browserPane{background:black;}"));
  auto* browserColumn = new QVBoxLayout(browserPane_);
  browserColumn->setContentsMargins(0, 0, 0, 0);

  auto* right = new QWidget(body_);
  right->setObjectName(QStringLiteral("capturePane"));
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(8, 8, 8, 8);
  rightColumn->setSpacing(6);
  auto* scroll = new QScrollArea(right);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  grid_ = new QWidget(scroll);
  grid_->setObjectName(QStringLiteral("webCaptureGrid"));
  auto* gridLayout = new QGridLayout(grid_);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->setSpacing(10);
  gridLayout->setAlignment(Qt::AlignTop);
  scroll->setWidget(grid_);
  rightColumn->addWidget(scroll, 1);

  recordsButton_ = new QPushButton(right);
  recordsButton_->setObjectName(QStringLiteral("recordsButton"));
  recordsButton_->setFlat(true);
  recordsButton_->setCursor(Qt::PointingHandCursor);
  recordsButton_->setLayoutDirection(Qt::RightToLeft);
  recordsButton_->setStyleSheet(
      QStringLiteral("QPushButton{color:%1;border:none;padding:4px;font-size:13px;}").arg(statusColors().info.name()));
  rightColumn->addWidget(recordsButton_, 0, Qt::AlignHCenter);

  playerBox_ = new QWidget(right);
  playerBox_->setObjectName(QStringLiteral("playerBox"));
  playerBox_->setAttribute(Qt::WA_StyledBackground, true);
  playerBox_->setStyleSheet(QStringLiteral("#playerBox{background:black;}"));
  auto* playerColumn = new QVBoxLayout(playerBox_);
  playerColumn->setContentsMargins(0, 0, 0, 0);
  playerView_ =
      new VideoPlayerView(state_->pagePlayer(), state_->context().player(), state_->shell().settings, playerBox_);
  playerColumn->addWidget(playerView_);
  playerBox_->setFixedHeight(0);
  rightColumn->addWidget(playerBox_);

  body_->addWidget(browserPane_);
  body_->addWidget(right);
  body_->setStretchFactor(0, 1);
  body_->setStretchFactor(1, 1);

  webcap::WebCaptureModel& model = state_->model();
  model.onGridRepaint = [this] { repaintGrid(); };
  model.onWeightChanged = [this] { applyWeight(); };
  model.onPlayerToggled = [this] { placePlayer(); };
  model.play = [this](const webcap::RequestPtr& request, const QString& video, const QString& audio) {
    state_->pagePlayer().change(request, video, audio);
  };
  connect(body_, &QSplitter::splitterMoved, this, [this] {
    const QList<int> sizes = body_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total > 0) state_->model().onDragged(double(sizes.value(0)) / total);
  });
  connect(recordsButton_, &QPushButton::clicked, this, [this] { state_->model().hidePlyer(); });

  state_->initState();
  openViews().append(this);
  if (QWebEnginePage* page = state_->webPage()) {
    browser_ = new QWebEngineView(browserPane_);
    browser_->setObjectName(QStringLiteral("browser"));
    browser_->setPage(page);
    browserColumn->addWidget(browser_);
  }
  buildTopBar(bar);
  registerActions();
  repaintGrid();
  placePlayer();
  applyWeight();
}

void WebCapturePage::releaseBrowser() {
  delete browser_;
  browser_ = nullptr;
  state_->releasePage();
}

WebCapturePage::~WebCapturePage() {
  // The view goes before its page.
  delete browser_;
  browser_ = nullptr;
  if (!state_->disposed()) state_->dispose();
  // The player's view and the grid's cells hold the state's player and model: they go first.
  delete body_;
  body_ = nullptr;
}

void WebCapturePage::buildTopBar(QWidget* bar) {
  const ColorScheme& s = currentTheme().colorScheme;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(0);

  leaveButton_ = widgets::iconButton(bar);
  leaveButton_->setObjectName(QStringLiteral("leave"));
  leaveButton_->setIcon(arrowLeftIcon(s.onSurface, 22));
  leaveButton_->setIconSize(QSize(22, 22));
  leaveButton_->setAutoRaise(true);
  leaveButton_->setToolTip(l10n::tr(t::leave));
  leaveButton_->setCursor(Qt::PointingHandCursor);
  connect(leaveButton_, &QToolButton::clicked, this, [this] { leave(); });
  row->addWidget(leaveButton_);
  row->addSpacing(4);

  backButton_ = widgets::iconButton(bar);
  backButton_->setObjectName(QStringLiteral("back"));
  backButton_->setIconSize(QSize(30, 30));
  backButton_->setAutoRaise(true);
  backButton_->setToolTip(l10n::tr(t::goBack));
  backButton_->setCursor(Qt::PointingHandCursor);
  connect(backButton_, &QToolButton::clicked, this, [this] { state_->goBack(); });
  row->addWidget(backButton_);
  row->addSpacing(5);

  addressField_ = new QLineEdit(bar);
  addressField_->setObjectName(QStringLiteral("address"));
  addressField_->setClearButtonEnabled(true);
  addressField_->setPlaceholderText(l10n::tr(t::addressHint));
  addressField_->setFixedHeight(32);
  addressField_->setText(state_->address);
  connect(addressField_, &QLineEdit::textEdited, this, [this](const QString& text) { state_->address = text; });
  connect(addressField_, &QLineEdit::textChanged, this, [this](const QString& text) { state_->address = text; });
  connect(addressField_, &QLineEdit::returnPressed, this, [this] { state_->requestData(); });
  row->addWidget(addressField_, 1);

  loadButton_ = widgets::iconButton(bar);
  loadButton_->setObjectName(QStringLiteral("load"));
  loadButton_->setIcon(touchIcon(statusColors().info, 24));
  loadButton_->setIconSize(QSize(24, 24));
  loadButton_->setAutoRaise(true);
  loadButton_->setToolTip(l10n::tr(t::load));
  loadButton_->setCursor(Qt::PointingHandCursor);
  connect(loadButton_, &QToolButton::clicked, this, [this] { state_->requestData(); });
  row->addWidget(loadButton_);
  row->addSpacing(5);

  launch_ = new StartStopControl(state_->launch(), bar);
  row->addWidget(launch_);

  connect(&state_->launch(), &QObject::destroyed, launch_, [this] {
    if (launch_) launch_->setEnabled(false);
  });
  connect(state_.get(), &WebCapturePageState::addressChanged, this, [this] {
    if (addressField_->text() != state_->address) addressField_->setText(state_->address);
  });
  connect(state_.get(), &WebCapturePageState::canGoBackChanged, this, [this] { repaintBack(); });
  repaintBack();
}

void WebCapturePage::repaintBack() {
  backButton_->setIcon(swipeLeftIcon(state_->canGoBack ? statusColors().info : statusColors().off, 30));
}

QList<QWidget*> WebCapturePage::cells() const { return grid_->findChildren<QWidget*>(QStringLiteral("gridCell")); }

void WebCapturePage::repaintGrid() {
  auto* layout = static_cast<QGridLayout*>(grid_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
      w->setObjectName(QString());
    }
    delete item;
  }
  webcap::WebCaptureModel& model = state_->model();
  int index = 0;
  for (const GridCell& cell : model.gridItems) {
    auto* widget = new GridCellWidget(model, cell, grid_);
    layout->addWidget(widget, index / 4, index % 4);
    ++index;
  }
  for (int c = 0; c < 4; ++c) layout->setColumnStretch(c, 1);
  const bool shown = model.playerShown();
  recordsButton_->setText(l10n::tr(t::records) + QString::number(model.gridItems.size()));
  recordsButton_->setIcon(chevronIcon(statusColors().info, 16, !shown));
}

void WebCapturePage::placePlayer() {
  const bool shown = state_->model().playerShown();
  const int height = shown ? std::max(0, window()->height() / 2 - 45) : 0;
  playerBox_->setFixedHeight(height);
  playerBox_->setVisible(shown);
  recordsButton_->setText(l10n::tr(t::records) + QString::number(state_->model().gridItems.size()));
  recordsButton_->setIcon(chevronIcon(statusColors().info, 16, !shown));
}

void WebCapturePage::applyWeight() {
  const double weight = state_->model().webViewWeight;
  int total = body_->width();
  if (total <= 0) total = 1000;
  const int first = int(total * weight + 0.5);
  body_->setSizes({first, total - first});
}

void WebCapturePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyWeight();
  if (state_->model().playerShown()) placePlayer();
}

bool WebCapturePage::eventFilter(QObject* watched, QEvent* event) {
  // Over the root: the page follows the root's size.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void WebCapturePage::leave(std::function<void()> done) {
  if (leaving_) {
    state_->dispose(std::move(done));
    return;
  }
  leaving_ = true;
  hide();
  // The view goes before its page.
  delete browser_;
  browser_ = nullptr;
  QPointer<WebCapturePage> self(this);
  auto onLeft = std::exchange(onLeft_, {});
  state_->dispose([self, done, onLeft] {
    if (self) self->deleteLater();
    // The page's server has stopped: the main server may take the port back.
    if (onLeft) onLeft();
    if (done) done();
  });
}

// ---- the page over the root window ----

namespace {
QWidget* rootOf(QWidget* root) { return widgets::overlayHost(root); }
}  // namespace

WebCapturePage* currentWebCapture(QWidget* root) {
  QWidget* host = rootOf(root);
  if (!host) return nullptr;
  for (WebCapturePage* page : host->findChildren<WebCapturePage*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!page->state().disposed() && !page->isHidden()) return page;
  }
  return nullptr;
}

void openWebCapture(QWidget* root, std::function<WebCapturePage*(QWidget* parent)> make, std::function<void()> onLeft) {
  QPointer<QWidget> host = rootOf(root);
  if (!host) return;
  // A page that replaces another takes over what leaving the first was to do.
  if (WebCapturePage* open = currentWebCapture(host)) {
    std::function<void()> inherited = open->takeOnLeft();
    if (!onLeft) onLeft = std::move(inherited);
  }
  auto push = [host, make, onLeft] {
    if (!host) return;
    WebCapturePage* page = make(host);
    if (!page) return;
    page->setOnLeft(onLeft);
    page->setGeometry(host->rect());
    host->installEventFilter(page);
    page->show();
    page->raise();
    page->addressField()->setFocus();
  };
  if (WebCapturePage* open = currentWebCapture(host)) {
    // Replaced: the page below is closed (its server stopped) before the new one starts.
    open->leave(push);
    return;
  }
  push();
}

}  // namespace lumiqo::ui::shell
