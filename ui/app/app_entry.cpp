#include "ui/app/app_entry.h"

#include <charconv>
#include <iostream>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QEvent>
#include <QTimer>

#include "base/logger.h"
#include "ui/media/ffmpeg_runner.h"
#include "l10n/texts.h"
#include "ui/app/multi_window.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/system_tray.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/write_failure_notice.h"
#include "ui/app/tool_window.h"
#include "ui/windows/window_bus.h"
#include "ui/app/single_main_window.h"
#include "ui/windows/window_hub.h"
#include "ui/core/configuration.h"
#include "ui/core/download_manager.h"
#include "ui/shell/window_manager.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/capture_store.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/home_page.h"
#include "ui/shell/player/media_relay.h"
#include "ui/shell/webcap/web_capture_wiring.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/seams.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui {

using namespace shell;
using namespace theme;
using namespace widgets;
using namespace windows;

namespace test_actions = testing::test_actions;
namespace journal = testing::journal;

using Json = nlohmann::ordered_json;

StartArguments parseStartArguments(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front() != "multi_window") return MainWindowStart{};
  if (arguments.size() < 3) return BadStart{"a tool window needs a window id and a start object"};
  const std::string& idText = arguments[1];
  int id = 0;
  auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (idText.empty() || error != std::errc() || end != idText.data() + idText.size() || id < 0) {
    return BadStart{"the window id \"" + idText + "\" is not a decimal number"};
  }
  ToolWindowStart start;
  start.windowId = id;
  if (arguments[2] == window_session::kParkedStart) {
    start.parked = true;
  } else if (arguments[2] == window_session::kEnvironmentStart) {
    start.fromEnvironment = true;
  } else if (!arguments[2].empty()) {
    try {
      start.startObject = Json::parse(arguments[2]);
    } catch (const std::exception&) {
      return BadStart{"the start object is not JSON"};
    }
    if (!start.startObject.is_object()) return BadStart{"the start object is not a JSON object"};
  }
  return start;
}

// ---- plug-ins ----

namespace {
void nothingToConnect(Seams&) {}
void registerVersion(Seams&) { QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0")); }
void registerFolders(Seams& seams) { seams.folders(); }
void registerUrlLauncher(Seams& seams) { seams.urlLauncher(); }
}  // namespace

const std::vector<PluginRegistrant::Plugin>& PluginRegistrant::plugins() {
  static const std::vector<Plugin> list = {
      {"device information", nothingToConnect},
      {"file dialogs", nothingToConnect},
      {"application version", registerVersion},
      {"standard folders", registerFolders},
      {"sharing", nothingToConnect},
      {"key-value store", nothingToConnect},
      {"URL launcher", registerUrlLauncher},
      {"keep screen awake", nothingToConnect},
      {"web view", nothingToConnect},
  };
  return list;
}

void PluginRegistrant::registerPlugins(Seams& seams, const std::vector<Plugin>& plugins) {
  for (const Plugin& plugin : plugins) {
    try {
      plugin.registerWith(seams);
    } catch (const std::exception& e) {
      std::cout << '`' << plugin.name << "` threw an error: " << e.what()
                << ". The app may not function as expected until you remove this plugin from scripts/setup.sh"
                << std::endl;
    } catch (...) {
      std::cout << '`' << plugin.name << "` threw an error: unknown error"
                << ". The app may not function as expected until you remove this plugin from scripts/setup.sh"
                << std::endl;
    }
  }
}

// ---- windows ----

namespace {

// Everything a window made at start; it lives until the process ends. The objects the screens
// share are made here in the order they depend on each other and go in the reverse order. The
// seams come first and outlive the session: everything in it reaches the outside through them.
struct Session {
  Session(Seams& outside, std::unique_ptr<AppConfiguration> windowSettings)
      : seams(outside), settings(std::move(windowSettings)) {}

  Seams& seams;
  std::unique_ptr<AppConfiguration> settings;  // the window's "UiConfig"; its last write ends with it
  ShutdownCoordinator exit;
  FileDialogs dialogs;
  std::unique_ptr<SystemTray> tray = SystemTray::make();
  CaptureBudget budget;
  media::FfmpegRunner ffmpeg{seams};  // its runs are stopped right after the event loop
  MediaRelay relay;
  DownloadManager downloads;
  std::unique_ptr<EngineHandle> engine;
  std::unique_ptr<CaptureStore> store;  // the main server's captured exchanges
  std::unique_ptr<CaptureBridge> bridge;
  std::unique_ptr<WindowHub> hub;
  std::unique_ptr<ToolWindow> tool;
  std::shared_ptr<Screen> home;
  HomePage* mainPage = nullptr;  // the main window's, within `home`
  std::unique_ptr<FluentApp> app;
  std::unique_ptr<WindowManager> windowManager;
  std::unique_ptr<WindowChangeListener> windowListener;

