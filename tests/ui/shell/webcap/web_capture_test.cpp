// The web-page capture without a browser: the addresses found in a text, the typed address, the
// page's model (collection, thumbnails, grid, selection, weights), the clipboard offer's dialog,
// the hand-over from the main server and the page's own server on the same port.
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

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<HttpRequest> exchange(const std::string& url, const std::string& type, const std::string& process) {
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, url);
  request->processInfo = std::make_shared<ProcessInfo>(process, process, "/x/" + process);
  request->requestId = newRequestId();
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->headers.add("Content-Type", type);
  response->request = request;
  request->response = response;
  return request;
}

std::vector<std::string> journalLines(const fs::path& file, const std::string& kind) {
  std::vector<std::string> lines;
  std::string text = ui_test::readFile(file);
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

}  // namespace

// ---- texts ----

TEST(WebCaptureText, AddressesFoundInText) {
  struct Case {
    const char* name;
    QString text;
    QStringList found;
  };
  const Case cases[] = {
      {"two addresses", "see https://a.example.com/v?id=1 and http://b.example.org/x.mp4 now",
       {"https://a.example.com/v?id=1", "http://b.example.org/x.mp4"}},
      {"capitals in the scheme", "HTTPS://Video.Example.com/Clip", {"HTTPS://Video.Example.com/Clip"}},
      {"Chinese after an address", QString::fromUtf8("看这个https://v.example.cn/abc123复制打开"),
       {"https://v.example.cn/abc123"}},
      {"percent escapes and punctuation", "https://x.example.com/a%20b(c),d!*;e", {"https://x.example.com/a%20b(c),d!*;e"}},
      {"none", QString::fromUtf8("没有网址 ftp://files.example.com"), {}},
      {"a scheme alone", "https:// nothing", {}},
      // A copied command: its quotes are the shell's, not part of the addresses.
      {"curl in bash", "curl 'https://api.example.com/v1/items?page=2' \\\n  -H 'Referer: https://app.example.com/'",
       {"https://api.example.com/v1/items?page=2", "https://app.example.com/"}},
      {"curl in cmd", "curl ^\"https://api.example.com/x?a=1^&b=2^\" ^\n  -H ^\"accept: */*^\"",
       {"https://api.example.com/x?a=1&b=2"}},
      {"an apostrophe in prose, read as it stands", "it's at https://a.example.com/x now", {"https://a.example.com/x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lumiqo::ui::shell::utils::getUrlfromString(c.text), c.found) << c.name;
}

TEST(WebCaptureText, TypedAddressBecomesLoadable) {
  struct Case {
    QString typed, loaded;
  };
  const Case cases[] = {
      {"  www.example.com/page  ", "https://www.example.com/page"},
      {"example.com", "https://example.com"},
      {"http://plain.example.com", "http://plain.example.com"},
      {" https://secure.example.com/x ", "https://secure.example.com/x"},
      {"httpbin.example.org", "https://httpbin.example.org"},  // a name that begins with "http"
  };
  for (const Case& c : cases) EXPECT_EQ(webcap::loadableAddress(c.typed), c.loaded) << c.typed.toStdString();
}

// As a browser takes a typed address: a scheme stays; a plain host (no dot, an IP address) is
// plain HTTP; any other name is tried with https, then with http.
TEST(WebCaptureText, TypedAddressesAreTriedAsABrowserWould) {
  struct Case {
    QString typed;
    QStringList tried;
  };
  const Case cases[] = {
      {"example.com/a?b=1", {"https://example.com/a?b=1", "http://example.com/a?b=1"}},
      {"plain.test:8080/page", {"https://plain.test:8080/page", "http://plain.test:8080/page"}},
      {"localhost:8080/x", {"http://localhost:8080/x"}},
      {"127.0.0.1:51080/video.mp4", {"http://127.0.0.1:51080/video.mp4"}},
      {"[::1]:8080/", {"http://[::1]:8080/"}},
      {"intranet", {"http://intranet"}},
      {"HTTP://Example.com", {"HTTP://Example.com"}},
      {"ftp://files.example.com", {"ftp://files.example.com"}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(webcap::addressCandidates(c.typed), c.tried) << c.typed.toStdString();
}

TEST(WebCaptureText, LoadErrorsAreSentencesInBothLanguages) {
  struct Case {
    webcap::LoadError kind;
    int code;
    const char* english;
    const char* chinese;
  } cases[] = {
      {webcap::LoadError::connection, -105, "The page's server cannot be reached: plain.test", "无法连接到网页的服务器：plain.test"},
      {webcap::LoadError::certificate, -202, "The page's certificate is not trusted: plain.test", "网页的证书不受信任：plain.test"},
      {webcap::LoadError::httpStatus, 502, "The server answered with status 502: plain.test", "服务器返回状态 502：plain.test"},
      {webcap::LoadError::other, -3, "The page cannot be loaded: plain.test", "无法加载网页：plain.test"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webcap::loadErrorText(c.kind, c.code, "https://plain.test:8443/page").toStdString(), c.english);
    ::lumiqo::l10n::setActiveLanguage("zh");
    EXPECT_EQ(webcap::loadErrorText(c.kind, c.code, "https://plain.test:8443/page").toStdString(), c.chinese);
    ::lumiqo::l10n::setActiveLanguage("en");
  }
}

TEST(WebCaptureText, KeysAndPairing) {
  const QString plain = "https://cdn.example.com/v.mp4?a=1&b=2";
  EXPECT_EQ(webcap::urlKey(plain), webcap::urlKey("https://cdn.example.com/v.mp4?a=1&_session_id=77&b=2&testst=9"));
  EXPECT_NE(webcap::urlKey(plain), webcap::urlKey("https://cdn.example.com/v.mp4?a=1&b=3"));
  EXPECT_EQ(webcap::urlMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(webcap::requestUrlExceptQuery("https://h.example/p?_session_id=1"), "https://h.example/p");
  // "rc" holds Base64 of a text with the pairing key between two at-signs.
  const QByteArray rc = QByteArray("x@pair42@y").toBase64();
  EXPECT_EQ(webcap::trackPairKey("https://h.example/media-video-hvc1/v?rc=" + QString::fromLatin1(rc)), "pair42");
  EXPECT_EQ(webcap::trackPairKey("https://h.example/v"), "");
  EXPECT_EQ(webcap::cellIcon("https://h.example/media-audio-und-mp4a/a"), webcap::CellIcon::audio);
  EXPECT_EQ(webcap::cellIcon("https://pull-flv-l1.example.com/stage/stream-1.flv"), webcap::CellIcon::live);
  EXPECT_EQ(webcap::cellIcon("https://h.example/v.mp4"), webcap::CellIcon::video);
}

TEST(WebCaptureText, BrowserSwitchesAndCertificateRule) {
  EXPECT_EQ(embeddedBrowserSwitches("", 9099), "--proxy-server=http://127.0.0.1:9099 --proxy-bypass-list=<-loopback>");
  EXPECT_EQ(embeddedBrowserSwitches(" --no-sandbox ", 8080),
            "--no-sandbox --proxy-server=http://127.0.0.1:8080 --proxy-bypass-list=<-loopback>");
  const QByteArray root("root-der"), other("other-der"), leaf("leaf-der");
  EXPECT_TRUE(chainEndsInRoot({leaf, root}, root));
  EXPECT_FALSE(chainEndsInRoot({leaf, other}, root));
  EXPECT_FALSE(chainEndsInRoot({root, leaf}, root));  // our root inside the chain is not its root
  EXPECT_FALSE(chainEndsInRoot({}, root));
  EXPECT_FALSE(chainEndsInRoot({leaf}, QByteArray()));  // before our root is known: refused
  // On Linux the browser engine's traffic comes from this very program.
  EXPECT_EQ(platform::embeddedBrowserProcessName(), QCoreApplication::applicationFilePath().section('/', -1).section('.', 0, 0).toStdString());
}

// ---- the page's model ----

namespace {

struct ThumbnailRuns {
  enum class Outcome { writes, fails, cannotStart };
  Outcome outcome = Outcome::writes;
  std::vector<std::pair<QString, QString>> runs;  // output, url
  std::vector<std::shared_ptr<QPromise<std::optional<QString>>>> held;
  bool hold = false;

  webcap::ThumbnailMaker maker() {
    return [this](const QString& output, const QString& url) {
      runs.emplace_back(output, url);
      auto promise = std::make_shared<QPromise<std::optional<QString>>>();
      promise->start();
      if (outcome == Outcome::writes) {
        QFile file(output);
        file.open(QIODevice::WriteOnly);
        file.write("png");
      }
      auto future = promise->future();
      if (hold) {
        held.push_back(promise);
        return future;
      }
      promise->addResult(outcome == Outcome::writes ? std::optional<QString>(output) : std::nullopt);
      promise->finish();
      return future;
    };
  }
};

class PageModel : public ::testing::Test {
 protected:
  void SetUp() override {
    journal::redirectForTests((dir / "journal").string());
    model.initState("webview");
  }
  void TearDown() override { journal::redirectForTests(""); }
  // Collects and lets the thumbnail's completion arrive.
  void respond(const std::shared_ptr<HttpRequest>& request) {
    model.onResponse(request->response);
    ui_test::settle();
  }

  TempDir dir;
  ManualScheduler clock;
  ThumbnailRuns thumbs;
  QString saveFolder = QString::fromStdString((dir / "save").string());
  Folders folders;  // its documents folder stands in for an empty save folder
  webcap::WebCaptureModel model{thumbs.maker(), [this] { return saveFolder; }, folders, clock};
};

}  // namespace

TEST_F(PageModel, CollectsTheBrowsersVideosOnce) {
  respond(exchange("https://cdn.example.com/v.mp4?_session_id=1", "video/mp4", "webview"));
  respond(exchange("https://cdn.example.com/v.mp4?_session_id=2", "video/mp4", "webview"));  // the same video
  respond(exchange("https://cdn.example.com/v.mp4?testst=5", "video/mp4", "webview"));
  respond(exchange("https://cdn.example.com/other.mp4", "video/mp4", "curl"));      // another program
  respond(exchange("https://cdn.example.com/page.html", "text/html", "webview"));  // not a video
  respond(exchange("https://cdn.example.com/w.mp4", "video/mp4", "webview"));
  ASSERT_EQ(model.pageRequests.size(), 2u);
  EXPECT_EQ(model.pageRequests.elementAt(0)->requestUrl(), "https://cdn.example.com/v.mp4?_session_id=1");
  EXPECT_EQ(model.pageRequests.elementAt(1)->requestUrl(), "https://cdn.example.com/w.mp4");
  EXPECT_EQ(model.gridItems.size(), 2u);
}

TEST_F(PageModel, ThumbnailsAreMadeOnceAndReused) {
  auto first = exchange("https://cdn.example.com/a.mp4", "video/mp4", "webview");
  respond(first);
  const QString expected = saveFolder + "/VideoThumb/" + webcap::urlMd5("https://cdn.example.com/a.mp4") + ".png";
  ASSERT_EQ(thumbs.runs.size(), 1u);
  EXPECT_EQ(thumbs.runs[0].first, expected);
  EXPECT_EQ(thumbs.runs[0].second, "https://cdn.example.com/a.mp4");
  ASSERT_EQ(model.gridItems.size(), 1u);
  EXPECT_EQ(model.gridItems[0].thumb, expected);
  EXPECT_EQ(model.checkedById->count(first->requestId), 1u);
  EXPECT_TRUE(first->attributes.count("checked"));

  // A second visit (a new page, the file already there): no run, the file is used.
  webcap::WebCaptureModel again(thumbs.maker(), [this] { return saveFolder; }, folders, clock);
  again.initState("webview");
  again.onResponse(exchange("https://cdn.example.com/a.mp4", "video/mp4", "webview")->response);
  ui_test::settle();
  EXPECT_EQ(thumbs.runs.size(), 1u);
  ASSERT_EQ(again.gridItems.size(), 1u);
  EXPECT_EQ(again.gridItems[0].thumb, expected);
}

TEST_F(PageModel, AFailedOrUnstartableRunLeavesTheCellWithoutAPicture) {
  for (auto outcome : {ThumbnailRuns::Outcome::fails, ThumbnailRuns::Outcome::cannotStart}) {
    thumbs.outcome = outcome;
    const std::string url = "https://cdn.example.com/" + std::to_string(int(outcome)) + ".mp4";
    respond(exchange(url, "video/mp4", "webview"));
    ASSERT_FALSE(model.gridItems.empty());
    EXPECT_EQ(model.gridItems.back().url.toStdString(), url);
    // A failed run may leave a partial file behind; the cell still shows none.
    EXPECT_EQ(model.gridItems.back().thumb, "") << url;
  }
  EXPECT_EQ(model.gridItems.size(), 2u);
}

TEST_F(PageModel, AdditionsWithinHalfASecondShareOneRepaint) {
  int repaints = 0;
  model.onGridRepaint = [&] { ++repaints; };
  respond(exchange("https://cdn.example.com/1.mp4", "video/mp4", "webview"));
  clock.advance(std::chrono::milliseconds(300));
  thumbs.outcome = ThumbnailRuns::Outcome::fails;
  respond(exchange("https://cdn.example.com/2.mp4", "video/mp4", "webview"));
  EXPECT_EQ(repaints, 0);
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(repaints, 1);
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(repaints, 1);
  auto lines = journalLines(dir / "journal", "grid");
  ASSERT_EQ(lines.size(), 1u);
  const std::string thumb = (saveFolder + "/VideoThumb/" + webcap::urlMd5("https://cdn.example.com/1.mp4") + ".png").toStdString();
  EXPECT_EQ(lines[0], "{\"kind\":\"grid\",\"cells\":[{\"url\":\"https://cdn.example.com/1.mp4\",\"thumb\":\"" + thumb +
                          "\"},{\"url\":\"https://cdn.example.com/2.mp4\",\"thumb\":null}]}");
  // A later addition gets a repaint of its own.
  respond(exchange("https://cdn.example.com/3.mp4", "video/mp4", "webview"));
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(repaints, 2);
}

TEST_F(PageModel, CellClicksSelectPlayAndShowThePlayer) {
  const QString key = QString::fromLatin1(QByteArray("s@k1@e").toBase64());
  auto video = exchange(("https://cdn.example.com/media-video-hvc1/v?rc=" + key).toStdString(), "video/mp4", "webview");
  auto audio = exchange(("https://cdn.example.com/media-audio-und-mp4a/a?rc=" + key).toStdString(), "video/mp4", "webview");
  respond(video);
  respond(audio);
  std::vector<std::tuple<std::string, QString, QString>> played;
  model.play = [&](const webcap::RequestPtr& r, const QString& v, const QString& a) {
    played.emplace_back(r->requestId, v, a);
  };
  EXPECT_FALSE(model.playerShown());
  EXPECT_TRUE(model.onCellClicked(video));
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(std::get<2>(played[0]).toStdString(), audio->requestUrl());
  EXPECT_EQ(std::get<1>(played[0]), "");
  EXPECT_TRUE(model.playerShown());
  EXPECT_TRUE(model.getSelected(video));
  EXPECT_FALSE(model.getSelected(audio));
  EXPECT_EQ(model.selectedId(), video->requestId);

  EXPECT_FALSE(model.onCellClicked(video));  // already selected: nothing
  EXPECT_EQ(played.size(), 1u);

  model.hidePlyer();  // the records button hides it; the next click shows it again
  EXPECT_FALSE(model.playerShown());
  EXPECT_TRUE(model.onCellClicked(audio));
  EXPECT_EQ(std::get<1>(played[1]).toStdString(), video->requestUrl());
  EXPECT_TRUE(model.playerShown());
  EXPECT_TRUE(model.getSelected(audio));
  EXPECT_FALSE(model.getSelected(video));
}

TEST_F(PageModel, FullScreenCollapsesTheBrowserAndRestoresTheDraggedWeight) {
  int rebuilt = 0;
  model.onWeightChanged = [&] { ++rebuilt; };
  EXPECT_DOUBLE_EQ(model.webViewWeight, 0.5);
  model.setWebViewWindow(true);
  EXPECT_DOUBLE_EQ(model.webViewWeight, 0.0);
  model.setWebViewWindow(true);  // already collapsed: nothing
  EXPECT_EQ(rebuilt, 1);
  model.onDragged(0.3);  // a drag meanwhile changes what is restored
  model.setWebViewWindow(false);
  EXPECT_DOUBLE_EQ(model.webViewWeight, 0.3);
  EXPECT_EQ(rebuilt, 2);
}

TEST_F(PageModel, ClearEmptiesGridAndListButKeepsTheSelection) {
  auto video = exchange("https://cdn.example.com/c.mp4", "video/mp4", "webview");
  respond(video);
  model.onCellClicked(video);
  model.clear();
  EXPECT_TRUE(model.gridItems.empty());
  EXPECT_TRUE(model.pageRequests.isEmpty());
  EXPECT_TRUE(model.checkedById->at(video->requestId));
  // Cleared, the same video is collected again.
  respond(exchange("https://cdn.example.com/c.mp4", "video/mp4", "webview"));
  EXPECT_EQ(model.pageRequests.size(), 1u);
}

TEST_F(PageModel, AfterDisposeNothingIsCollected) {
  thumbs.hold = true;
  respond(exchange("https://cdn.example.com/d.mp4", "video/mp4", "webview"));
  model.dispose();
  // The run ends after the close: its cell is dropped.
  thumbs.held[0]->addResult(std::nullopt);
  thumbs.held[0]->finish();
  ui_test::settle();
  EXPECT_TRUE(model.gridItems.empty());
  model.onResponse(exchange("https://cdn.example.com/e.mp4", "video/mp4", "webview")->response);
  EXPECT_TRUE(model.pageRequests.isEmpty());
}

// ---- the clipboard offer ----

namespace {

class TextClipboard final : public Clipboard {
 public:
  explicit TextClipboard(QString& text) : text_(text) {}
  QString text() override { return text_; }
  void setText(const QString& text) override { text_ = text; }

 private:
  QString& text_;
};

class ClipboardOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    seams.setClipboard(std::make_unique<TextClipboard>(clip));
    journal::redirectForTests((dir / "journal").string());
    window.resize(900, 700);
    window.show();
    QApplication::setActiveWindow(&window);
  }
  void TearDown() override {
    for (auto* d : ModalDialog::openOn(&window)) d->finish(std::nullopt);
    ui_test::settle();
    journal::redirectForTests("");
  }
  // One resume of the application, as the home page runs it.
  ModalDialog* resume() {
    ClipboardOfferOptions options;
    options.onRead = [this](const QString& text) { last = text; };
    options.onOpen = [this](std::function<void(HandOverResult)> done) {
      ++stops;
      stopDone = std::move(done);
    };
    options.openPage = [this](QWidget*, const QString& url, const HandOverResult&) { opened << url; };
    return lumiqo::ui::shell::utils::onClipboardData(&window, seams.clipboard(), last, std::move(options));
  }

  TempDir dir;
  QString clip;
  Seams seams;  // the clipboard the offer reads
  QString last;
  int stops = 0;
  std::function<void(HandOverResult)> stopDone;
  QStringList opened;
  QWidget window;
};

}  // namespace

TEST_F(ClipboardOffer, NewTextWithTwoAddressesIsOfferedOnce) {
  clip = "first https://one.example.com/a then https://two.example.com/b";
  ModalDialog* dialog = resume();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(ModalDialog::openOn(&window).size(), 1);
  QListWidget* list = clipboardOfferList(dialog);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "https://one.example.com/a");
  EXPECT_EQ(list->item(1)->text(), "https://two.example.com/b");
  EXPECT_EQ(list->currentRow(), 0);
  ui_test::settle();
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(last, clip);
  auto lines = journalLines(dir / "journal", "clipboard");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "{\"kind\":\"clipboard\",\"urls\":[\"https://one.example.com/a\",\"https://two.example.com/b\"]}");

  // A click beside the dialog leaves it open.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog, &press);
  EXPECT_FALSE(dialog->finished());
  // Its close button closes it, and nothing opens.
  auto* close = dialog->card()->findChild<QToolButton*>("close");
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_TRUE(dialog->finished());
  EXPECT_EQ(stops, 0);

  // Back again without a new copy: no dialog.
  ui_test::settle();
  EXPECT_EQ(resume(), nullptr);
  EXPECT_TRUE(ModalDialog::openOn(&window).isEmpty());
  // No text, or text without an address: no dialog, though the text is remembered.
  clip = "";
  EXPECT_EQ(resume(), nullptr);
  clip = QString::fromUtf8("只是文字");
  EXPECT_EQ(resume(), nullptr);
  EXPECT_EQ(last, clip);
  EXPECT_EQ(journalLines(dir / "journal", "clipboard").size(), 1u);
}

TEST_F(ClipboardOffer, EnterPicksTheCurrentAddressOnceTheMainServerHasStopped) {
  clip = "https://one.example.com/a https://two.example.com/b";
  ModalDialog* dialog = resume();
  ASSERT_NE(dialog, nullptr);
  QListWidget* list = clipboardOfferList(dialog);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(list, &down);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(list, &enter);
  EXPECT_TRUE(dialog->finished());
  EXPECT_EQ(stops, 1);
  // The page waits for the stop.
  EXPECT_TRUE(opened.isEmpty());
  stopDone(HandOverResult{true, 9099});
  EXPECT_EQ(opened, QStringList{"https://two.example.com/b"});
}

TEST_F(ClipboardOffer, AMainServerThatRunsOnOpensNoPage) {
  clip = "https://one.example.com/a";
  ModalDialog* dialog = resume();
  ASSERT_NE(dialog, nullptr);
  clipboardOfferList(dialog)->item(0)->setSelected(true);
  Q_EMIT clipboardOfferList(dialog)->itemClicked(clipboardOfferList(dialog)->item(0));
  ASSERT_EQ(stops, 1);
  stopDone(HandOverResult{false, 9099});
  EXPECT_TRUE(opened.isEmpty());
}

// ---- the hand-over and the page's own server ----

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
    script.write("#!/bin/sh\nfor a; do [ \"$a\" = -nostdin ] && exit 1; last=$a; done\n"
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

namespace {
// A self-signed authority and a leaf it signs, as DER; every authority made here has the same name.
struct Authority {
  QByteArray root, leaf;
};
Authority makeAuthority(const fs::path& folder, const std::string& tag) {
  const std::string base = (folder / tag).string();
  auto ok = [](const std::vector<std::string>& args) { return runProcess(args).exitCode == 0; };
  Authority out;
  if (!ok({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".ca.key", "-out",
           base + ".ca.crt", "-subj", "/CN=Same Name Authority", "-days", "2", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}) ||
      !ok({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", base + ".key", "-out", base + ".csr", "-subj",
           "/CN=leaf.example.com"}) ||
      !ok({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", base + ".ca.crt", "-CAkey", base + ".ca.key",
           "-set_serial", "7", "-out", base + ".crt", "-days", "2"}))
    return out;
  auto der = [](const std::string& pem) {
    QFile file(QString::fromStdString(pem));
    file.open(QIODevice::ReadOnly);
    return QSslCertificate(file.readAll(), QSsl::Pem).toDer();
  };
  out.root = der(base + ".ca.crt");
  out.leaf = der(base + ".crt");
  return out;
}
}  // namespace

TEST(WebCaptureText, AChainWithoutItsRootIsOursOnlyWhenOurRootSignedIt) {
  TempDir dir;
  const Authority ours = makeAuthority(dir.path(), "ours");
  const Authority theirs = makeAuthority(dir.path(), "theirs");  // the same name, another key
  ASSERT_FALSE(ours.leaf.isEmpty());
  ASSERT_FALSE(theirs.leaf.isEmpty());
  EXPECT_TRUE(chainEndsInRoot({ours.leaf}, ours.root));
  EXPECT_TRUE(chainEndsInRoot({ours.leaf, ours.root}, ours.root));
  EXPECT_FALSE(chainEndsInRoot({theirs.leaf}, ours.root));
  EXPECT_FALSE(chainEndsInRoot({theirs.leaf, theirs.root}, ours.root));
}
