// The hand-over from the main server to the page's own server on the same port, through the
// page's widgets: the button, leaving, the records button, the exit and the player's recording.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPromise>
#include <QPushButton>
#include <QToolButton>
#include <QSplitter>
#include <QSslCertificate>
#include <QLineEdit>
#include <QPushButton>

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/services/system_proxy.h"
#include "platform/embedded_browser.h"
#include "platform/root_trust.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_ports.h"
#include "ui/player_test_support.h"
#include "ui/shell_support.h"
#include "ui/media/ffmpeg_runner.h"
#include "ui/widgets/dialogs.h"
#include "ui/shell/player/video_player_view.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/webcap/clipboard_offer.h"
#include "ui/shell/webcap/web_capture_page.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/shell/start_stop_control.h"
#include "ui/shell/webcap/web_capture_model.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"
#include "ui/ui_support.h"
#include "ui/shell/webcap/webcap_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;
using ui_test::exchange;
using ui_test::journalLines;

namespace {

class FakeTrust final : public platform::RootTrust {
 public:
  bool installed = true;
  asio::awaitable<platform::TrustLookup> check(platform::RootCertificate) override {
    co_return platform::TrustLookup{installed, ""};
  }
  asio::awaitable<platform::TrustInstall> install(platform::RootCertificate) override {
    co_return platform::TrustInstall{0, ""};
  }
};

class CountingSystemProxy final : public SystemProxy {
 public:
  std::atomic<int> switchedOff{0};
  asio::awaitable<void> applyProxy(std::string, int, bool) override { co_return; }
  asio::awaitable<void> switchOff() override {
    ++switchedOff;
    co_return;
  }
  asio::awaitable<void> writePassDomains(std::string) override { co_return; }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return std::nullopt; }
};

class PageServer : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemProxy::setInstance(proxy);
    platform::setRootTrust(trust);
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support", 1});
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
    port = reserved.port();
    engine->engine()
        .post([this] {
          engine->engine().configuration().port = port;
          engine->engine().configuration().enableSystemProxy = true;
        })
        .get();
    journal::redirectForTests((dir / "journal").string());
    window.resize(1000, 700);
    window.show();
  }
  void TearDown() override {
    for (auto* page : window.findChildren<WebCapturePage*>()) delete page;
    for (auto* d : ModalDialog::openOn(&window)) d->finish(std::nullopt);
    ui_test::settle();
    journal::redirectForTests("");
    engine.reset();
    platform::setRootTrust(nullptr);
    SystemProxy::setInstance(nullptr);
  }
  template <typename F>
  auto onEngine(F job) {
    return engine->engine().post(std::move(job)).get();
  }
  // What "getProxyInfo" answers from: the running current server's port, 0 for none.
  int currentPort() {
    return onEngine([this]() -> int {
      ProxyServer* current = engine->engine().currentServer();
      return current && current->running() ? current->server->port() : 0;
    });
  }
  bool mainRunning() {
    return onEngine([this] { return engine->engine().mainServer()->running(); });
  }
  std::function<WebCapturePage*(QWidget*)> page(const QString& url) {
    return [this, url](QWidget* parent) {
      WebCapturePageOptions options;
      options.dataFolder = QString::fromStdString((dir / "cache").string());
      options.url = url;
      options.port = port;
      options.withBrowser = false;
      return new WebCapturePage(*engine, shell.context(), std::move(options), parent);
    };
  }
  int journalCount(const std::string& kind, const std::string& part) {
    int n = 0;
    for (const auto& line : journalLines(dir / "journal", kind)) n += line.find(part) != std::string::npos;
    return n;
  }

  TempDir dir;
  std::shared_ptr<CountingSystemProxy> proxy = std::make_shared<CountingSystemProxy>();
  std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();
  ui_test::ShellObjects shell;
  ShutdownCoordinator& exit = shell.exit;  // the exit routine of this case's servers
  std::unique_ptr<EngineHandle> engine;
  // The page's browser is told its port before the page's server binds it.
  lumiqo::test::ReservedPort reserved;
  int port = 0;
  QWidget window;
};

}  // namespace