  ~Session() {
    // The captured exchanges are let go as they are: freeing them one by one could hold the exit.
    if (mainPage) mainPage->state().abandonCapture();
    // The window goes before the engine it shows.
    windowListener.reset();
    windowManager.reset();
    app.reset();
    home.reset();
    tool.reset();
    hub.reset();  // with the handler it owns
    bridge.reset();
    store.reset();
    exit.setEngine(nullptr);
    engine.reset();
  }
};

// Journals the main window's first paint: the moment a user first sees it.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      journal::record({{"kind", "painted"}});
      deleteLater();
    }
    return false;
  }
};

// {"do":"click","name":<object name>} clicks the main window's visible button of that name (the
// player's "recordButton", say), as a user's press would.
void registerClickAction(QWidget* window) {
  test_actions::registerSimpleAction(window, "click", [window](const test_actions::Json& action) {
    const QString name = QString::fromStdString(action.value("name", std::string()));
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>(name)) {
      if (!button->isVisible() || !button->isEnabled()) continue;
      button->click();
      return;
    }
    throw std::runtime_error("no visible button " + name.toStdString());
  });
  // Picks entry `index` of the visible choice box of that object name, as a user's pick does.
  test_actions::registerSimpleAction(window, "choose", [window](const test_actions::Json& action) {
    const QString name = QString::fromStdString(action.value("name", std::string()));
    const int index = action.value("index", -1);
    for (QComboBox* box : window->findChildren<QComboBox*>(name)) {
      if (!box->isVisible() || !box->isEnabled()) continue;
      if (index < 0 || index >= box->count()) throw std::runtime_error("no entry " + std::to_string(index));
      box->setCurrentIndex(index);
      Q_EMIT box->activated(index);
      return;
    }
    throw std::runtime_error("no visible choice box " + name.toStdString());
  });
}

void journalWindow(int id, const Screen& screen, QWidget* window) {
  journal::window(id, screen.name(), window->windowTitle().toStdString(), window->x(), window->y(), window->width(),
                  window->height());
}

void startMainWindow(Session& session, AppConfiguration& settings) {
  session.budget.setLimit(CaptureBudget::limitOf(settings.memoryCleanupThreshold()));
  session.engine = std::make_unique<EngineHandle>();
  session.exit.setEngine(session.engine.get());
  session.store = std::make_unique<CaptureStore>(session.budget);
  session.bridge = std::make_unique<CaptureBridge>(*session.store);
  session.bridge->attach(*session.engine);
  // The window messages open before the engine: calls that come early wait for it.
  session.hub = std::make_unique<WindowHub>(session.seams.folders());
  session.hub->listen();
  const bool squatted = !session.hub->squattedName().isEmpty();
  if (squatted) {
    std::cerr << "Lumiqo: another user holds " << session.hub->squattedName().toStdString()
              << "; the window messages use " << session.hub->serverName().toStdString() << std::endl;
  }
  multi_window::registerMethodHandler(session.hub->localBus(), *session.engine, session.seams, session.hub.get());
  auto continueStart = [&session, &settings, squatted] {
    const ShellContext context{
        session.exit,      *session.tray, session.budget,  session.ffmpeg,          session.relay,
        session.downloads, settings,      session.dialogs, session.hub->localBus(), session.seams};
    auto homePage = std::make_shared<HomePage>(*session.engine, settings, context, *session.store);
    // The web-page capture: the clipboard offer on each return and the search bar's button.
    installWebCapture(homePage->state());
    session.home = homePage;
    session.mainPage = homePage.get();
    MainWindowOptions options = MainWindowOptions::fromSettings(settings);
    session.app = std::make_unique<FluentApp>(session.home, settings);
    session.app->start(options.titleBarHidden ? Qt::FramelessWindowHint : Qt::WindowFlags{});
    session.windowManager = std::make_unique<WindowManager>(session.app->root());
    WindowManager& wm = *session.windowManager;
    if (settings.theme().mode != ThemeMode::system) wm.setBrightness(settings.theme().mode);
    Screen* home = session.home.get();
    if (journal::enabled()) wm.window()->installEventFilter(new FirstPaint(wm.window()));
    registerClickAction(wm.window());
    wm.waitUntilReadyToShow(
        options,
        [&wm, &settings] {
          if (!settings.windowPosition())
            wm.maximize();
          else
            wm.setPosition(*settings.windowPosition());
          wm.show();
          wm.focus();
        },
        [&wm, home, squatted, bus = &session.hub->localBus()] {
          journalWindow(0, *home, wm.window());
          if (squatted)
            Toast::show(wm.window(), l10n::tr(l10n::texts::windowSocketTaken), 6000, theme::statusColors().alert);
          test_actions::startFromEnvironment(wm.window(), bus);
        });
    session.windowListener = std::make_unique<WindowChangeListener>(settings, wm);
    wm.addListener(session.windowListener.get());
    windows::answerRaises(session.hub->localBus(), wm.window());
  };
  // The window paints its idle state at once; the engine (and at the first start the root
  // authority's key) comes up on a worker meanwhile, and jobs the window posts wait for it.
  session.engine->start();
  continueStart();
}

}  // namespace

