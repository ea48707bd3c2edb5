#include "ui/shell/system_proxy_notice.h"
#include "ui/shell/desktop_home_page.h"

#include "ui/shell/local_route.h"
#include "ui/shell/player/media_relay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "l10n/texts.h"
#include "l10n/texts_home.h"
#include "network/bin/configuration.h"
#include "network/engine.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/system_tray.h"
#include "ui/tools/http_body_widget.h"
#include "ui/core/configuration.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/settings/about.h"
#include "ui/shell/bottom_bar.h"
#include "ui/shell/settings/ca_check.h"
#include "ui/shell/home_icons.h"
#include "ui/shell/start_stop_actions.h"
#include "ui/shell/settings/preference_proxy_port.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/shell/window_frame.h"
#include "ui/core/seams.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

using namespace widgets;

namespace test_actions = testing::test_actions;
namespace journal = testing::journal;

namespace th = l10n::texts_home;

void TextNotifier::setValue(const QString& value) {
  if (value_ == value) return;
  value_ = value;
  auto listeners = listeners_;
  for (auto& [id, listener] : listeners) listener();
}

int TextNotifier::addListener(std::function<void()> listener) {
  listeners_.emplace_back(nextId_, std::move(listener));
  return nextId_++;
}

void TextNotifier::removeListener(int id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

// Which request objects the master list holds: a request reported again (a failure on its
// connection) is not listed twice.
struct DesktopHomePageState::MasterIndex : ListenerListEvent<std::shared_ptr<HttpRequest>> {
  std::unordered_set<const HttpRequest*> held;
  void sourceAware(const std::vector<std::shared_ptr<HttpRequest>>& source) override {
    for (const auto& r : source) held.insert(r.get());
  }
  void onAdd(const std::shared_ptr<HttpRequest>& r) override { held.insert(r.get()); }
  void onRemove(const std::shared_ptr<HttpRequest>& r) override { held.erase(r.get()); }
  void onClear() override { held.clear(); }
  void onRemoveAll(const std::vector<std::shared_ptr<HttpRequest>>& items) override {
    for (const auto& r : items) held.erase(r.get());
  }
};

DesktopHomePageState::DesktopHomePageState(EngineHandle& engine_, AppConfiguration& appConfiguration_,
                                           ShellContext context_, CaptureBridge* bridge, Scheduler& scheduler)
    : bottomBar(std::make_unique<BottomBarState>(context_.downloads, context_.seams)),
      engine(engine_),
      appConfiguration(appConfiguration_),
      context(context_),
      bridge_(bridge),
      scheduler_(scheduler),
      searchBar_(engine_, context_.exit, context_.dialogs, context_.seams,
                 ContentTypeState::Callbacks{
                     [this] { onClearAllRequest(); },
                     [this](const SearchModel& model) { search(model); },
                     [this] { changeState(true); },
                     [this] { changeState(false); },
                 },
                 scheduler),
      master_(std::make_unique<MasterIndex>()) {
  capturedRequests.addListener(master_.get());
  // Downloads and the players' media go the way the browser went: through the local proxy while
  // it runs.
  context.downloads.setRoute(localProxyRoute(engine, &context.downloads));
  context.relay.setRoute(localProxyRoute(engine, &context.relay));
  // A close hides the window while the tray can bring it back.
  SystemTray* tray = &context.tray;
  context.exit.setTrayAvailable([tray] { return tray->available(); });
}

DesktopHomePageState::~DesktopHomePageState() {
  // The routes ask the engine, which goes after this page.
  context.downloads.setRoute(nullptr);
  context.relay.setRoute(nullptr);
  dispose();
  capturedRequests.removeListener(master_.get());
}

void DesktopHomePageState::initState() {
  if (started_) return;
  started_ = true;
  // 1. Back in the foreground: the resume hook (the web-page capture's clipboard offer).
  appLifecycleListener_ = QObject::connect(&context.seams.lifecycle(), &Lifecycle::resumed, this, [this] {
    if (resumeHook_) resumeHook_();
  });
  // 2. The capture feed.
  connectFeed();
  // 3. The certificate check, then the tray.
  CACheck::check(engine, this, [this](const CAInfo& info) {
    Engine* core = &engine.engine();
    const bool installed = info.installed;
    engine.post([core, installed] { core->configuration().setEnableCA(installed); });
    initSystemTray();
    searchBar_.refreshConfiguration();
    Q_EMIT changed();
  });
  searchBar_.initState();
}

void DesktopHomePageState::connectFeed() {
  if (!bridge_ || feedConnected_) return;
  feedConnected_ = true;
  connect(bridge_, &CaptureBridge::requestCaptured, this, &DesktopHomePageState::takeRequest);
  connect(bridge_, &CaptureBridge::responseCaptured, this, &DesktopHomePageState::takeResponse);
  connect(bridge_, &CaptureBridge::batchEnded, this, &DesktopHomePageState::showFeed);
}

void DesktopHomePageState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  operationTip.dispose();
  QObject::disconnect(appLifecycleListener_);
  bottomBar->dispose();
}