TEST_F(PageServer, TheButtonStopsTheMainServerThenThePageTakesThePort) {
  StartStopState mainLaunch(*engine, exit, shell.dialogs, shell.seams.lifecycle(), StartStopOptions{});
  mainLaunch.start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return mainLaunch.started(); }));
  ASSERT_EQ(currentPort(), port);

  std::optional<HandOverResult> result;
  const int offBefore = proxy->switchedOff;
  handOverToPage(*engine, &mainLaunch, HandOver::press, &window, [&](HandOverResult r) { result = r; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->mainStopped);
  EXPECT_EQ(result->port, port);
  EXPECT_FALSE(mainLaunch.started());
  EXPECT_FALSE(mainRunning());
  // The stop switched the system proxy off, and the hand-over once more, both awaited.
  EXPECT_GE(proxy->switchedOff - offBefore, 2);

  EXPECT_TRUE(result->mainWasRunning);
  openWebCapture(&window, page("https://a.example.com/"), restoreMainServer(*result));
  WebCapturePage* first = currentWebCapture(&window);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(ui_test::waitUntil([&] { return first->state().launch().started(); }));
  EXPECT_EQ(currentPort(), port);
  EXPECT_EQ(journalCount("toast", "occupied"), 0);
  EXPECT_EQ(first->addressField()->text(), "https://a.example.com/");
  EXPECT_EQ(journalCount("page", "\"open\":true"), 1);

  // A second pick while the page is open replaces it: the first page's server stops before the
  // second binds the same port.
  openWebCapture(&window, page("https://b.example.com/"));
  ASSERT_TRUE(ui_test::waitUntil([&] {
    WebCapturePage* now = currentWebCapture(&window);
    return now && now != first && now->state().launch().started();
  }));
  WebCapturePage* second = currentWebCapture(&window);
  EXPECT_EQ(second->addressField()->text(), "https://b.example.com/");
  EXPECT_EQ(journalCount("page", "\"open\":false"), 1);
  EXPECT_EQ(journalCount("toast", "occupied"), 0);
  EXPECT_EQ(currentPort(), port);
  ASSERT_TRUE(ui_test::waitUntil([&] { return window.findChildren<WebCapturePage*>().size() == 1; }));

  // Leaving the page (its back button) stops its server, then the main server runs again as it
  // did before the page, on the same port.
  second->leaveButton()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return mainLaunch.started(); }));
  EXPECT_TRUE(mainRunning());
  EXPECT_EQ(currentPort(), port);
  EXPECT_EQ(journalCount("page", "\"open\":false"), 2);
  EXPECT_EQ(journalCount("toast", "occupied"), 0);
}

TEST_F(PageServer, LeavingRestoresAMainServerThatWasStoppedAsStopped) {
  StartStopState mainLaunch(*engine, exit, shell.dialogs, shell.seams.lifecycle(), StartStopOptions{});
  std::optional<HandOverResult> result;
  handOverToPage(*engine, &mainLaunch, HandOver::press, &window, [&](HandOverResult r) { result = r; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->mainStopped);
  EXPECT_FALSE(result->mainWasRunning);
  openWebCapture(&window, page("https://d.example.com/"), restoreMainServer(*result));
  WebCapturePage* view = currentWebCapture(&window);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().launch().started(); }));
  bool left = false;
  view->leave([&] { left = true; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return left; }));
  ui_test::settle();
  EXPECT_FALSE(mainLaunch.started());
  EXPECT_FALSE(mainRunning());
  EXPECT_EQ(currentPort(), 0);
}

TEST_F(PageServer, WithoutTheCertificateTheButtonStillStopsTheMainServer) {
  StartStopState mainLaunch(*engine, exit, shell.dialogs, shell.seams.lifecycle(), StartStopOptions{});
  mainLaunch.start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return mainLaunch.started(); }));
  trust->installed = false;
  std::optional<HandOverResult> result;
  handOverToPage(*engine, &mainLaunch, HandOver::press, &window, [&](HandOverResult r) { result = r; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->mainStopped);
  EXPECT_TRUE(result->mainWasRunning);
  EXPECT_EQ(mainLaunch.certificateDialog(), nullptr);
  EXPECT_FALSE(mainRunning());
  EXPECT_EQ(currentPort(), 0);
}

TEST_F(PageServer, ClearEmptiesThePageAndTheRecordsButtonTogglesThePlayer) {
  openWebCapture(&window, page("https://c.example.com/"));
  WebCapturePage* view = currentWebCapture(&window);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().launch().started(); }));
  auto& model = view->state().model();
  model.pageRequests.add(exchange("https://cdn.example.com/p.mp4", "video/mp4", "x"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->cells().size() == 1; }));
  EXPECT_EQ(view->recordsButton()->text(), " Records 1");
  EXPECT_EQ(view->playerBox()->height(), 0);
  view->recordsButton()->click();
  EXPECT_GT(view->playerBox()->height(), 0);
  view->recordsButton()->click();
  EXPECT_EQ(view->playerBox()->height(), 0);
  view->launchControl()->clear()->click();
  ui_test::settle();
  EXPECT_TRUE(view->cells().isEmpty());
  EXPECT_TRUE(model.pageRequests.isEmpty());
  EXPECT_EQ(view->recordsButton()->text(), " Records 0");
}

