#include "ui/app/tool_window.h"

#include "ui/tools/http_body_model.h"

#include <iostream>
#include <map>

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QVBoxLayout>

#include "base/logger.h"
#include "l10n/texts_tools.h"
#include "ui/app/multi_window.h"
#include "ui/windows/window_call.h"
#include "ui/windows/hub_client.h"
#include "ui/windows/window_session.h"
#include "ui/core/configuration.h"
#include "ui/shell/window_manager.h"
#include "ui/theme/fluent_app.h"
#include "ui/tools/http_body_model.h"
#include "ui/core/seams.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::windows {

using namespace theme;

namespace test_actions = testing::test_actions;
namespace journal = testing::journal;

namespace {

// "Lumiqo — <screen>" in the active language; "Lumiqo" for a screen without a name of its own.
QString handStartedTitle(const std::string& screen) {
  namespace tt = l10n::texts_tools;
  static const std::map<std::string, l10n::Text> names = {{"RequestEditor", tt::titleRequestEditor},
                                                          {"HttpBodyWidget", tt::titleBodyViewer},
                                                          {"EncoderWidget", tt::titleEncoder},
                                                          {"ScriptWidget", tt::titleScripts},
                                                          {"RequestRewriteWidget", tt::titleRewriteRules},
                                                          {"QrCodePage", tt::titleQrCode},
                                                          {"CertHashPage", tt::titleCertificateHash},
                                                          {"JavaScript", tt::titleJavaScript},
                                                          {"RegExpPage", tt::titleRegExp},
                                                          {"TimestampPage", tt::titleTimestamp},
                                                          {"ScriptConsoleWidget", tt::titleScriptConsole}};
  auto it = names.find(screen);
  if (it == names.end()) return QStringLiteral("Lumiqo");
  return l10n::join({tt::windowTitlePrefix, it->second});
}

}  // namespace