CaptureViewState& DesktopHomePageState::ensureSequence() {
  if (!sequence_) {
    sequence_ = std::make_unique<CaptureViewState>(
        capturedRequests, engine, appConfiguration, context.player(), previewer,
        [this](const QString& tip) { onOperationTipNotifier(tip); }, [this] { return searchBar_.running(); },
        scheduler_);
  }
  return *sequence_;
}

void DesktopHomePageState::search(std::optional<SearchModel> model) {
  if (!sequence_) return;
  sequence_->search(model ? std::move(*model) : defaultSearchModel());
}

void DesktopHomePageState::onClearAllRequest() {
  if (sequence_) sequence_->model().clean();
  capturedRequests.clear();
  context.budget.settle();
}

void DesktopHomePageState::abandonCapture() {
  // Deliberately never freed: the rows and the view only drop their references after this.
  new std::vector<std::shared_ptr<HttpRequest>>(capturedRequests.takeAll());
}

void DesktopHomePageState::onOperationTipNotifier(const QString& text) {
  operationTip.setValue(text);
}

void DesktopHomePageState::changeState(bool running) {
  isRunning = running;
  Q_EMIT changed();
  // The page's repaint makes the capture view anew (its idle text follows the server).
  if (sequence_ && sequence_->model().repaint) sequence_->model().repaint();
}

QString DesktopHomePageState::tipText() const {
  const QString& tip = operationTip.value();
  if (!isRunning && tip == QLatin1String("[0]")) return l10n::tr(l10n::texts::ready);
  return tip;
}

void DesktopHomePageState::onRequest(const std::shared_ptr<HttpRequest>& request) {
  takeRequest(request);
  showFeed();
}

void DesktopHomePageState::onResponse(const std::shared_ptr<HttpResponse>& response) {
  takeResponse(response);
  showFeed();
}

void DesktopHomePageState::showFeed() {
  if (sequence_) sequence_->showFeed();
}

void DesktopHomePageState::takeRequest(const std::shared_ptr<HttpRequest>& request) {
  if (!request) return;
  if (sequence_ && sequence_->model().hasRequest(*request)) return;
  if (master_->held.count(request.get()) == 0) capturedRequests.add(request);
  if (sequence_) sequence_->model().addReuest(request);
  if (capturedRequests.size() > maxCaptured) dropOldest();
}

void DesktopHomePageState::dropOldest() {
  // A hundredth at a time, so the list is not shifted for every exchange.
  const std::size_t keep = maxCaptured - maxCaptured / 100;
  const auto& all = capturedRequests.source();
  std::vector<std::shared_ptr<HttpRequest>> oldest(all.begin(), all.end() - static_cast<std::ptrdiff_t>(keep));
  if (sequence_) {
    for (const auto& r : oldest) sequence_->model().checkedById->erase(r->requestId);
    sequence_->model().remove(oldest);
  } else {
    std::unordered_set<const HttpRequest*> gone;
    for (const auto& r : oldest) gone.insert(r.get());
    capturedRequests.removeWhere([&gone](const std::shared_ptr<HttpRequest>& r) { return gone.count(r.get()) > 0; });
  }
  oldest.clear();
  context.budget.settle();
}

void DesktopHomePageState::takeResponse(const std::shared_ptr<HttpResponse>& response) {
  if (!response || !sequence_) return;
  CaptureViewModel& model = sequence_->model();
  model.noteResponse(*response);
  std::shared_ptr<HttpRequest> request = response->request.lock();
  if (request && model.hasRequest(*request)) {
    // Its row (when the request itself is shown) is updated; no repaint is scheduled.
    model.noteAnswered(*request);
    return;
  }
  model.addResponse(response);
}

