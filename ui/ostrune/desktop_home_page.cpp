#include "ui/ostrune/desktop_home_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

#include "base/logger.h"
#include "l10n/texts.h"
#include "network/bin/configuration.h"
#include "network/bin/proxy_server.h"
#include "network/engine.h"
#include "ui/component/controls.h"
#include "ui/configuration.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/engine_handle.h"
#include "ui/ostrune/bottom_bar.h"
#include "ui/ostrune/launch_actions.h"
#include "ui/ostrune/split_view/vertical_split_view.h"
#include "ui/utils/seams.h"

namespace lumiqo::ui {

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

DesktopHomePageState::DesktopHomePageState(EngineHandle& engine_, AppConfiguration& appConfiguration_)
    : bottomBar(std::make_unique<BottombarState>()), engine(engine_), appConfiguration(appConfiguration_) {
  // Back in the foreground the page looks at the clipboard; that check is not part of this page yet.
  appLifecycleListener_ = QObject::connect(&Seams::instance().lifecycle(), &Lifecycle::resumed, [] {});
  SocketLaunchOptions options;
  options.onStart = [this] { isRunning = true; };
  options.onStop = [this] { isRunning = false; };
  launch = std::make_unique<SocketLaunchState>(engine, std::move(options));
  SocketLaunchState* control = launch.get();
  Engine* core = &engine.engine();
  engine.post(
      control, [core] { return core->configuration().startup; },
      [control](EngineOutcome<bool> startup) {
        if (startup.ok() && startup.value) control->start();
      });
}

DesktopHomePageState::~DesktopHomePageState() { dispose(); }

void DesktopHomePageState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  operationTip.dispose();
  QObject::disconnect(appLifecycleListener_);
  bottomBar->dispose();
}

void DesktopHomePageState::previewNewestMedia(CaptureBridge& bridge) {
  // The capture view's content filter starts at video: the idle player lies under the hint.
  previewer.setReadyVideo(true);
  // The bridge keeps a request only while someone holds it: the newest ones are held here.
  QObject::connect(&bridge, &CaptureBridge::requestCaptured, &lifetime_, [this](const std::shared_ptr<HttpRequest>& request) {
    if (!request) return;
    recentRequests_.push_back(request);
    if (recentRequests_.size() > kRecentRequests) recentRequests_.pop_front();
  });
  QObject::connect(&bridge, &CaptureBridge::responseCaptured, &lifetime_,
                   [this](const std::shared_ptr<HttpResponse>& response) {
                     if (!response) return;
                     const ContentType type = response->contentType();
                     if (type != ContentType::image && type != ContentType::video) return;
                     std::shared_ptr<HttpRequest> request = response->request.lock();
                     if (!request) return;
                     previewer.setReadyVideo(true);
                     previewer.change(request, QString(), QString());
                   });
}

void DesktopHomePageState::startAtLaunch() {
  engine.post(
      &lifetime_,
      []() -> asio::awaitable<int> {
        Engine& running = Engine::require();
        if (!running.configuration().startup) co_return 0;
        auto server = co_await running.mainServer()->start();
        co_return server ? running.configuration().port : 0;
      },
      [this](EngineOutcome<int> outcome) {
        if (!outcome.ok()) {
          logEngineFailure("the proxy server did not start at launch", outcome.failure);
          return;
        }
        if (outcome.value > 0) {
          isRunning = true;
          operationTip.setValue(QStringLiteral("[0]"));
          if (idleText_) idleText_->setText(l10n::join({l10n::texts::listening, l10n::texts::ellipsis}));
        }
      });
}

void DesktopHomePageState::onOperationTipNitfier(const QString& text) { operationTip.setValue(text); }

QString DesktopHomePageState::tipText() const {
  const QString& tip = operationTip.value();
  if (!isRunning && (tip.isEmpty() || tip == QLatin1String("[0]"))) return l10n::tr(l10n::texts::ready);
  return tip;
}

namespace {

// The window's title strip: pulling it moves the window.
class TitleStrip : public QWidget {
 public:
  explicit TitleStrip(QWidget* parent) : QWidget(parent) {
    setFixedHeight(30);
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    row->addWidget(new Dot(currentTheme().colorScheme.primary, 12, this), 0, Qt::AlignVCenter);
    auto* title = new QLabel(QString::fromLatin1(FluentApp::kTitle), this);
    title->setObjectName(QStringLiteral("windowTitle"));
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    row->addWidget(title);
    row->addStretch(1);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
  }
};

}  // namespace

DesktopHomePage::DesktopHomePage(EngineHandle& engine, AppConfiguration& appConfiguration, CaptureBridge* bridge)
    : state_(std::make_unique<DesktopHomePageState>(engine, appConfiguration)) {
  if (bridge) state_->previewNewestMedia(*bridge);
}

QWidget* DesktopHomePage::build(QWidget* parent) {
  const ColorScheme& s = currentTheme().colorScheme;
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("homePage"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* strip = new TitleStrip(page);
  strip->setObjectName(QStringLiteral("titleStrip"));
  strip->setStyleSheet(QStringLiteral("#titleStrip{background:%1;border-bottom:1px solid %2;}")
                           .arg(s.surfaceContainerHigh.name(), s.outlineVariant.name()));
  column->addWidget(strip);

  // The Start/Stop control at the top right (the search bar's place).
  auto* controls = new QWidget(page);
  controls->setObjectName(QStringLiteral("launchRow"));
  auto* controlsRow = new QHBoxLayout(controls);
  controlsRow->setContentsMargins(10, 8, 12, 8);
  controlsRow->addStretch(1);
  controlsRow->addWidget(new SocketLaunch(*state_->launch, controls));
  column->addWidget(controls);
  registerLaunchActions(page, state_->engine, state_->appConfiguration, *state_->launch);

  auto* idle = new QLabel(l10n::join({state_->isRunning ? l10n::texts::listening : l10n::texts::noStart,
                                      l10n::texts::ellipsis}),
                          page);
  idle->setObjectName(QStringLiteral("idleText"));
  idle->setAlignment(Qt::AlignCenter);
  idle->setStyleSheet(QStringLiteral("color:%1;font-size:16px;").arg(s.onSurfaceVariant.name()));
  state_->idleText_ = idle;
  auto* pane = new PreviewerView(state_->previewer);
  AppConfiguration& settings = state_->appConfiguration;
  auto* split = new shell::VerticalSplitView(idle, pane, settings.panelRatio(), shell::storePanelRatio(settings), page);
  split->setObjectName(QStringLiteral("captureSplit"));
  column->addWidget(split, 1);
  QPointer<QLabel> idleGuard(idle);
  QObject::connect(state_->launch.get(), &SocketLaunchState::changed, idle, [idleGuard, this] {
    if (!idleGuard) return;
    idleGuard->setText(l10n::join({state_->isRunning ? l10n::texts::listening : l10n::texts::noStart,
                                   l10n::texts::ellipsis}));
  });

  DesktopHomePageState* state = state_.get();
  auto* bottom = new BottomBar(*state->bottomBar, state->tipText(), page);
  QPointer<BottomBar> barGuard(bottom);
  QObject::connect(state->launch.get(), &SocketLaunchState::changed, bottom, [barGuard, state] {
    if (barGuard) barGuard->setText(state->tipText());
  });
  int id = state->operationTip.addListener([barGuard, state] {
    if (barGuard) barGuard->setText(state->tipText());
  });
  QObject::connect(bottom, &QObject::destroyed, [state, id] { state->operationTip.removeListener(id); });
  state->bottomBar->initState();
  column->addWidget(bottom);
  return page;
}

}  // namespace lumiqo::ui
