#include "ui/shell/desktop_home_page.h"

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
#include "ui/widgets/navigator.h"
#include "ui/core/seams.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui {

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
                                           CaptureBridge* bridge, Scheduler& scheduler)
    : bottomBar(std::make_unique<BottomBarState>()),
      engine(engine_),
      appConfiguration(appConfiguration_),
      bridge_(bridge),
      scheduler_(scheduler),
      searchBar_(engine_,
                 ContentTypeState::Callbacks{
                     [this] { onClearAllRequest(); },
                     [this](const SearchModel& model) { search(model); },
                     [this] { changeState(true); },
                     [this] { changeState(false); },
                 },
                 scheduler),
      master_(std::make_unique<MasterIndex>()) {
  capturedRequests.addListener(master_.get());
  // A close hides the window while the tray can bring it back.
  CloseVeto::setTrayAvailable([] { return SystemTray::instance().available(); });
}

DesktopHomePageState::~DesktopHomePageState() {
  dispose();
  capturedRequests.removeListener(master_.get());
}

void DesktopHomePageState::initState() {
  if (started_) return;
  started_ = true;
  // 1. Back in the foreground: the resume hook (the web-page capture's clipboard offer).
  appLifecycleListener_ = QObject::connect(&Seams::instance().lifecycle(), &Lifecycle::resumed, this, [this] {
    if (resumeHook_) resumeHook_();
  });
  // 2. The capture feed.
  if (bridge_) {
    connect(bridge_, &CaptureBridge::requestCaptured, this, &DesktopHomePageState::onRequest);
    connect(bridge_, &CaptureBridge::responseCaptured, this, &DesktopHomePageState::onResponse);
  }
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
        capturedRequests, engine, appConfiguration, previewer,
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
  CaptureBudget::instance().settle();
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
  CaptureBudget::instance().settle();
}

void DesktopHomePageState::onResponse(const std::shared_ptr<HttpResponse>& response) {
  if (!response || !sequence_) return;
  sequence_->model().noteResponse(*response);
  std::shared_ptr<HttpRequest> request = response->request.lock();
  if (request && sequence_->model().hasRequest(*request)) return;
  sequence_->model().addResponse(response);
}

QWidget* DesktopHomePageState::window() const {
  if (page_) return page_->window();
  return navigatorHelper().navigatorKey.root.data();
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
  SystemTray::instance().setEventHandler([this](SystemTray::Event event) {
    // A right click pops the menu up (the tray does that itself).
    if (event == SystemTray::Event::leftClick) showWindow();
  });
}

void DesktopHomePageState::setUpTray() {
  const QString name = l10n::tr(l10n::texts::appName);
  SystemTray::instance().setUp(applicationIcon(), name, name,
                               {{l10n::tr(th::about), [this] { aboutFromTray(); }}, {l10n::tr(th::exit), [this] { appExit(); }}});
}