TEST_F(PageServer, ThePageBindsThePortItsBrowserWasToldOfEvenAfterAPortChange) {
  // The browser's proxy switch named `port` at the first page; the configuration has moved on since.
  const lumiqo::test::ReservedPort other;
  const int changed = other.port();
  engine->engine().post([this, changed] { engine->engine().configuration().port = changed; }).get();
  openWebCapture(&window, page("https://d.example.com/"));
  WebCapturePage* view = currentWebCapture(&window);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().launch().started(); }));
  EXPECT_EQ(currentPort(), port);
  EXPECT_EQ(journalCount("server", "\"running\":true,\"port\":" + std::to_string(port) + "}"), 1);
}

TEST_F(PageServer, AStartTellsItsOwnerBeforeTheControlRepaints) {
  // The owner's running flag is set by onStart; a listener of changed reads it.
  bool running = false;
  std::vector<bool> seenAtRepaint;
  StartStopOptions options;
  options.onStart = [&] { running = true; };
  StartStopState launch(*engine, exit, shell.dialogs, shell.seams.lifecycle(), options);
  QObject::connect(&launch, &StartStopState::changed, [&] { seenAtRepaint.push_back(running); });
  launch.start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return launch.started(); }));
  ASSERT_FALSE(seenAtRepaint.empty());
  EXPECT_TRUE(seenAtRepaint.back());
}

TEST_F(PageServer, TheExitStopsThePagesServerAndEndsWithZero) {
  openWebCapture(&window, page("https://e.example.com/"));
  WebCapturePage* view = currentWebCapture(&window);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().launch().started(); }));
  std::vector<int> quits;
  exit.setEngine(engine.get());
  exit.setWindow(&window);
  exit.setQuit([&](int code) { quits.push_back(code); });
  exit.requestExit();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !quits.empty(); }));
  EXPECT_EQ(quits, std::vector<int>{0});
  asio::io_context io;
  asio::ip::tcp::acceptor again(io);
  std::error_code ec;
  again.open(asio::ip::tcp::v4());
  again.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_FALSE(ec) << "the port is free again: " << ec.message();
}

namespace {
class TrustEverything final : public platform::ProgramVerifier {
 public:
  platform::ProgramVerdict verify(const fs::path&) const override { return {true, "trusted by the test"}; }
};
}  // namespace

TEST_F(PageServer, LeavingThePageTellsItsPlayersRecordingToFinish) {
  // A stand-in for ffmpeg: it records what it is told on its input, then writes its output file.
  // The page's thumbnails run it too (a duration probe reading no input, a picture out): those
  // runs leave at once, so only the recording writes what it was told.
  const fs::path program = dir / "fake-ffmpeg";
  {
    QFile script(QString::fromStdString(program.string()));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        "#!/bin/sh\nfor a; do [ \"$a\" = -nostdin ] && exit 1; last=$a; done\n"
        "case \"$last\" in *.jpg|*.jpeg|*.png|*.webp|*.bmp) exit 1;; esac\n"
        ": > \"$(dirname \"$0\")/started\"\n"
        "head -c 1 > \"$(dirname \"$0\")/told\"\nprintf x > \"$last\"\n");
  }
  fs::permissions(program, fs::perms::owner_all);
  // The page's player plays on a fake engine: a real one would look the stream's host up.
  player_test::FakeEngines engines;
  shell.seams.setProgramVerifier(std::make_unique<TrustEverything>());
  shell.ffmpeg.setProgramFile(program);

  openWebCapture(&window, page("https://f.example.com/"));
  WebCapturePage* view = currentWebCapture(&window);
  ASSERT_NE(view, nullptr);
  auto live = exchange("http://127.0.0.1:9/stage/stream-1.flv", "video/x-flv", "x");
  view->state().pagePlayer().change(live, "", "");
  view->playerView()->state().recVideoClick();
  ASSERT_TRUE(ui_test::waitUntil([&] {
    auto session = view->state().pagePlayer().session();
    return session && session->running();
  }));
  // The recording runs (a session still being checked would not start once cancelled).
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(dir / "started"); }));
  bool left = false;
  view->leave([&] { left = true; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return left; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(dir / "told") && fs::file_size(dir / "told") == 1; }));
  EXPECT_EQ(ui_test::readFile(dir / "told"), "q");
}