QWidget* DesktopHomePageState::window() const {
  if (page_) return page_->window();
  return overlayHost(nullptr);
}

void DesktopHomePageState::showWindow() {
  QWidget* w = window();
  if (!w) return;
  if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();
  w->raise();
  w->activateWindow();
}

void DesktopHomePageState::initSystemTray() {
  setUpTray();
  context.tray.setEventHandler([this](SystemTray::Event event) {
    // A right click pops the menu up (the tray does that itself).
    if (event == SystemTray::Event::leftClick) showWindow();
  });
}

void DesktopHomePageState::setUpTray() {
  const QString name = l10n::tr(l10n::texts::appName);
  context.tray.setUp(applicationIcon(), name, name,
                               {{l10n::tr(th::about), [this] { aboutFromTray(); }}, {l10n::tr(th::exit), [this] { appExit(); }}});
}

void DesktopHomePageState::aboutFromTray() {
  showWindow();
  // One About dialog from the tray at a time; a further choice only shows the window.
  if (aboutOpen_) return;
  aboutOpen_ = true;
  QPointer<ModalDialog> dialog = About::showAboutDialog(page_ ? page_.data() : window(), context.seams);
  trayAbout_ = dialog;
  if (!dialog) {
    aboutOpen_ = false;
    return;
  }
  QPointer<DesktopHomePageState> self(this);
  connect(dialog, &ModalDialog::closed, this, [self] {
    if (self) self->aboutOpen_ = false;
  });
  connect(dialog, &QObject::destroyed, this, [self] {
    if (self) self->aboutOpen_ = false;
  });
}

void DesktopHomePageState::appExit() { context.exit.requestExit(); }

// ---- the screen ----

DesktopHomePage::DesktopHomePage(EngineHandle& engine, AppConfiguration& appConfiguration, ShellContext context,
                                 CaptureBridge* bridge)
    : state_(std::make_unique<DesktopHomePageState>(engine, appConfiguration, context, bridge)) {}

QWidget* DesktopHomePage::build(QWidget* parent) {
  DesktopHomePageState* state = state_.get();
  const bool first = !state->started_;
  // Listening before the first start can switch the system proxy.
  SystemProxyNotices::instance();
  state->initState();
  CaptureViewState& sequence = state->ensureSequence();
  const theme::ColorScheme& s = theme::currentTheme().colorScheme;

  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("homePage"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new SearchBarApp(state->searchBar(), state->webCaptureButton_, body));
  auto* divider = new QFrame(body);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:%1;").arg(s.outlineVariant.name()));
  column->addWidget(divider);
  column->addWidget(new SystemProxyNotice(body));
  auto* view = new CaptureView(sequence, body);
  column->addWidget(view, 1);

  auto* bottom = new BottomBar(*state->bottomBar, state->tipText(), body);
  QPointer<BottomBar> barGuard(bottom);
  QPointer<CaptureView> viewGuard(view);
  QObject::connect(state, &DesktopHomePageState::changed, bottom, [barGuard, state] {
    if (barGuard) barGuard->setText(state->tipText());
  });
  int id = state->operationTip.addListener([barGuard, state] {
    if (barGuard) barGuard->setText(state->tipText());
  });
  QObject::connect(bottom, &QObject::destroyed, state, [state, id] { state->operationTip.removeListener(id); });
  state->bottomBar->initState();
  column->addWidget(bottom);

  // The title: the product's name in the active language, 14 pt bold.
  auto* title = new QLabel(l10n::tr(l10n::texts::appName));
  title->setObjectName(QStringLiteral("windowTitle"));
  title->setTextFormat(Qt::PlainText);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = title->font();
  font.setPointSize(14);
  font.setBold(true);
  title->setFont(font);

  Window frame{title, body, &state->engine, &state->appConfiguration, &state->context.exit, &state->context.downloads,
               &state->context.dialogs, &state->context.seams};
  QWidget* page = frame.build(parent);
  state->setPage(page);
  if (first) state->registerActions();
  state->registerPageActions(page);
  // The tray's texts follow the language.
  if (state->context.tray.isSetUp()) state->setUpTray();
  return page;
}

}  // namespace lumiqo::ui::shell
