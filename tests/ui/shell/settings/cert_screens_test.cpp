// The certificate page over the real NSS database, the Start/Stop control over a real ProxyServer,
// the exit routine, the port dialog, Preferences and About, without a display.
#include <QBuffer>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "l10n/app_localizations.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/util/cert/x509_utils.h"
#include "network/services/certificate_manager.h"
#include "network/util/file_util.h"
#include "network/services/system_proxy.h"
#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/shell_support.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/toast.h"
#include "ui/core/configuration.h"
#include "ui/engine/engine_handle.h"
#include "ui/windows/hub_client.h"
#include "ui/windows/window_hub.h"
#include "ui/shell/settings/about.h"
#include "ui/shell/settings/ca_setting.h"
#include "ui/shell/settings/preference.h"
#include "ui/shell/settings/preference_proxy_port.h"
#include "ui/shell/search_bar.h"
#include "ui/core/scheduler.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/shell/start_stop_control.h"
#include "ui/theme/contrast.h"
#include "ui/theme/fluent_app.h"
#include "ui/ui_support.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"
#include "ui/window_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::theme;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;

namespace {

// A trust store that answers as told.
class FakeTrust final : public platform::RootTrust {
 public:
  bool installed = false;
  int checks = 0;
  asio::awaitable<platform::TrustLookup> check(platform::RootCertificate) override {
    ++checks;
    co_return platform::TrustLookup{installed, ""};
  }
  asio::awaitable<platform::TrustInstall> install(platform::RootCertificate) override {
    installed = true;
    co_return platform::TrustInstall{0, ""};
  }
};

class NoSystemProxy final : public SystemProxy {
 public:
  asio::awaitable<void> applyProxy(std::string, int, bool) override { co_return; }
  asio::awaitable<void> switchOff() override { co_return; }
  asio::awaitable<void> writePassDomains(std::string) override { co_return; }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return std::nullopt; }
};

class RecordingLauncher final : public UrlLauncher {
 public:
  explicit RecordingLauncher(std::vector<std::string>& opened) : opened_(opened) {}
  bool openWebAddress(const QUrl& url) override {
    opened_.push_back(url.toString().toStdString());
    return true;
  }

 private:
  std::vector<std::string>& opened_;
};

class RecordingOpener final : public FileOpener {
 public:
  explicit RecordingOpener(std::vector<std::string>& opened) : opened_(opened) {}
  bool openFile(const fs::path& p) override {
    opened_.push_back(p.string());
    return true;
  }
  bool openFolder(const fs::path& p) override {
    opened_.push_back(p.string());
    return true;
  }

 private:
  std::vector<std::string>& opened_;
};

class AnsweringDialogs final : public FileDialogs {
 public:
  std::optional<QString> answer;
  int asked = 0;
  std::optional<fs::path> give() {
    ++asked;
    if (!answer) return std::nullopt;
    return fs::path(answer->toStdString());
  }
  std::optional<fs::path> openFile(QWidget*, const QStringList&) override { return give(); }
  std::optional<fs::path> saveFile(QWidget*, const QString&) override { return give(); }
  std::optional<fs::path> pickFolder(QWidget*, const QString&, const fs::path&) override { return give(); }
};

// A real engine on throw-away folders, a window to show things in, and the journal in a file.
class CertScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemProxy::setInstance(std::make_shared<NoSystemProxy>());
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support", 1});
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
    window.resize(900, 700);
    window.show();
    journal::redirectForTests((dir / "journal").string());
  }
  void TearDown() override {
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
    platform::setRootTrust(nullptr);
    for (auto* d : ModalDialog::openOn(&window)) d->finish(std::nullopt);
    ui_test::settle();
    engine.reset();
    SystemProxy::setInstance(nullptr);
  }
  template <typename F>
  auto onEngine(F job) {
    return engine->engine().post(std::move(job)).get();
  }
  std::vector<std::string> journalKinds(const std::string& kind) {
    std::vector<std::string> lines;
    std::string text = ui_test::readFile(dir / "journal");
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      if (line.find("\"kind\":\"" + kind + "\"") != std::string::npos) lines.push_back(line);
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    return lines;
  }
  bool toasted(const std::string& text) {
    for (const auto& line : journalKinds("toast")) {
      if (line.find("\"text\":\"" + text + "\"") != std::string::npos) return true;
    }
    return false;
  }
  ModalDialog* onlyDialog() {
    auto open = ModalDialog::openOn(&window);
    return open.size() == 1 ? open.front() : nullptr;
  }
  fs::path configFile() { return dir / "settings" / "localServerConfig"; }

  TempDir dir;
  ui_test::ShellObjects shell;
  ShutdownCoordinator& exit = shell.exit;  // the exit routine of this case's servers
  AnsweringDialogs answering;               // the file dialogs: cancelled unless given an answer
  std::unique_ptr<EngineHandle> engine;
  QWidget window;
};

int freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A root application around an empty screen, as every window has.
class PlainScreen final : public Screen {
 public:
  std::string name() const override { return "Main"; }
  QWidget* build(QWidget* parent) override { return new QWidget(parent); }
};

bool haveCertutil() { return runProcess({"certutil", "-H"}).exitCode != -1; }

}  // namespace

// ---- certificate page over the real NSS database ----

