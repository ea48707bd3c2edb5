// The web-page capture with the real browser engine on a virtual display: a loopback HTTPS origin
// (its own test authority, trusted by the proxy engine through SSL_CERT_FILE) serves a page at
// https://localhost with a small generated mp4 from https://127.0.0.1; the browser trusts only our
// root, in the throw-away home's NSS database. So the page loads only through the page's server.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QSslConfiguration>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "ui/media/ffmpeg_runner.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/services/certificate_manager.h"
#include "network/services/system_proxy.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_ports.h"
#include "ui/engine/capture_store.h"
#include "ui/engine/engine_handle.h"
#include "ui/widgets/dialogs.h"
#include "ui/core/configuration.h"
#include "ui/shell/webcap/clipboard_offer.h"
#include "ui/shell/webcap/web_capture_page.h"
#include "ui/shell/webcap/web_capture_entry.h"
#include "ui/core/app_modules.h"
#include "ui/theme/fluent_app.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/shell/start_stop_control.h"
#include "ui/shell/player/video_player_view.h"
#include "ui/shell_support.h"
#include "ui/ui_support.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::theme;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;

namespace {

class NoSystemProxy final : public SystemProxy {
 public:
  asio::awaitable<void> applyProxy(std::string, int, bool) override { co_return; }
  asio::awaitable<void> switchOff() override { co_return; }
  asio::awaitable<void> writePassDomains(std::string) override { co_return; }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return std::nullopt; }
};

class TrustingVerifier final : public platform::ProgramVerifier {
 public:
  platform::ProgramVerdict verify(const fs::path&) const override { return {true, "trusted by the test"}; }
};

bool run(const std::vector<std::string>& args) {
  ProcessResult r = runProcess(args);
  if (r.exitCode != 0) ADD_FAILURE() << args[0] << " failed: " << r.output;
  return r.exitCode == 0;
}

class BrowserCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path site = dir / "site";
    fs::create_directories(site);
    // The origin's own authority and its certificate for localhost and 127.0.0.1.
    const std::string d = (dir / "").parent_path().string();
    ASSERT_TRUE(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out",
                     d + "/ca.crt", "-subj", "/CN=Origin Test Authority", "-days", "2"}));
    ASSERT_TRUE(run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/origin.key", "-out",
                     d + "/origin.csr", "-subj", "/CN=localhost"}));
    QFile ext(QString::fromStdString(d + "/origin.ext"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext.close();
    ASSERT_TRUE(run({"openssl", "x509", "-req", "-in", d + "/origin.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                     "-CAcreateserial", "-out", d + "/origin.crt", "-days", "2", "-extfile", d + "/origin.ext"}));
    // An 8 s clip, so that the frame at 5 s exists.
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=8:size=320x180:rate=10",
                     "-pix_fmt", "yuv420p", "-movflags", "+faststart", (site / "clip.mp4").string()}));
    origin.setProgram("python3");
    origin.setArguments({QString::fromLatin1(LUMIQO_SOURCE_DIR) + "/tests/webcap/origin.py",
                         QString::fromStdString(site.string()), QString::fromStdString(d + "/origin.crt"),
                         QString::fromStdString(d + "/origin.key")});
    origin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    origin.start();
    ASSERT_TRUE(origin.waitForStarted());
    ASSERT_TRUE(ui_test::waitUntil([&] { return origin.canReadLine(); }));
    originPort = origin.readLine().trimmed().toInt();
    ASSERT_GT(originPort, 0);
    const QString video = QString("https://127.0.0.1:%1/clip.mp4").arg(originPort);
    QFile page(QString::fromStdString((site / "index.html").string()));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(
        QString("<!doctype html><html><body style='background:#222;color:#eee'><h1>Clip</h1>"
                "<video src='%1?_session_id=1' autoplay muted controls width='320'></video>"
                "<script>setTimeout(() => fetch('%1?_session_id=2', {mode: 'no-cors'}), 1500);</script></body></html>")
            .arg(video)
            .toUtf8());
    page.close();

    // The proxy engine trusts the origin's authority, and so does the player's relay.
    ::setenv("SSL_CERT_FILE", (d + "/ca.crt").c_str(), 1);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QString::fromStdString(d + "/ca.crt"));
    QSslConfiguration::setDefaultConfiguration(tls);
    SystemProxy::setInstance(std::make_shared<NoSystemProxy>());
    Folders folders = shell.seams.folders();
    folders.documents = dir / "documents";
    folders.cache = dir / "cache";
    shell.seams.setFolders(folders);
    shell.seams.setProgramVerifier(std::make_unique<TrustingVerifier>());
    shell.ffmpeg.setProgramFile(fs::path("/usr/bin/ffmpeg"));
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support", 1});
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
    port = reserved.port();
    engine->engine().post([this] { engine->engine().configuration().port = port; }).get();
    rootFile = engine->engine()
                   .post([this]() -> asio::awaitable<fs::path> {
                     co_return co_await engine->engine().certificates().certificateFile();
                   })
                   .get();
    // Our root in the user's NSS database, under a nickname of the test's choosing.
    const fs::path nss = fs::path(qgetenv("HOME").toStdString()) / ".pki" / "nssdb";
    fs::create_directories(nss);
    ASSERT_TRUE(run({"certutil", "-N", "-d", "sql:" + nss.string(), "--empty-password"}));
    ASSERT_TRUE(run(
        {"certutil", "-A", "-n", "added by hand", "-t", "C,,", "-i", rootFile.string(), "-d", "sql:" + nss.string()}));
    journal::redirectForTests((dir / "journal").string());
    window.resize(1300, 850);
    window.show();
  }
  void TearDown() override {
    for (auto* view : window.findChildren<WebCapturePage*>()) {
      bool left = false;
      view->leave([&] { left = true; });
      ui_test::waitUntil([&] { return left; });
    }
    ui_test::settle();
    journal::redirectForTests("");
    engine.reset();
    SystemProxy::setInstance(nullptr);
    origin.kill();
    origin.waitForFinished();
  }
  int currentPort() {
    return engine->engine()
        .post([this]() -> int {
          ProxyServer* current = engine->engine().currentServer();
          return current && current->running() ? current->server->port() : 0;
        })
        .get();
  }
  std::vector<std::string> journalLines(const std::string& kind) {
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
  WebCapturePage* openPage() {
    openWebCapture(&window, [this](QWidget* parent) {
      WebCapturePageOptions options;
      options.dataFolder = QString::fromStdString((dir / "cache").string());
      options.url = QString("https://localhost:%1/index.html").arg(originPort);
      options.port = prepareEmbeddedBrowser(port);
      return new WebCapturePage(*engine, shell.context(), std::move(options), parent);
    });
    WebCapturePage* view = currentWebCapture(&window);
    if (view) {
      // What the page's server reported: the address of each answered request.
      QObject::connect(&view->state().store(), &CaptureStore::updated, view,
                       [this](const std::shared_ptr<HttpRequest>& request, CaptureStore::Change change) {
                         if (change == CaptureStore::Change::answered) seen.push_back(request->requestUrl());
                       });
    }
    return view;
  }
  bool sawUrl(const std::string& part) {
    for (const auto& url : seen) {
      if (url.find(part) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir;
  QProcess origin;
  int originPort = 0;
  // The browser's proxy switch names the engine's port before the engine binds it.
  lumiqo::test::ReservedPort reserved;
  int port = 0;
  fs::path rootFile;
  ui_test::ShellObjects shell;
  std::unique_ptr<EngineHandle> engine;
  QWidget window;
  std::vector<std::string> seen;
};

}  // namespace

// The app finds the browser library's entries by the names and types the library defines them with.
TEST(BrowserModule, TheAppFindsTheEntriesTheLibraryDefines) {
  EXPECT_EQ(app_modules::find<shell::OpenWebCapturePageEntry>(), &lumiqo_open_web_capture_page);
  EXPECT_EQ(app_modules::find<shell::HandOverToPageEntry>(), &lumiqo_hand_over_to_page);
}

TEST_F(BrowserCapture, ThePageCapturesItsVideoThroughItsOwnServerOnTheMainPort) {
  // The main server runs; the button's hand-over stops it and switches the system proxy off.
  StartStopState mainLaunch(*engine, shell.exit, shell.dialogs, shell.seams.lifecycle(), StartStopOptions{});
  mainLaunch.start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return mainLaunch.started(); }));
  std::optional<HandOverResult> handOver;
  handOverToPage(*engine, &mainLaunch, HandOver::press, &window, [&](HandOverResult r) { handOver = r; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return handOver.has_value(); }));
  ASSERT_TRUE(handOver->mainStopped);
  EXPECT_EQ(handOver->port, port);

  WebCapturePage* view = openPage();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->browser(), nullptr);
  // A page without a background of its own is drawn on white, never on black.
  ASSERT_NE(view->state().webPage(), nullptr);
  EXPECT_EQ(view->state().webPage()->backgroundColor(), QColor(Qt::white));
  webcap::WebCaptureModel& model = view->state().model();
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().launch().started(); }));
  EXPECT_EQ(currentPort(), port);  // "getProxyInfo" answers the page's server
  EXPECT_TRUE(journalLines("toast").size() == 0 || journalLines("toast").back().find("occupied") == std::string::npos);

  // The page (from localhost) and its video (from 127.0.0.1) both pass the page's server.
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return sawUrl("index.html") && sawUrl("_session_id=2"); }, std::chrono::seconds(60)))
      << "seen " << ::testing::PrintToString(seen);
  ASSERT_TRUE(ui_test::waitUntil([&] { return model.gridItems.size() == 1 && !model.gridItems[0].thumb.isEmpty(); },
                                 std::chrono::seconds(60)))
      << "seen " << ::testing::PrintToString(seen) << " collected " << model.pageRequests.size();
  const QString thumb = model.gridItems[0].thumb;
  EXPECT_TRUE(QFileInfo(thumb).size() > 0);
  EXPECT_EQ(journalLines("ffmpeg").size(), 1u);
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->cells().size() == 1; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return !journalLines("grid").empty(); }));
  EXPECT_NE(journalLines("grid").back().find(QFileInfo(thumb).absoluteFilePath().toStdString()), std::string::npos);

  // curl through the same proxy fetches the video: relayed, not collected.
  ProcessResult curl = runProcess({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-x",
                                   "http://127.0.0.1:" + std::to_string(port), "--cacert", rootFile.string(),
                                   "https://127.0.0.1:" + std::to_string(originPort) + "/clip.mp4?by=curl"});
  EXPECT_EQ(curl.output, "200");
  ASSERT_TRUE(ui_test::waitUntil([&] { return sawUrl("by=curl"); }));
  ui_test::settle();
  EXPECT_EQ(model.pageRequests.size(), 1u);  // nor the page, nor the second _session_id
  EXPECT_EQ(model.gridItems.size(), 1u);

  // A click on the cell plays it in the page's player, with the blue border.
  QWidget* cell = view->cells().front();
  QPointF middle(cell->width() / 2.0, cell->height() / 2.0);
  QMouseEvent release(QEvent::MouseButtonRelease, middle, cell->mapToGlobal(middle), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(cell, &release);
  EXPECT_TRUE(model.getSelected(model.gridItems[0].request));
  EXPECT_TRUE(model.playerShown());
  EXPECT_GT(view->playerBox()->height(), 0);
  ASSERT_TRUE(view->state().pagePlayer().currentRequest->value);
  EXPECT_EQ(*view->state().pagePlayer().currentRequest->value, model.gridItems[0].request);
  ASSERT_TRUE(ui_test::waitUntil([&] {
    for (const auto& line : journalLines("player")) {
      if (line.find("\"state\":\"playing\"") != std::string::npos) return true;
    }
    return false;
  })) << "the page's player plays the video";
  const QImage drawn = cell->grab().toImage();
  EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, 1)).blue(), 0xF3) << "the selected cell's border is blue";
  // The records button toggles the player.
  view->recordsButton()->click();
  EXPECT_EQ(view->playerBox()->height(), 0);
  view->recordsButton()->click();
  EXPECT_GT(view->playerBox()->height(), 0);

  // Full screen collapses the browser pane; leaving it restores the last dragged share.
  view->body()->setSizes({390, 910});
  Q_EMIT view->body()->splitterMoved(390, 1);
  view->state().pagePlayer().onButtonClick()(true);
  EXPECT_EQ(view->body()->sizes().value(0), 0);
  view->state().pagePlayer().onButtonClick()(false);
  const QList<int> sizes = view->body()->sizes();
  EXPECT_NEAR(double(sizes.value(0)) / (sizes.value(0) + sizes.value(1)), 0.3, 0.02);

  // Clear empties grid and list.
  view->launchControl()->clear()->click();
  ui_test::settle();
  EXPECT_TRUE(view->cells().isEmpty());
  EXPECT_TRUE(model.pageRequests.isEmpty());

  // Closing the page stops its server: nothing answers until the main server starts again.
  bool left = false;
  view->leave([&] { left = true; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return left; }));
  EXPECT_EQ(currentPort(), 0);

  // A second visit reuses the thumbnail without a run.
  WebCapturePage* again = openPage();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return again->state().model().gridItems.size() == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(again->state().model().gridItems[0].thumb.toStdString(), thumb.toStdString());
  EXPECT_EQ(journalLines("ffmpeg").size(), 1u);

  bool leftAgain = false;
  again->leave([&] { leftAgain = true; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return leftAgain; }));
  mainLaunch.start();  // the main server takes its port back once the page has gone
  ASSERT_TRUE(ui_test::waitUntil([&] { return mainLaunch.started(); }));
  EXPECT_EQ(currentPort(), port);
}