int runApplication(const std::vector<std::string>& arguments) {
  QCoreApplication::setApplicationName(QStringLiteral("Lumiqo"));
  QCoreApplication::setOrganizationName(QStringLiteral("Lumiqo"));
  // Every write of the user's files that fails from here on is told in the window in use.
  WriteFailureNotice writeFailures;
  Seams seams;
  PluginRegistrant::registerPlugins(seams);
  // Qt's media player needs no set-up of its own.
  std::unique_ptr<AppConfiguration> windowSettings = AppConfiguration::openWindowSettings();
  // The save folder is one of the application's own for the program check, as it changes.
  auto followSaveFolder = [&seams, settings = windowSettings.get()] {
    seams.setDownloadFolder(settings->imageFileSavingPath());
  };
  followSaveFolder();
  QObject::connect(windowSettings.get(), &AppConfiguration::configChanged, windowSettings.get(), followSaveFolder);
  // The ffmpeg add-in is put in place while the window starts, off the UI thread: its install
  // lock is synced to disk, which would hold the first paint. Nothing runs the program before a
  // user asks for a merge or a recording; the process waits for it before it ends.
  struct AddInStart {
    QFuture<void> done;
    ~AddInStart() { done.waitForFinished(); }
  } addIn{QtConcurrent::run([&seams] { media::FfmpegRunner::ffmpegExeFile(seams); })};

  Lifecycle& lifecycle = seams.lifecycle();
  lifecycle.watchTerminationSignals();
  StartArguments start = parseStartArguments(arguments);
  const bool mainWindow = !std::holds_alternative<ToolWindowStart>(start);
  // A tool window ends at once when asked from outside; the main window through its one exit
  // routine (servers and system proxy first), made with the session below.
  if (!mainWindow) QObject::connect(&lifecycle, &Lifecycle::exitRequested, qApp, [] { QCoreApplication::exit(0); });

  if (auto* bad = std::get_if<BadStart>(&start)) {
    logError("the tool window cannot start: {}", bad->reason);
    std::cerr << "Lumiqo: the tool window cannot start: " << bad->reason << std::endl;
    return 2;
  }
  // One main window per user: a second start brings the first to the front and ends.
  if (mainWindow && windows::raiseRunningMainWindow(seams.folders())) return 0;

  int code = 0;
  {
    Session session{seams, std::move(windowSettings)};
    AppConfiguration& settings = *session.settings;
    if (mainWindow) session.exit.watch(lifecycle);
    if (auto* tool = std::get_if<ToolWindowStart>(&start)) {
      session.tool = std::make_unique<ToolWindow>(*tool, settings, seams);
      if (!session.tool->start()) return session.tool->exitCode();
    } else {
      startMainWindow(session, settings);
    }
    code = QApplication::exec();
    // Recordings and merges still running finish their files before the process ends.
    session.ffmpeg.stopAll();
    // Sent calls are written before the process ends.
    if (session.tool) session.tool->finish();
    if (session.hub) session.hub->finish(std::chrono::seconds(2));
    if (session.engine) session.engine->stop();
  }
  return code;
}

}  // namespace lumiqo::ui