TEST_F(CertScreens, CertificatePageOverTheUsersNssDatabase) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  TempDir home;
  auto nss = std::make_shared<platform::NssRootTrust>(home.path());
  platform::setRootTrust(nss);
  ManualScheduler clock;
  int checked = 0;
  CaSettingOptions options;
  options.checkOnOpen = true;
  options.onChecked = [&] { ++checked; };
  CaSettingState state(*engine, answering, options, clock);
  auto* page = new CaSetting(&state, &window);
  page->show();

  // No database: not installed, valid, no texts; the install button is offered.
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 1; }));
  EXPECT_FALSE(state.caInfo().installed);
  EXPECT_TRUE(state.caInfo().valid);
  EXPECT_TRUE(state.caInfo().notAfter.isEmpty() && state.caInfo().issuer.isEmpty());
  ASSERT_NE(page->findChild<QPushButton*>("caInstall"), nullptr);
  EXPECT_EQ(page->findChild<QLabel*>("caStatus")->text(), "No certificate installed");
  EXPECT_FALSE(onEngine([this] { return engine->engine().configuration().enableCA(); }));

  // Install: the loading indicator, then the re-check 500 ms later, which closes it.
  page->findChild<QPushButton*>("caInstall")->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return clock.pending() == 1; }));
  EXPECT_EQ(ModalDialog::openOn(&window).size(), 1u) << "the loading indicator";
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(checked, 1);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 2; }));
  EXPECT_TRUE(ModalDialog::openOn(&window).empty());
  EXPECT_TRUE(state.caInfo().installed);
  EXPECT_FALSE(state.caInfo().notAfter.isEmpty());
  EXPECT_EQ(page->findChild<QPushButton*>("caInstall"), nullptr);
  EXPECT_EQ(page->findChild<QLabel*>("caStatus")->text(), "Certificate Installed");
  EXPECT_EQ(page->findChild<QLabel*>("caValidity")->text(), "CA Valid until：" + state.caInfo().notAfter);
  auto listing = runProcess({"certutil", "-d", nss->database(), "-L"});
  EXPECT_NE(listing.output.find("Lumiqo CA"), std::string::npos) << listing.output;
  ASSERT_TRUE(ui_test::waitUntil([&] { return onEngine([this] { return engine->engine().configuration().enableCA(); }); }));

  // enableCA is written once per change: an equal check leaves the file alone.
  ASSERT_TRUE(fs::exists(configFile()));
  fs::remove(configFile());
  state.checkCA();
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 3; }));
  onEngine([] {});
  EXPECT_FALSE(fs::exists(configFile()));
  delete page;
}

TEST_F(CertScreens, AnExpiredRootShowsFailureAndNoInstallButton) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  // A root that ended yesterday, made with the engine's own builder, in place of the authority.
  onEngine([this]() -> asio::awaitable<void> { co_await engine->engine().certificates().certificateFile(); });
  auto keyPem = files::readText(dir / "support" / "Lumiqo_key.pem");
  ASSERT_TRUE(keyPem);
  RsaPrivateKey key = CryptoUtils::rsaPrivateKeyFromPem(*keyPem);
  X509CertificateData issuer;
  issuer.subject = CertificateManager::rootSubject();
  issuer.signatureAlgorithm = std::string(kSha256WithRsaEncryption);
  CertificateOptions options;
  options.now = std::chrono::system_clock::now() - std::chrono::hours(24 * 5);
  options.basicConstraints = true;
  options.keyUsage = std::vector<KeyUsage>{KeyUsage::KEY_CERT_SIGN, KeyUsage::CRL_SIGN};
  std::string pem = X509Utils::generateSelfSignedCertificate(issuer, key.publicKey(), key, 1, {}, "777",
                                                             issuer.subject, options);
  files::writeAtomic(dir / "support" / "Lumiqo.crt", pem);
  TempDir home;
  auto nss = std::make_shared<platform::NssRootTrust>(home.path());
  platform::setRootTrust(nss);
  fs::create_directories(nss->folder());
  ASSERT_EQ(runProcess({"certutil", "-d", nss->database(), "-N", "--empty-password"}).exitCode, 0);
  ASSERT_EQ(runProcess({"certutil", "-d", nss->database(), "-A", "-t", "C,,", "-n", "old root", "-i",
                        (dir / "support" / "Lumiqo.crt").string()})
                .exitCode,
            0);
  int checked = 0;
  CaSettingOptions pageOptions;
  pageOptions.checkOnOpen = true;
  pageOptions.onChecked = [&] { ++checked; };
  CaSetting page(*engine, answering, pageOptions, &window);
  page.show();
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 1; }));
  EXPECT_TRUE(page.state().caInfo().installed);
  EXPECT_FALSE(page.state().caInfo().valid);
  ASSERT_NE(page.findChild<QLabel*>("caExpired"), nullptr);
  EXPECT_EQ(page.findChild<QLabel*>("caExpired")->text(), "failure");
  EXPECT_EQ(page.findChild<QPushButton*>("caInstall"), nullptr);
}

TEST_F(CertScreens, DownloadReplacesTheTargetAndToastsByTheCopy) {
  AnsweringDialogs* answers = &answering;
  CaSetting page(*engine, answering, CaSettingOptions{}, &window);
  // Cancelled: nothing happens.
  page.state().download();
  EXPECT_EQ(answers->asked, 1);
  ui_test::settle();
  EXPECT_TRUE(journalKinds("toast").empty());
  // An older file is replaced.
  fs::path target = dir / "LumiqonCA.crt";
  files::writeAtomic(target, "old");
  answers->answer = QString::fromStdString(target.string());
  page.state().download();
  ASSERT_TRUE(ui_test::waitUntil([&] { return toasted("success"); }));
  EXPECT_NE(ui_test::readFile(target).find("BEGIN CERTIFICATE"), std::string::npos);
  // A copy that fails says so.
  answers->answer = QString::fromStdString((dir / "no-such-folder" / "x.crt").string());
  page.state().download();
  ASSERT_TRUE(ui_test::waitUntil([&] { return toasted("fail"); }));
}