namespace {
constexpr double kDefaultWidth = 900, kDefaultHeight = 600;
// How often a window whose main window has closed looks for the next one.
constexpr std::chrono::milliseconds kRejoinEvery{1000};

std::string nameOf(const Json& startObject) {
  auto it = startObject.find("name");
  return it != startObject.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

ToolWindow::ToolWindow(ToolWindowStart start, AppConfiguration& settings, Seams& seams, QObject* parent)
    : QObject(parent), start_(std::move(start)), settings_(settings), seams_(seams) {}

ToolWindow::~ToolWindow() {
  windowManager_.reset();
  app_.reset();
  home_.reset();
  if (link_) {
    askMainWindowForDeviceId(nullptr);
    link_->bus = nullptr;
  }
  client_.reset();
}

bool ToolWindow::fail(const std::string& reason, int code) {
  logError("the tool window cannot start: {}", reason);
  std::cerr << "Lumiqo: the tool window cannot start: " << reason << std::endl;
  exitCode_ = code;
  return false;
}

QWidget* ToolWindow::window() const { return app_ ? app_->root() : nullptr; }
int ToolWindow::windowId() const { return client_ ? client_->windowId() : start_.windowId; }

bool ToolWindow::start() {
  const Folders& folders = seams_.folders();
  // What the opener handed over is taken out of the environment, so that nothing this window
  // starts later sees it.
  const std::string token = window_session::takeToken(folders.settings);
  const QString server = window_session::takeServerName(folders);
  const bool opened = window_session::takeVariable(window_session::kOpenedVariable) == "1";
  Json controls = Json::parse(window_session::takeVariable(window_session::kControlVariable), nullptr, false);
  const std::string environmentStart = window_session::takeVariable(window_session::kStartVariable);

  if (start_.fromEnvironment) {
    if (environmentStart.size() > window_session::kEnvironmentStartLimit) return fail("the start object is too large");
    Json object = environmentStart.empty() ? Json::object() : Json::parse(environmentStart, nullptr, false);
    if (object.is_discarded()) return fail("the start object is not JSON");
    if (!object.is_object()) return fail("the start object is not a JSON object");
    start_.startObject = std::move(object);
  }
  // A start object on the command line or in the environment is checked before anything else.
  if (!start_.parked) {
    try {
      multi_window::checkStartObject(start_.startObject);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }

  client_ = std::make_unique<WindowHubClient>();
  WindowHubClient::Hello hello;
  hello.requestedId = start_.windowId;
  hello.screen = start_.parked ? std::string() : nameOf(start_.startObject);
  hello.opened = opened;
  hello.parked = start_.parked;
  WindowHubClient::JoinResult joined = client_->join(server, token, hello);
  switch (joined.state) {
    case WindowHubClient::Joined::joined: break;
    case WindowHubClient::Joined::noHub: logInfo("no main window: this window runs alone"); break;
    case WindowHubClient::Joined::stranger:
      std::cerr << "Lumiqo: the window messages' socket belongs to another user; this window runs alone ("
                << joined.reason << ")" << std::endl;
      break;
    case WindowHubClient::Joined::refused:
      logWarn("the main window refused this window ({}); it runs alone", joined.reason);
      std::cerr << "Lumiqo: the main window refused this window: " << joined.reason << std::endl;
      break;
    case WindowHubClient::Joined::alreadyOpen:
      std::cerr << "Lumiqo: a " << hello.screen << " window is open already (window " << joined.otherWindow
                << "); it was raised" << std::endl;
      exitCode_ = 0;
      return false;
  }

  std::string startText;
  if (start_.parked) {
    if (!joined.parked) return fail("the start object parked at the main window cannot be fetched");
    startText = *joined.parked;
    Json object = Json::parse(startText, nullptr, false);
    if (object.is_discarded()) return fail("the start object is not JSON");
    if (!object.is_object()) return fail("the start object is not a JSON object");
    start_.startObject = std::move(object);
  } else {
    startText = start_.startObject.dump();
  }

  const int id = client_->windowId();
  std::string screenName = nameOf(start_.startObject);
  if (journal::enabled()) {
    Json line = Json::object();
    line["kind"] = "start";
    line["id"] = id;
    line["screen"] = screenName;
    line["bytes"] = startText.size();
    line["sha256"] = QCryptographicHash::hash(QByteArray::fromStdString(startText), QCryptographicHash::Sha256)
                         .toHex()
                         .toStdString();
    journal::record(line);
  }

  link_ = std::make_shared<WindowLink>();
  link_->context = client_.get();
  link_->bus = client_.get();
  askMainWindowForDeviceId(link_);

  try {
    home_ = multi_window::multiWindow(
        id, start_.startObject,
        ToolContext{*client_, keyboard_, dialogs_, engine_, seams_, tools::bodyLimitOf(settings_.bodyLimit())});
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  app_ = std::make_unique<FluentApp>(home_, settings_);
  app_->start();
  QWidget* root = app_->root();
  root->resize(static_cast<int>(kDefaultWidth), static_cast<int>(kDefaultHeight));
  windowManager_ = std::make_unique<shell::WindowManager>(root);
  // The title is the controller's; rebuilding the root (theme, language) keeps it. A window
  // started by hand names its screen, in the language active at each rebuild.
  if (!opened) {
    screenName_ = screenName;
    handTitled_ = true;
    title_ = handStartedTitle(screenName_);
    root->setWindowTitle(title_);
  }
  connect(app_.get(), &FluentApp::rebuilt, this, [this] {
    if (handTitled_) title_ = handStartedTitle(screenName_);
    if (!title_.isEmpty() && window()) window()->setWindowTitle(title_);
  });
  client_->setControlHandler([this](const Json& operation) { apply(operation); });
  connect(client_.get(), &WindowHubClient::hubLost, this, &ToolWindow::hubLost);
  connect(client_.get(), &WindowHubClient::rejoined, this, [this](int sent) {
    rejoinTimer_.stop();
    showAwayBar(false);
    logInfo("this window joined the main window's messages again; {} waiting changes sent", sent);
    journal::record(Json{{"kind", "hub"}, {"state", "rejoined"}, {"id", windowId()}, {"sent", sent}});
  });
  rejoinTimer_.setInterval(kRejoinEvery);
  connect(&rejoinTimer_, &QTimer::timeout, this, &ToolWindow::tryRejoin);
  connect(app_.get(), &FluentApp::rebuilt, this, [this] {
    if (client_ && client_->away()) showAwayBar(true);
  });

  if (opened) {
    if (controls.is_array()) {
      for (const Json& operation : controls) {
        if (operation.is_object()) apply(operation);
      }
    }
  } else {
    showWindow();
  }
  return true;
}

void ToolWindow::hubLost() {
  journal::record(Json{{"kind", "hub"}, {"state", "lost"}});
  showAwayBar(true);
  rejoinTimer_.start();
}

void ToolWindow::tryRejoin() {
  if (!client_ || client_->connected() || client_->rejoining()) return;
  // The next main window writes its token and its hub's name to the token file.
  const Folders& folders = seams_.folders();
  const std::string token = window_session::takeToken(folders.settings);
  if (token.empty()) return;
  client_->rejoin(window_session::takeServerName(folders), token);
}

void ToolWindow::showAwayBar(bool shown) {
  QWidget* root = window();
  if (!shown || !root) {
    if (awayBar_) awayBar_->deleteLater();
    awayBar_ = nullptr;
    return;
  }
  auto* bar = qobject_cast<QLabel*>(awayBar_.data());
  if (!bar) {
    bar = new QLabel(root);
    bar->setObjectName(QStringLiteral("hubAwayBar"));
    bar->setTextFormat(Qt::PlainText);
    bar->setWordWrap(true);
    bar->setContentsMargins(12, 6, 12, 6);
    // Above the screen, which the root's layout holds below it through every rebuild.
    static_cast<QVBoxLayout*>(root->layout())->insertWidget(0, bar);
    awayBar_ = bar;
  }
  const theme::ColorScheme& colors = theme::currentTheme().colorScheme;
  bar->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;}").arg(colors.error.name(), colors.onError.name()));
  bar->setText(l10n::tr(l10n::texts_tools::hubAway));
  bar->show();
}

void ToolWindow::showWindow() {
  if (!window()) return;
  if (shown_) {
    window()->raise();
    window()->activateWindow();
    return;
  }
  shown_ = true;
  shell::MainWindowOptions options;
  options.size = placed_ ? QSizeF(window()->size()) : QSizeF(kDefaultWidth, kDefaultHeight);
  options.center = !placed_;
  options.minimumSize = QSizeF(0, 0);
  options.titleBarHidden = false;
  shell::WindowManager& wm = *windowManager_;
  QPointer<QWidget> root(window());
  wm.waitUntilReadyToShow(
      options,
      [&wm] {
        wm.show();
        wm.focus();
      },
      [this, root] {
        if (!root) return;
        journal::window(windowId(), home_->name(), root->windowTitle().toStdString(), root->x(), root->y(),
                        root->width(), root->height());
        test_actions::startFromEnvironment(root, client_.get());
      });
}

void ToolWindow::apply(const Json& operation) {
  QWidget* root = window();
  if (!root) return;
  const std::string op = operation.value("op", "");
  auto number = [&operation](const char* key) {
    auto it = operation.find(key);
    return it != operation.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  if (op == "setTitle") {
    handTitled_ = false;
    title_ = QString::fromStdString(operation.value("title", ""));
    root->setWindowTitle(title_);
  } else if (op == "setFrame") {
    // The frame is in physical pixels; the window is placed in logical ones.
    const double r = root->devicePixelRatioF() > 0 ? root->devicePixelRatioF() : 1.0;
    root->move(static_cast<int>(number("left") / r), static_cast<int>(number("top") / r));
    root->resize(std::max(1, static_cast<int>(number("width") / r)),
                 std::max(1, static_cast<int>(number("height") / r)));
    placed_ = true;
  } else if (op == "center") {
    windowManager_->center();
    placed_ = true;
  } else if (op == "show") {
    showWindow();
  } else if (op == "raise") {
    showWindow();
    Json line = Json::object();
    line["kind"] = "raise";
    line["id"] = windowId();
    journal::record(line);
  } else if (op == "close") {
    root->close();
    QCoreApplication::quit();
  }
}

void ToolWindow::finish() {
  if (client_) client_->finish();
}

}  // namespace lumiqo::ui::windows
