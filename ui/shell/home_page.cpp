#include "ui/shell/system_proxy_notice.h"
#include "ui/shell/home_page.h"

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
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"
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

HomePageState::HomePageState(EngineHandle& engine_, AppConfiguration& appConfiguration_, ShellContext context_,
                             CaptureStore& store, Scheduler& scheduler)
    : bottomBar(std::make_unique<BottomBarState>(context_.downloads, context_.seams)),
      engine(engine_),
      appConfiguration(appConfiguration_),
      context(context_),
      store_(store),
      scheduler_(scheduler),
      searchBar_(engine_, context_.exit, context_.dialogs, context_.seams,
                 SearchBarState::Callbacks{
                     [this] { onClearAllRequest(); },
                     [this](const SearchModel& model) { search(model); },
                     [this] { changeState(true); },
                     [this] { changeState(false); },
                 },
                 scheduler) {
  // Downloads and the players' media go the way the browser went: through the local proxy while
  // it runs.
  context.downloads.setRoute(localProxyRoute(engine, &context.downloads));
  context.relay.setRoute(localProxyRoute(engine, &context.relay));
  // A close hides the window while the tray can bring it back.
  SystemTray* tray = &context.tray;
  context.exit.setTrayAvailable([tray] { return tray->available(); });
}

HomePageState::~HomePageState() {
  // The routes ask the engine, which goes after this page.
  context.downloads.setRoute(nullptr);
  context.relay.setRoute(nullptr);
  dispose();
}

void HomePageState::initState() {
  if (started_) return;
  started_ = true;
  // 1. Back in the foreground: the resume hook (the web-page capture's clipboard offer).
  appLifecycleListener_ = QObject::connect(&context.seams.lifecycle(), &Lifecycle::resumed, this, [this] {
    if (resumeHook_) resumeHook_();
  });
  // 2. The certificate check, then the tray.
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

void HomePageState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  operationTip.dispose();
  QObject::disconnect(appLifecycleListener_);
  bottomBar->dispose();
}

CaptureViewState& HomePageState::ensureSequence() {
  if (!sequence_) {
    sequence_ = std::make_unique<CaptureViewState>(
        store_, engine, appConfiguration, context.player(), previewer,
        [this](const QString& tip) { onOperationTipNotifier(tip); }, [this] { return searchBar_.running(); },
        scheduler_);
  }
  return *sequence_;
}

void HomePageState::search(std::optional<SearchModel> model) {
  if (!sequence_) return;
  sequence_->search(model ? std::move(*model) : defaultSearchModel());
}

void HomePageState::onClearAllRequest() {
  if (sequence_)
    sequence_->model().clean();
  else
    store_.clear();
}

void HomePageState::abandonCapture() { store_.abandon(); }

const RequestList& HomePageState::capturedRequests() const { return store_.requests(); }

void HomePageState::onOperationTipNotifier(const QString& text) { operationTip.setValue(text); }

void HomePageState::changeState(bool running) {
  isRunning = running;
  Q_EMIT changed();
  // The page's repaint makes the capture view anew (its idle text follows the server).
  if (sequence_ && sequence_->model().repaint) sequence_->model().repaint();
}

QString HomePageState::tipText() const {
  const QString& tip = operationTip.value();
  if (!isRunning && tip == QLatin1String("[0]")) return l10n::tr(l10n::texts::ready);
  return tip;
}

QWidget* HomePageState::window() const {
  if (page_) return page_->window();
  return overlayHost(nullptr);
}

void HomePageState::showWindow() {
  QWidget* w = window();
  if (!w) return;
  if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();
  w->raise();
  w->activateWindow();
}

void HomePageState::initSystemTray() {
  setUpTray();
  context.tray.setEventHandler([this](SystemTray::Event event) {
    // A right click pops the menu up (the tray does that itself).
    if (event == SystemTray::Event::leftClick) showWindow();
  });
}

void HomePageState::setUpTray() {
  const QString name = l10n::tr(l10n::texts::appName);
  context.tray.setUp(applicationIcon(), name, name,
                     {{l10n::tr(th::about), [this] { aboutFromTray(); }}, {l10n::tr(th::exit), [this] { appExit(); }}});
}

void HomePageState::aboutFromTray() {
  showWindow();
  // One About dialog from the tray at a time; a further choice only shows the window.
  if (aboutOpen_) return;
  aboutOpen_ = true;
  QPointer<ModalDialog> dialog = About::showAboutDialog(page_ ? page_.data() : window(), context.seams);
  if (!dialog) {
    aboutOpen_ = false;
    return;
  }
  QPointer<HomePageState> self(this);
  connect(dialog, &ModalDialog::closed, this, [self] {
    if (self) self->aboutOpen_ = false;
  });
  connect(dialog, &QObject::destroyed, this, [self] {
    if (self) self->aboutOpen_ = false;
  });
}

void HomePageState::appExit() { context.exit.requestExit(); }

// ---- the screen ----

HomePage::HomePage(EngineHandle& engine, AppConfiguration& appConfiguration, ShellContext context, CaptureStore& store)
    : state_(std::make_unique<HomePageState>(engine, appConfiguration, context, store)) {}

QWidget* HomePage::build(QWidget* parent) {
  HomePageState* state = state_.get();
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
  column->addWidget(new SearchBar(state->searchBar(), state->webCaptureButton_, body));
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
  QObject::connect(state, &HomePageState::changed, bottom, [barGuard, state] {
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

  Window frame{title, body, state->engine, state->context};
  QWidget* page = frame.build(parent);
  state->setPage(page);
  if (first) state->registerActions();
  state->registerPageActions(page);
  // The tray's texts follow the language.
  if (state->context.tray.isSetUp()) state->setUpTray();
  return page;
}

}  // namespace lumiqo::ui::shell