// ---- Start/Stop over a real ProxyServer ----

TEST_F(CertScreens, StartStopWithARealServer) {
  auto trust = std::make_shared<FakeTrust>();
  trust->installed = true;
  platform::setRootTrust(trust);
  const int port = freePort();
  onEngine([this, port] { engine->engine().configuration().port = port; });
  int started = 0, stopped = 0, checked = 0;
  StartStopOptions options;
  options.onStart = [&] { ++started; };
  options.onStop = [&] { ++stopped; };
  options.onCertificateChecked = [&] { ++checked; };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  StartStopControl control(state, &window);
  control.show();
  EXPECT_EQ(control.startStop()->text().trimmed(), "Start");
  EXPECT_EQ(control.startStop()->text(), QString(7, ' ') + "Start" + QString(7, ' '));

  control.startStop()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return started == 1; }));
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(toasted("Started successfully"));
  EXPECT_EQ(control.startStop()->toolTip(), "Stop");
  EXPECT_TRUE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  ASSERT_FALSE(journalKinds("server").empty());
  EXPECT_EQ(journalKinds("server").back(), "{\"kind\":\"server\",\"running\":true,\"port\":" + std::to_string(port) + "}");

  // The certificate was removed while the server runs: Stop stops all the same.
  trust->installed = false;
  control.startStop()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return stopped == 1; }));
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(state.certificateDialog(), nullptr);
  EXPECT_TRUE(toasted("Stopped successfully"));
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  EXPECT_EQ(control.startStop()->toolTip(), "Start");
  EXPECT_EQ(journalKinds("server").back(), "{\"kind\":\"server\",\"running\":false,\"port\":" + std::to_string(port) + "}");

  // Start asks for the certificate first; its Install button installs it, and the start goes on.
  control.startStop()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return state.certificateDialog() != nullptr; }));
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  QPushButton* install = nullptr;
  ASSERT_TRUE(ui_test::waitUntil([&] {
    return state.certificateDialog() &&
           (install = state.certificateDialog()->card()->findChild<QPushButton*>("caInstall")) != nullptr;
  }));
  install->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return started == 2; }));
  EXPECT_TRUE(trust->installed);
  EXPECT_TRUE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  EXPECT_EQ(control.startStop()->toolTip(), "Stop");
  EXPECT_EQ(journalKinds("server").back(), "{\"kind\":\"server\",\"running\":true,\"port\":" + std::to_string(port) + "}");
  if (state.certificateDialog()) state.certificateDialog()->finish(std::nullopt);

  control.startStop()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return stopped == 2; }));
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
}

// The Start/Stop label as drawn: for every theme colour in both themes, some pixel of the label
// reaches 4.5:1 against the button's fill (white on a light fill never does).
TEST_F(CertScreens, TheStartStopLabelReadsInEveryThemeColour) {
  AppConfiguration settings(dir / "UiConfig", dir.path());
  settings.initConfig();
  FluentApp app(std::make_shared<PlainScreen>(), settings);
  app.start();
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), StartStopOptions{});
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    settings.themeMode(mode);
    for (const NamedColor& entry : ThemeModel::colors()) {
      settings.setThemeColor(entry.key);
      ui_test::settle();
      SCOPED_TRACE(entry.key + (mode == ThemeMode::dark ? " dark" : " light"));
      StartStopControl control(state, &window);
      control.show();
      const QImage drawn = control.startStop()->grab().toImage();
      const QColor fill = drawn.pixelColor(3, drawn.height() / 2);
      EXPECT_EQ(fill.name(), app.currentTheme().colorScheme.primary.name());
      double best = 1.0;
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) best = std::max(best, contrastRatio(drawn.pixelColor(x, y), fill));
      }
      EXPECT_GE(best, kTextContrast);
    }
  }
  settings.finishWrites();
}

TEST_F(CertScreens, AStartTellsItsOwnerBeforeItsListeners) {
  auto trust = std::make_shared<FakeTrust>();
  trust->installed = true;
  platform::setRootTrust(trust);
  const int port = freePort();
  onEngine([this, port] { engine->engine().configuration().port = port; });
  bool running = false;
  StartStopOptions options;
  options.onStart = [&] { running = true; };
  options.onStop = [&] { running = false; };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  std::vector<bool> seen;  // the owner's flag as each listener of `changed` reads it
  QObject::connect(&state, &StartStopState::changed, [&] { seen.push_back(running); });
  state.start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return running; }));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back()) << "a listener right after the start reads it running";
  state.onButtonPressed();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !running; }));
  EXPECT_FALSE(seen.back());
}

TEST_F(CertScreens, NoCertificateOpensTheDialogAndStartsNothing) {
  auto trust = std::make_shared<FakeTrust>();
  platform::setRootTrust(trust);
  onEngine([this] { engine->engine().configuration().setEnableCA(true); });
  int started = 0;
  StartStopOptions options;
  options.onStart = [&] { ++started; };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  StartStopControl control(state, &window);
  bool handled = false;
  state.onButtonPressed([&] { handled = true; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return handled; }));
  ASSERT_NE(state.certificateDialog(), nullptr);
  // The dialog's page does not check again on opening; the press stored the result.
  EXPECT_EQ(trust->checks, 1);
  ui_test::settle();
  EXPECT_EQ(trust->checks, 1);
  EXPECT_TRUE(ui_test::waitUntil([&] { return !onEngine([this] { return engine->engine().configuration().enableCA(); }); }));
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  EXPECT_TRUE(journalKinds("server").empty());
}