// Not a check: run by hand (--gtest_also_run_disabled_tests, LUMIQO_WEBCAP_SHOTS=<folder>) to look at
// the page with its video and thumbnail, and at the clipboard offer, in both languages and themes.
namespace {
class EmptyHome final : public Screen {
 public:
  std::string name() const override { return "Main"; }
  QWidget* build(QWidget* parent) override { return new QWidget(parent); }
};
class TextClipboard final : public Clipboard {
 public:
  QString text() override {
    return "看看这个 https://localhost/index.html 还有 https://www.example.com/watch?v=42 复制打开";
  }
  void setText(const QString&) override {}
};
}  // namespace

TEST_F(BrowserCapture, DISABLED_Look) {
  const QString shots = qEnvironmentVariable("LUMIQO_WEBCAP_SHOTS");
  ASSERT_FALSE(shots.isEmpty());
  shell.seams.setClipboard(std::make_unique<TextClipboard>());
  AppConfiguration& settings = shell.settings;
  auto home = std::make_shared<EmptyHome>();
  FluentApp app(home, settings);
  app.start();
  QWidget* root = app.root();
  root->resize(1400, 900);
  root->show();
  for (const char* language : {"en", "zh"}) {
    for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
      settings.language(std::string(language));
      settings.themeMode(mode);
      ui_test::waitUntil([&] { return false; }, std::chrono::milliseconds(300));
      const QString tag = QString("%1_%2").arg(language, QString::fromLatin1(themeModeName(mode).data()));
      openWebCapture(root, [this](QWidget* parent) {
        WebCapturePageOptions options;
        options.dataFolder = QString::fromStdString((dir / "cache").string());
        options.url = QString("https://localhost:%1/index.html").arg(originPort);
        options.port = prepareEmbeddedBrowser(port);
        return new WebCapturePage(*engine, shell.context(), std::move(options), parent);
      });
      WebCapturePage* view = currentWebCapture(root);
      ASSERT_NE(view, nullptr);
      ASSERT_TRUE(ui_test::waitUntil([&] { return view->cells().size() == 1; }, std::chrono::seconds(60)));
      QWidget* cell = view->cells().front();
      QPointF middle(cell->width() / 2.0, cell->height() / 2.0);
      QMouseEvent release(QEvent::MouseButtonRelease, middle, cell->mapToGlobal(middle), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QApplication::sendEvent(cell, &release);
      ui_test::waitUntil([&] { return false; }, std::chrono::milliseconds(2500));
      runProcess({"import", "-window", "root", (shots + "/page_" + tag + ".png").toStdString()});
      ModalDialog* offer =
          lumiqo::ui::shell::utils::onClipboardData(root, shell.seams.clipboard(), QString(), ClipboardOfferOptions{});
      ui_test::waitUntil([&] { return false; }, std::chrono::milliseconds(400));
      runProcess({"import", "-window", "root", (shots + "/offer_" + tag + ".png").toStdString()});
      if (offer) offer->finish(std::nullopt);
      bool left = false;
      view->leave([&] { left = true; });
      ASSERT_TRUE(ui_test::waitUntil([&] { return left; }));
    }
  }
}