void DesktopHomePageState::aboutFromTray() {
  showWindow();
  // One About dialog from the tray at a time; a further choice only shows the window.
  if (aboutOpen_) return;
  aboutOpen_ = true;
  QPointer<ModalDialog> dialog = About::showAboutDialog(page_ ? page_.data() : window());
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

void DesktopHomePageState::appExit() { ShutdownCoordinator::instance().requestExit(); }

// ---- test actions ----

namespace {

int indexOf(const test_actions::Json& action) {
  if (!action.contains("index") || !action["index"].is_number_integer()) throw std::runtime_error("no row index");
  return action["index"].get<int>();
}

}  // namespace

void DesktopHomePageState::registerActions() {
  using test_actions::Done;
  using test_actions::Json;
  auto rowOf = [this](const Json& action) -> CaptureRowState& {
    if (!sequence_) throw std::runtime_error("the capture view is not shown");
    const int index = indexOf(action);
    RequestPtr request = sequence_->listModel().requestAt(index);
    if (!request) throw std::runtime_error("no row " + std::to_string(index));
    return sequence_->rows().state(request);
  };
  test_actions::registerAction(this, "row", [rowOf](const Json& action, Done done) {
    try {
      rowOf(action).onItemClick([done] { done(std::nullopt); });
    } catch (const std::exception& e) {
      done(std::string(e.what()));
    }
  });
  test_actions::registerSimpleAction(this, "rowButton", [rowOf](const Json& action) { rowOf(action).pressButton(); });
  test_actions::registerSimpleAction(this, "rowState", [this, rowOf](const Json& action) {
    journalRow(indexOf(action), rowOf(action), sequence_->rows().pictures());
  });
  test_actions::registerSimpleAction(this, "menu", [rowOf](const Json& action) {
    CaptureRowState& row = rowOf(action);
    std::vector<MenuEntry> entries = row.contextualMenu();
    journalMenu(indexOf(action), entries);
    if (!action.contains("entry")) return;
    const QString wanted = QString::fromStdString(action["entry"].get<std::string>());
    for (const MenuEntry& entry : entries) {
      if (!entry.separator() && entry.english == wanted) {
        if (entry.action) entry.action();
        return;
      }
    }
    throw std::runtime_error("no menu entry " + wanted.toStdString());
  });
  test_actions::registerSimpleAction(this, "filter", [this](const Json& action) {
    if (action.contains("content")) {
      const std::string content = action["content"].get<std::string>();
      static const std::map<std::string, ContentType> segments{{"video", ContentType::video},
                                                               {"image", ContentType::image},
                                                               {"audio", ContentType::audio},
                                                               {"http", ContentType::http}};
      auto it = segments.find(content);
      if (it == segments.end()) throw std::runtime_error("no content segment " + content);
      searchBar_.chooseContent(it->second);
    }
    if (action.contains("app")) {
      const std::string key = action["app"].get<std::string>();
      const std::vector<BtItem> items = searchBar_.initData();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].processKey == key) {
          searchBar_.pressApp(i);
          return;
        }
      }
      throw std::runtime_error("no client application " + key);
    }
  });
  test_actions::registerSimpleAction(this, "budget", [this](const Json&) { journalBudget(); });
  test_actions::registerSimpleAction(this, "rowBody", [this, rowOf](const Json& action) {
    RequestPtr request = rowOf(action).request();
    std::shared_ptr<HttpMessage> message = request;
    if (action.value("part", std::string("response")) == "response") message = request->response;
    if (!message) throw std::runtime_error("the row has no response");
    // The body viewer as a window of its own, as a body window shows it.
    auto* viewer = new tools::HttpBodyWidget(message, tools::HttpBodyOptions{false, std::nullopt, true});
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->resize(600, 400);
    viewer->show();
    if (!action.contains("press")) return;
    const QString label = QString::fromStdString(action["press"].get<std::string>());
    auto* button = qobject_cast<QAbstractButton*>(viewer->button(label));
    if (!button) throw std::runtime_error("the body viewer has no button " + label.toStdString());
    button->click();
  });
  test_actions::registerAction(this, "repair", [this](const Json&, Done done) {
    searchBar_.repairNetwork([done](bool) { done(std::nullopt); });
  });
  test_actions::registerSimpleAction(this, "ssl", [this](const Json&) {
    auto* bar = page_ ? page_->findChild<SearchBarApp*>() : nullptr;
    if (!bar) throw std::runtime_error("the search bar is not shown");
    bar->pressCertificate();
  });
  test_actions::registerSimpleAction(this, "tray", [this](const Json& action) {
    SystemTray& tray = SystemTray::instance();
    if (action.value("click", std::string()) == "left") tray.handle(SystemTray::Event::leftClick);
    if (action.value("click", std::string()) == "right") tray.handle(SystemTray::Event::rightClick);
    if (action.contains("entry")) {
      const std::string entry = action["entry"].get<std::string>();
      const l10n::Text* text = entry == "About" ? &th::about : entry == "Exit" ? &th::exit : nullptr;
      if (!text || !tray.choose(l10n::tr(*text))) throw std::runtime_error("no tray entry " + entry);
    }
  });
  test_actions::registerSimpleAction(this, "windowButton", [this](const Json& action) {
    auto* buttons = page_ ? page_->findChild<WindowButtons*>() : nullptr;
    if (!buttons) throw std::runtime_error("the window buttons are not shown");
    const std::string which = action.value("button", std::string());
    if (which == "exit") buttons->pressExit();
    else if (which == "settings") buttons->pressSettings();
    else if (which == "minimize") buttons->pressMinimize();
    else if (which == "maximize") buttons->pressMaximize();
    else if (which == "close") buttons->pressClose();
    else throw std::runtime_error("no window button " + which);
  });
  test_actions::registerSimpleAction(this, "titleDoubleClick", [this](const Json&) {
    auto* bar = page_ ? page_->findChild<WindowTitleBar*>() : nullptr;
    if (!bar) throw std::runtime_error("the title bar is not shown");
    bar->toggleMaximized();
  });
}

void DesktopHomePageState::journalBudget() const {
  const CaptureBudget& budget = CaptureBudget::instance();
  std::size_t released = 0;
  std::size_t heldFrom = 0;
  std::size_t index = 0;
  for (const auto& request : capturedRequests) {
    ++index;
    if (request && CaptureBudget::released(*request)) {
      ++released;
      heldFrom = index;
    }
  }
  journal::record({{"kind", "budget"},
                   {"limit", budget.limit()},
                   {"held", budget.held()},
                   {"listed", capturedRequests.size()},
                   {"released", released},
                   {"heldFrom", heldFrom}});
}

void DesktopHomePageState::registerPageActions(QWidget* page) {
  registerLaunchActions(page, engine, appConfiguration, searchBar_.launch());
  // The port dialog from the search bar's button; with "port" it is filled in and confirmed.
  test_actions::registerSimpleAction(page, "portDialog", [this](const test_actions::Json& action) {
    auto* bar = page_ ? page_->findChild<SearchBarApp*>() : nullptr;
    if (!bar) throw std::runtime_error("the search bar is not shown");
    std::optional<int> port;
    if (action.contains("port")) port = action["port"].get<int>();
    bar->pressPort([port](ModalDialog* dialog) {
      if (!port || !dialog) return;
      if (auto* page = dialog->findChild<PreferenceProxyPort*>()) {
        page->entry()->edit()->setText(QString::number(*port));
        page->onDone();
      }
    });
  });
}

// ---- the screen ----

DesktopHomePage::DesktopHomePage(EngineHandle& engine, AppConfiguration& appConfiguration, CaptureBridge* bridge)
    : state_(std::make_unique<DesktopHomePageState>(engine, appConfiguration, bridge)) {}

QWidget* DesktopHomePage::build(QWidget* parent) {
  DesktopHomePageState* state = state_.get();
  const bool first = !state->started_;
  state->initState();
  CaptureViewState& sequence = state->ensureSequence();
  const ColorScheme& s = currentTheme().colorScheme;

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

  Window frame{title, body, &state->engine, &state->appConfiguration};
  QWidget* page = frame.build(parent);
  state->setPage(page);
  if (first) state->registerActions();
  state->registerPageActions(page);
  // The tray's texts follow the language.
  if (SystemTray::instance().isSetUp()) state->setUpTray();
  return page;
}

}  // namespace lumiqo::ui