TEST_F(CertScreens, AHeldPortGivesTheFailureToastInBothLanguages) {
  asio::io_context io;
  asio::ip::tcp::acceptor held(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
  const int port = held.local_endpoint().port();
  onEngine([this, port] { engine->engine().configuration().port = port; });
  struct Case {
    const char* language;
    std::string text;
  } cases[] = {
      {"en", "Startup failed, please check the port number " + std::to_string(port) + " is occupied。"},
      {"zh", "启动失败，请检查端口号" + std::to_string(port) + "是否被占用"},
  };
  for (const auto& c : cases) {
    l10n::setActiveLanguage(c.language);
    int started = 0;
    StartStopOptions options;
    options.onStart = [&] { ++started; };
    StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
    state.start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return toasted(c.text); })) << c.language;
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(state.started());
  }
}

TEST_F(CertScreens, DetachStopsTheServerAfterOnStop) {
  auto trust = std::make_shared<FakeTrust>();
  trust->installed = true;
  platform::setRootTrust(trust);
  const int port = freePort();
  onEngine([this, port] { engine->engine().configuration().port = port; });
  std::vector<std::string> order;
  StartStopOptions options;
  options.startup = true;
  options.onStart = [&] { order.push_back("start"); };
  options.onStop = [&] {
    order.push_back(onEngine([this] { return engine->engine().mainServer()->running(); }) ? "stop while running"
                                                                                          : "stop when stopped");
  };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  ASSERT_TRUE(ui_test::waitUntil([&] { return order.size() == 1; }));  // started at creation
  Q_EMIT shell.seams.lifecycle().detached();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !onEngine([this] { return engine->engine().mainServer()->running(); }); }));
  EXPECT_EQ(order, (std::vector<std::string>{"start", "stop while running"}));
}

TEST_F(CertScreens, TheExitRunsOnceAndStopsTheServersFirst) {
  auto trust = std::make_shared<FakeTrust>();
  trust->installed = true;
  platform::setRootTrust(trust);
  const int port = freePort();
  onEngine([this, port] { engine->engine().configuration().port = port; });
  StartStopOptions options;
  options.startup = true;
  int started = 0;
  options.onStart = [&] { ++started; };
  auto state = std::make_unique<StartStopState>(*engine, exit, answering, shell.seams.lifecycle(), options);
  ASSERT_TRUE(ui_test::waitUntil([&] { return started == 1; }));

  std::vector<int> quits;
  std::vector<std::string> steps;
  exit.setEngine(engine.get());
  exit.setWindow(&window);
  exit.setQuit([&](int code) { quits.push_back(code); });
  EngineHandle* handle = engine.get();
  handle->beforeStop([&] { steps.push_back(std::string("engine stops, window ") + (window.isVisible() ? "shown" : "hidden")); });
  int firstDone = 0, secondDone = 0;
  exit.requestExit([&] { ++firstDone; });
  exit.requestExit([&] { ++secondDone; });  // a second control, the tray, the system: it only waits
  ASSERT_TRUE(ui_test::waitUntil([&] { return !quits.empty(); }));
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_EQ(firstDone, 1);
  EXPECT_EQ(secondDone, 1);
  EXPECT_EQ(steps, std::vector<std::string>{"engine stops, window hidden"});
  EXPECT_EQ(engine->state(), EngineHandle::State::stopped);
  // The port is free again.
  asio::io_context io;
  asio::ip::tcp::acceptor again(io);
  std::error_code ec;
  again.open(asio::ip::tcp::v4());
  again.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  EXPECT_FALSE(ec) << ec.message();
  exit.requestExit();
  ui_test::settle();
  EXPECT_EQ(quits.size(), 1u);
  state.reset();
}

TEST_F(CertScreens, CloseHidesWithATrayAndMinimisesWithout) {
  QWidget top;
  top.resize(300, 200);
  top.show();
  CloseVeto* veto = CloseVeto::install(&top, exit);
  EXPECT_EQ(CloseVeto::install(&top, exit), veto) << "once per window";
  exit.setTrayAvailable([] { return true; });
  top.close();
  EXPECT_FALSE(top.isVisible());
  EXPECT_EQ(veto->vetoed(), 1);
  top.show();
  exit.setTrayAvailable([] { return false; });
  top.close();
  EXPECT_TRUE(top.isVisible());
  EXPECT_TRUE(top.windowState() & Qt::WindowMinimized);
}

// ---- port dialog ----

TEST(PortDialog, RulesAsATable) {
  l10n::setActiveLanguage("zh");  // the texts below are the Chinese ones
  struct Case {
    int configured;
    int selected;  // index of the button that is on, -1 for none
  } opens[] = {{9999, 7}, {9099, -1}, {8899, 4}};
  for (const auto& c : opens) {
    PreferenceProxyPortState state(c.configured);
    EXPECT_EQ(state.portText, QString::number(c.configured));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(state.selections[i], i == c.selected) << c.configured << " " << i;
  }
  struct Entry {
    const char* text;
    const char* error;
    PreferenceProxyPortState::DoneResult done;
  } entries[] = {
      // The entry's check and Done take one range, both ends included.
      {"70000", "端口号必须在 1024 到 65535 之间", PreferenceProxyPortState::DoneResult::refused},
      {"65536", "端口号必须在 1024 到 65535 之间", PreferenceProxyPortState::DoneResult::refused},
      {"1024", "", PreferenceProxyPortState::DoneResult::closed},
      {"65535", "", PreferenceProxyPortState::DoneResult::closed},
      {"1023", "端口号必须在 1024 到 65535 之间", PreferenceProxyPortState::DoneResult::refused},
      {"", "请输入有效的端口号", PreferenceProxyPortState::DoneResult::nothing},
      {"1025", "", PreferenceProxyPortState::DoneResult::closed},
      {"65534", "", PreferenceProxyPortState::DoneResult::closed},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(PreferenceProxyPortState::validatePort(e.text), e.error) << e.text;
    PreferenceProxyPortState state(9099);
    state.portText = e.text;
    auto done = state.done(9099);
    EXPECT_EQ(done.result, e.done) << e.text;
    EXPECT_EQ(done.write.has_value(), e.done == PreferenceProxyPortState::DoneResult::closed) << e.text;
  }
  PreferenceProxyPortState unchanged(9099);
  auto done = unchanged.done(9099);
  EXPECT_EQ(done.result, PreferenceProxyPortState::DoneResult::closed);
  EXPECT_FALSE(done.write);
  PreferenceProxyPortState picked(9099);
  picked.select(2);
  EXPECT_EQ(picked.portText, "6699");
  EXPECT_EQ(picked.selections, (std::vector<bool>{false, false, true, false, false, false, false, false}));

  for (int i = 0; i < 10000; ++i) {
    int port = lumiqo::ui::shell::utils::randomPort();
    ASSERT_GE(port, 1024);
    ASSERT_LE(port, 65535);
  }
  l10n::setActiveLanguage("en");
}

TEST_F(CertScreens, PortDialogStoresOnlyAChangedPort) {
  l10n::setActiveLanguage("zh");  // the texts below are the Chinese ones
  onEngine([this] {
    engine->engine().configuration().port = 9999;
    engine->engine().configuration().flushConfig();
  });
  ModalDialog* dialog = nullptr;
  PreferenceProxyPort::show(&window, *engine, [&](ModalDialog* d) { dialog = d; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialog != nullptr; }));
  EXPECT_FALSE(dialog->barrierDismissible());
  auto* page = dialog->card()->findChild<PreferenceProxyPort*>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->entry()->edit()->text(), "9999");
  EXPECT_TRUE(page->buttons()[7]->selected());

  // Typed 70000: the range text; Done refuses with it (not a placeholder) and stays open.
  page->entry()->edit()->clear();
  QTest::keyClicks(page->entry()->edit(), "70000");
  EXPECT_EQ(page->entry()->errorText(), "端口号必须在 1024 到 65535 之间");
  page->doneButton()->click();
  EXPECT_TRUE(toasted("端口号必须在 1024 到 65535 之间"));
  EXPECT_FALSE(dialog->finished());
  // Letters are not entered.
  page->entry()->edit()->clear();
  QTest::keyClicks(page->entry()->edit(), "8a8b");
  EXPECT_EQ(page->entry()->edit()->text(), "88");

  // Unchanged: closes without rewriting the file.
  fs::remove(configFile());
  page->buttons()[7]->click();
  page->doneButton()->click();
  EXPECT_TRUE(dialog->finished());
  onEngine([] {});
  EXPECT_FALSE(fs::exists(configFile()));

  dialog = nullptr;
  PreferenceProxyPort::show(&window, *engine, [&](ModalDialog* d) { dialog = d; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialog != nullptr; }));
  page = dialog->card()->findChild<PreferenceProxyPort*>();
  page->buttons()[0]->click();
  EXPECT_EQ(page->entry()->edit()->text(), "6677");
  page->doneButton()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(configFile()); }));
  EXPECT_EQ(Json::parse(ui_test::readFile(configFile())).at("port"), 6677);
}

TEST_F(CertScreens, PortDialogTakesBothEndsOfTheRangeItNames) {
  for (const char* typed : {"1024", "65535"}) {
    ModalDialog* dialog = nullptr;
    PreferenceProxyPort::show(&window, *engine, [&](ModalDialog* d) { dialog = d; });
    ASSERT_TRUE(ui_test::waitUntil([&] { return dialog != nullptr; }));
    auto* page = dialog->card()->findChild<PreferenceProxyPort*>();
    page->entry()->edit()->clear();
    QTest::keyClicks(page->entry()->edit(), typed);
    EXPECT_EQ(page->entry()->errorText(), "") << typed;
    page->doneButton()->click();
    EXPECT_TRUE(dialog->finished()) << typed << ": Done takes what the entry takes";
    EXPECT_FALSE(toasted("端口号必须在 1024 到 65535 之间")) << typed;
    ASSERT_TRUE(ui_test::waitUntil([&] { return onEngine([this] { return engine->engine().configuration().port; }) ==
                                                std::atoi(typed); }));
  }
}

TEST_F(CertScreens, APortChangeMovesTheRunningServerAndTheBarShowsThePortInUse) {
  const int before = freePort();
  onEngine([this, before] { engine->engine().configuration().port = before; });
  ManualScheduler clock;
  ContentTypeState state(*engine, exit, answering, shell.seams, {}, clock);
  SearchBarApp bar(state, {}, &window);
  bar.resize(1100, 80);
  bar.show();
  state.launch().start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return state.running() && state.listeningPort == before; }));
  EXPECT_TRUE(state.address().endsWith(QString::number(before)));

  const int after = freePort();
  ModalDialog* dialog = nullptr;
  bar.pressPort([&](ModalDialog* d) { dialog = d; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialog != nullptr; }));
  auto* page = dialog->card()->findChild<PreferenceProxyPort*>();
  page->entry()->edit()->clear();
  QTest::keyClicks(page->entry()->edit(), QString::number(after));
  page->doneButton()->click();
  const std::string moved = "{\"kind\":\"server\",\"running\":true,\"port\":" + std::to_string(after) + "}";
  ASSERT_TRUE(ui_test::waitUntil([&] { return !journalKinds("server").empty() && journalKinds("server").back() == moved; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return state.listeningPort == after; }));
  EXPECT_TRUE(state.running());
  EXPECT_TRUE(state.address().endsWith(QString::number(after))) << state.address().toStdString();
  EXPECT_EQ(onEngine([this] { return engine->engine().mainServer()->server->port(); }), after);
  // The old port is free again.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  asio::error_code ec;
  probe.open(asio::ip::tcp::v4(), ec);
  probe.bind({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(before)}, ec);
  EXPECT_FALSE(ec) << ec.message();
  state.launch().stop();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !state.running(); }));
  EXPECT_TRUE(state.address().endsWith(QString::number(after)));
}

// ---- Preferences ----

TEST_F(CertScreens, PreferencesPagesLanguageSwatchesStartupAndFolder) {
  AppConfiguration settings(dir / "UiConfig", dir.path());
  settings.initConfig();
  settings.language(std::string("zh"));
  settings.finishWrites();
  l10n::setActiveLanguage("zh");
  auto trust = std::make_shared<FakeTrust>();
  platform::setRootTrust(trust);
  // As the root application does: the language follows the settings before the screens rebuild.
  QObject::connect(&settings, &AppConfiguration::configChanged, [&](bool) {
    l10n::setActiveLanguage(l10n::resolveLanguage(settings.language(), l10n::systemLocales()));
  });
  Preference* preference = nullptr;
  Preference::show(&window, *engine, settings, shell.downloads, answering, shell.seams, [&](Preference* p) { preference = p; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return preference != nullptr; }));
  auto* pages = preference->findChild<QStackedWidget*>("preferencePages");
  ASSERT_EQ(pages->count(), 5);
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(preference->findChild<QToolButton*>("navigation2")->text(), "证书");
  // The certificate page checks as the dialog opens.
  ASSERT_TRUE(ui_test::waitUntil([&] { return trust->checks == 1; }));
  preference->selectPage(2);
  EXPECT_EQ(preference->findChild<QStackedWidget*>("preferencePages")->currentIndex(), 2);
  EXPECT_EQ(preference->pageSelection(), (std::array<bool, 5>{false, false, true, false, false}));
  preference->selectPage(2);
  EXPECT_EQ(preference->selectedPage(), 2);

  // "English" re-texts the open dialog, its title included, on the page it was on.
  auto* language = preference->findChild<QComboBox*>("languageChoice");
  ASSERT_NE(language, nullptr);
  Q_EMIT language->activated(2);
  ui_test::settle();
  EXPECT_EQ(settings.language(), std::optional<std::string>("en"));
  EXPECT_EQ(preference->findChild<QToolButton*>("navigation2")->text(), "CA");
  EXPECT_EQ(preference->dialog()->card()->findChild<QLabel*>("dialogTitle")->text(), "Preferences");
  EXPECT_EQ(preference->findChild<QStackedWidget*>("preferencePages")->currentIndex(), 2);
  EXPECT_EQ(trust->checks, 1) << "the page's state outlives the re-text";
  settings.finishWrites();

  // The current colour's swatch writes nothing.
  int writes = 0;
  QObject::connect(&settings, &AppConfiguration::flushFinished, [&](bool) { ++writes; });
  auto* current = preference->findChild<QWidget*>("swatchBlue");
  ASSERT_NE(current, nullptr);
  QTest::mouseClick(current, Qt::LeftButton);
  settings.finishWrites();
  ui_test::settle();
  EXPECT_EQ(writes, 0);

  // The start-up switch twice: two writes, the flag as it was.
  auto* toggle = preference->findChild<SwitchWidget*>("startupSwitch");
  ASSERT_NE(toggle, nullptr);
  std::vector<bool> seen;
  for (int i = 0; i < 2; ++i) {
    fs::remove(configFile());
    toggle->button()->click();
    ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(configFile()); })) << i;
    seen.push_back(Json::parse(ui_test::readFile(configFile())).at("startup").get<bool>());
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  // A cancelled folder dialog keeps the folder; a picked one is stored; the folder opens as a path.
  AnsweringDialogs* answers = &answering;
  const std::string before = settings.imageFileSavingPath();
  preference->findChild<QToolButton*>("selectDirectory")->click();
  EXPECT_EQ(answers->asked, 1);
  EXPECT_EQ(settings.imageFileSavingPath(), before);
  answers->answer = QString::fromStdString((dir / "a folder#1").string());
  preference->findChild<QToolButton*>("selectDirectory")->click();
  EXPECT_EQ(settings.imageFileSavingPath(), (dir / "a folder#1").string());
  std::vector<std::string> opened;
  shell.seams.setFileOpener(std::make_unique<RecordingOpener>(opened));
  preference->openSaveFolder();
  EXPECT_EQ(opened, std::vector<std::string>{(dir / "a folder#1").string()});
  settings.finishWrites();
}

TEST_F(CertScreens, PreferencesDropDownsApplyAndSaveWithTheDialogStillOpen) {
  AppConfiguration settings(dir / "UiConfig", dir.path());
  settings.initConfig();
  platform::setRootTrust(std::make_shared<FakeTrust>());
  FluentApp app(std::make_shared<PlainScreen>(), settings);
  app.start();
  app.root()->resize(900, 700);
  app.root()->show();
  Preference* preference = nullptr;
  Preference::show(app.root(), *engine, settings, shell.downloads, answering, shell.seams, [&](Preference* p) { preference = p; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return preference != nullptr; }));
  QPointer<ModalDialog> dialog = preference->dialog();

  // Each choice is made with the keyboard on the drop-down itself, as a user makes it; the
  // drop-down lives on until its signals have returned, and the change comes after them.
  struct Step {
    const char* choice;
    Qt::Key key;
    const char* savedKey;
    const char* savedValue;
    const char* caButton;  // the CA page's navigation button afterwards
    Brightness brightness;
  };
  const Step steps[] = {
      {"languageChoice", Qt::Key_Down, "language", "zh", "证书", Brightness::dark},
      {"languageChoice", Qt::Key_Down, "language", "en", "CA", Brightness::dark},
      {"themeModeChoice", Qt::Key_Up, "mode", "light", "CA", Brightness::light},
      {"themeModeChoice", Qt::Key_Down, "mode", "dark", "CA", Brightness::dark},
  };
  auto savedValue = [&](const char* key) {
    Json saved = Json::parse(ui_test::readFile(dir / "UiConfig"), nullptr, false);
    return saved.is_object() && saved.contains(key) && saved.at(key).is_string() ? saved.at(key).get<std::string>()
                                                                                 : std::string();
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.choice) + " -> " + step.savedValue);
    QPointer<QComboBox> choice = preference->findChild<QComboBox*>(step.choice);
    ASSERT_NE(choice, nullptr);
    choice->setFocus();
    QTest::keyClick(choice.data(), step.key);
    EXPECT_FALSE(choice.isNull()) << "the drop-down is not deleted inside its own signal";
    ASSERT_TRUE(ui_test::waitUntil([&] {
      settings.finishWrites();
      return savedValue(step.savedKey) == step.savedValue;
    }));
    EXPECT_EQ(app.currentTheme().brightness, step.brightness);
    EXPECT_EQ(l10n::active().localeName, std::string(step.caButton) == "CA" ? "en" : "zh");
    ASSERT_FALSE(dialog.isNull()) << "the dialog stays open";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(preference->findChild<QToolButton*>("navigation2")->text(), step.caButton);
    EXPECT_EQ(preference->findChild<QStackedWidget*>("preferencePages")->currentIndex(), 0);
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("UiConfig.tmp"), std::string::npos) << entry.path();
  }

  // A swatch's tap re-colours the open dialog the same way.
  QPointer<QWidget> pink = preference->findChild<QWidget*>("swatchPink");
  ASSERT_NE(pink, nullptr);
  QTest::mouseClick(pink.data(), Qt::LeftButton);
  EXPECT_FALSE(pink.isNull());
  ASSERT_TRUE(ui_test::waitUntil([&] { return settings.theme().themeColor == "Pink"; }));
  EXPECT_EQ(preference->findChild<QLabel*>("currentThemeColor")->text(), "Pink ");
  dialog->finish(std::nullopt);
  settings.finishWrites();
  ui_test::settle();
}

// ---- About ----

TEST_F(CertScreens, AboutTextsPictureAndContact) {
  l10n::setActiveLanguage("en");
  asio::io_context io;
  std::string png;
  {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    image.save(&buffer, "PNG");
    png = bytes.toStdString();
  }
  LoopbackOrigin origin(io, [&](const OriginRequest&) {
    OriginResponse r;
    r.headers = {{"Content-Type", "image/png"}};
    r.body = png;
    return r;
  });
  std::thread server([&] { io.run_for(std::chrono::seconds(20)); });
  Endpoints endpoints;
  endpoints.picture = origin.url("/picture.png");
  endpoints.author = "https://author.example/page";
  shell.seams.setEndpoints(endpoints);
  std::vector<std::string> launched;
  shell.seams.setUrlLauncher(std::make_unique<RecordingLauncher>(launched));

  auto dialog = About::showAboutDialog(&window, shell.seams);
  auto* about = dialog->card()->findChild<About*>();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->findChild<QLabel*>("aboutName")->text(), "Lumiqo");
  EXPECT_TRUE(about->findChild<QLabel*>("aboutDisclaimer")->text().startsWith("This software is suitable"));
  EXPECT_EQ(about->findChild<QPushButton*>("aboutClearCache")->text(), "Clear Cache");
  EXPECT_EQ(about->findChild<QPushButton*>("aboutContact")->text(), "Contact Author");
  ASSERT_NE(about->findChild<QPushButton*>("aboutClose"), nullptr);
  EXPECT_EQ(about->findChild<QPushButton*>("aboutClose")->text(), "Close");
  EXPECT_TRUE(about->versionText().startsWith("V"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return about->pictureLoaded().has_value(); }));
  EXPECT_TRUE(*about->pictureLoaded());
  ASSERT_EQ(origin.received().size(), 1u);
  EXPECT_EQ(origin.received()[0].target, "/picture.png");

  // Contact Author: the dialog closes first, then the page opens.
  QObject::connect(dialog, &ModalDialog::closed, [&](std::optional<bool>) { launched.push_back("closed"); });
  about->findChild<QPushButton*>("aboutContact")->click();
  EXPECT_EQ(launched, (std::vector<std::string>{"closed", "https://author.example/page"}));

  // Embedded: no Close; a picture that cannot be had shows the broken-image mark.
  endpoints.picture = "";
  shell.seams.setEndpoints(endpoints);
  About embedded(true, shell.seams, [] {});
  EXPECT_EQ(embedded.findChild<QPushButton*>("aboutClose"), nullptr);
  EXPECT_EQ(embedded.pictureLoaded(), std::optional<bool>(false));
  io.stop();
  server.join();
}

// Clear Cache in a running main window: the window hub's socket and token, and a file the process
// has open, stay; everything else goes, and a tool window still joins the hub and reaches window 0.
TEST_F(CertScreens, ClearCacheKeepsTheRunningHubAndTheFilesHeldOpen) {
  l10n::setActiveLanguage("en");
  TempDir home;
  Folders folders;
  folders.settings = home / ".Lumiqo";
  folders.applicationSupport = home / "data" / "Lumiqo" / "Lumiqo";
  folders.temp = home / "tmp";
  folders.cache = home / "cache";
  for (const auto& f : {folders.settings, folders.applicationSupport / "scripts", folders.temp}) fs::create_directories(f);
  shell.seams.setFolders(folders);
  files::writeAtomic(folders.settings / "localServerConfig", "{}");
  files::writeAtomic(folders.settings / "request_rewrite.json", "[]");
  files::writeAtomic(folders.applicationSupport / "Lumiqo.crt", "x");
  files::writeAtomic(folders.applicationSupport / "scripts" / "a.js", "1");
  fs::create_directories(folders.applicationSupport / "logs");
  QFile held(QString::fromStdString((folders.applicationSupport / "logs" / "held.log").string()));
  ASSERT_TRUE(held.open(QIODevice::WriteOnly));

  WindowHub hub(folders);
  ASSERT_TRUE(hub.listen());
  ui_test::RecordingHandler windowZero;
  hub.localBus().setMethodHandler(windowZero.handler());

  auto dialog = About::showAboutDialog(&window, shell.seams);
  auto* about = dialog->card()->findChild<About*>();
  ASSERT_NE(about, nullptr);
  about->findChild<QPushButton*>("aboutClearCache")->click();
  ASSERT_TRUE(ui_test::waitUntil([&] {
    return !fs::exists(folders.settings / "localServerConfig") && !fs::exists(folders.applicationSupport / "scripts");
  }));
  EXPECT_FALSE(fs::exists(folders.settings / "request_rewrite.json"));
  EXPECT_FALSE(fs::exists(folders.applicationSupport / "Lumiqo.crt"));
  EXPECT_TRUE(fs::exists(hub.serverName().toStdString())) << "the hub's socket";
  // The token file still opens with the running hub's token (the hub's name follows it).
  const std::string tokenFile = ui_test::readFile(window_session::tokenFile(folders.settings));
  EXPECT_EQ(tokenFile.substr(0, tokenFile.find('\n')), hub.token());
  EXPECT_TRUE(fs::exists(folders.applicationSupport / "logs" / "held.log")) << "a file the process has open";

  // A tool window started by hand finds the token and reaches window 0.
  WindowHubClient tool;
  WindowHubClient::Hello hello;
  hello.requestedId = 3;
  auto joined = tool.join(hub.serverName(), window_session::takeToken(folders.settings), hello);
  EXPECT_EQ(joined.state, WindowHubClient::Joined::joined);
  EXPECT_TRUE(ui_test::call(tool, 0, "getProxyInfo").ok);
  held.close();
  dialog->finish(std::nullopt);
}

TEST(ClearCache, DeletesTheApplicationsFoldersAndRefusesOthers) {
  TempDir home;
  Folders folders;
  folders.settings = home / ".Lumiqo";
  folders.applicationSupport = home / "data" / "Lumiqo" / "Lumiqo";
  folders.temp = home / "tmp";
  folders.cache = home / "cache";
  for (const auto& f : {folders.settings, folders.applicationSupport, folders.temp}) fs::create_directories(f);
  files::writeAtomic(folders.settings / "localServerConfig", "{}");
  files::writeAtomic(folders.applicationSupport / "Lumiqo.crt", "x");
  auto privateFolder = folders.privateTemp();
  ASSERT_TRUE(privateFolder);
  files::writeAtomic(*privateFolder / "ffmpeg.zip", "zip");
  files::writeAtomic(folders.temp / "other.txt", "stays");
  auto result = ClearCache::run(folders);
  EXPECT_FALSE(result.refused);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.deleted.size(), 3u);
  EXPECT_FALSE(fs::exists(folders.settings));
  EXPECT_FALSE(fs::exists(folders.applicationSupport));
  EXPECT_FALSE(fs::exists(*privateFolder / "ffmpeg.zip"));
  EXPECT_TRUE(fs::exists(folders.temp / "other.txt"));

  // A settings folder that resolves to the home folder (a link named ".Lumiqo"), a relative one,
  // one of another name, the root: refused, and nothing after it runs.
  struct Case {
    const char* name;
    fs::path settings;
  } cases[] = {
      {"link to home", home / "links" / ".Lumiqo"},
      {"relative", ".Lumiqo"},
      {"other name", home / "Documents"},
      {"root", "/"},
  };
  fs::create_directories(home / "links");
  const char* realHome = std::getenv("HOME");
  ASSERT_NE(realHome, nullptr);
  fs::create_directory_symlink(realHome, home / "links" / ".Lumiqo");
  fs::create_directories(home / "Documents");
  for (const auto& c : cases) {
    Folders bad = folders;
    bad.settings = c.settings;
    fs::create_directories(folders.applicationSupport);
    auto refused = ClearCache::run(bad);
    ASSERT_TRUE(refused.refused) << c.name;
    EXPECT_TRUE(refused.deleted.empty()) << c.name;
    EXPECT_TRUE(fs::exists(folders.applicationSupport)) << c.name << ": nothing after the refusal runs";
  }
  EXPECT_TRUE(fs::exists(realHome));
  EXPECT_TRUE(fs::exists(home / "Documents"));
}
