// The main window's rules without the engine: address keys, track pairing, how captured
// exchanges enter the view, the window's download table and the ticker's steps.
#include <gtest/gtest.h>

#include <fstream>

#include <QLabel>
#include <QToolButton>
#include <QTemporaryDir>

#include "ui/shell_support.h"
#include "ui/http_test_server.h"
#include "ui/ui_support.h"
#include "base/base64.h"
#include "l10n/app_localizations.h"
#include "support/loop.h"
#include "support/temp_dir.h"
#include "ui/core/configuration.h"
#include "ui/core/download_manager.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"
#include "ui/engine/engine_handle.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/titled_dialog.h"
#include "ui/theme/fluent_app.h"
#include "ui/theme/contrast.h"
#include "ui/shell/home_page.h"
#include "ui/shell/window_frame.h"
#include "ui/shell/capture/capture_row.h"
#include "ui/shell/capture/capture_list_model.h"
#include "ui/shell/search_bar.h"
#include "ui/core/scheduler.h"
#include "ui/core/seams.h"
#include "network/components/manager/request_block_manager.h"
#include "network/components/request_block.h"
#include "network/services/localizations.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
using lumiqo::ui::theme::FluentApp;
using lumiqo::ui::theme::Screen;

namespace {

std::shared_ptr<HttpRequest> request(const std::string& url) {
  auto r = std::make_shared<HttpRequest>(HttpMethod::get, url);
  r->requestId = newRequestId();
  return r;
}

std::shared_ptr<HttpResponse> respond(const std::shared_ptr<HttpRequest>& r, int status, const std::string& type) {
  auto resp = std::make_shared<HttpResponse>(HttpStatus::valueOf(status));
  if (!type.empty()) resp->headers.add("Content-Type", type);
  resp->request = r;
  r->response = resp;
  return resp;
}

std::string rc(const std::string& text) {
  const Bytes bytes(text.begin(), text.end());
  return base64Encode(bytes);
}

}  // namespace

TEST(MainWindowKeys, AddressWithoutNamedParameters) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"http://a.test/v.mp4?_session_id=1&x=2", "http://a.test/v.mp4?x=2"},
      {"http://a.test/v.mp4?x=2&testst=9&_session_id=1", "http://a.test/v.mp4?x=2"},
      // The rebuilt query is set even when it is empty: the key of every address is made alike.
      {"http://a.test/v.mp4", "http://a.test/v.mp4?"},
      {"http://a.test/v.mp4?_session_id=1", "http://a.test/v.mp4?"},
      // A query that cannot be decoded is kept as it stands: the key still comes from the raw text.
      {"http://a.test/v.mp4?_session_id=%zz", "http://a.test/v.mp4?_session_id=%zz"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lumiqo::ui::shell::utils::requestUrlExceptQuery(c.url, {"_session_id", "testst"}), c.expected) << c.url;
  }
  auto one = request("http://a.test/v.mp4?_session_id=1&x=2");
  auto other = request("http://a.test/v.mp4?x=2&_session_id=2");
  auto third = request("http://a.test/v.mp4?x=3");
  EXPECT_EQ(urlKey(*one), urlKey(*other));
  EXPECT_NE(urlKey(*one), urlKey(*third));
  EXPECT_EQ(urlMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MainWindowKeys, PairingKeyOfSeparateTracks) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"http://a.test/t?rc=" + rc("x@key1@y"), "key1"},
      {"http://a.test/t?rc=" + rc("no at signs"), ""},
      {"http://a.test/t?rc=" + rc("x@broken\n@y@key2@"), "y"},
      {"http://a.test/t?rc=***", ""},  // no Base64
      {"http://a.test/t?other=1", ""},
      {"http://a.test/t?rc=%zz", ""},  // an undecodable query
  };
  for (const Case& c : cases) EXPECT_EQ(lumiqo::ui::shell::utils::getPatterString(c.url), c.expected) << c.url;

  CaptureBudget budget;
  CaptureStore store{budget};
  ManualScheduler clock;
  CaptureList model(store, {}, clock);
  auto video = request("http://a.test/media-video-hvc1?rc=" + rc("v@pair@"));
  auto audio = request("http://a.test/media-audio-und-mp4a?rc=" + rc("a@pair@"));
  auto strange = request("http://a.test/media-audio-und-mp4a?rc=" + rc("a@other@"));
  auto bareVideo = request("http://b.test/media-video-hvc1");
  auto bareAudio = request("http://b.test/media-audio-und-mp4a");
  for (auto& r : {strange, video, audio}) store.report(r);
  EXPECT_EQ(model.searchAudioTrackUrl(*video).toStdString(), audio->requestUrl());
  EXPECT_EQ(model.searchVideoTrackUrl(*audio).toStdString(), video->requestUrl());
  EXPECT_EQ(model.searchAudioTrackUrl(*audio), QString()) << "an audio track has no audio partner";
  // Two tracks without "rc" share the empty key and pair.
  store.clear();
  for (auto& r : {bareVideo, bareAudio}) store.report(r);
  EXPECT_EQ(model.searchAudioTrackUrl(*bareVideo).toStdString(), bareAudio->requestUrl());
}

TEST(MainWindowFeed, RowsEnterOnceAndARejectedResponseSchedulesNothing) {
  CaptureBudget budget;
  CaptureStore store{budget};
  ManualScheduler clock;
  std::vector<QString> tips;
  CaptureList model(
      store, [&](const QString& t) { tips.push_back(t); }, clock);
  int repaints = 0;
  model.repaint = [&] { ++repaints; };
  model.initState();
  clock.advance(std::chrono::seconds(2));
  repaints = 0;

  // The default filter (video, not 403): nothing at request time.
  auto clip = request("http://a.test/c.mp4?_session_id=1");
  store.report(clip);
  EXPECT_EQ(model.viewCount(), 0u);

  // A 403 video is rejected: no row and no repaint scheduled.
  auto denied = request("http://a.test/d.mp4");
  store.report(denied);
  model.addResponse(respond(denied, 403, "video/mp4"));
  EXPECT_EQ(model.viewCount(), 0u);
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_FALSE(model.repaintPending);

  // The passing response shows its request, once per address key.
  model.addResponse(respond(clip, 200, "video/mp4"));
  ASSERT_EQ(model.viewCount(), 1u);
  auto variant = request("http://a.test/c.mp4?_session_id=2");
  respond(variant, 200, "video/mp4");
  EXPECT_TRUE(model.hasRequest(*variant));
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(tips.back(), "[1]");

  // With no filter a request shows at request time.
  model.search(SearchModel());
  const std::size_t shown = model.viewCount();
  auto pending = request("http://a.test/p");
  store.report(pending);
  EXPECT_EQ(model.viewCount(), shown + 1);
}

TEST(MainWindowFeed, SelectionMapMarksOneRequest) {
  CaptureBudget budget;
  CaptureStore store{budget};
  ManualScheduler clock;
  CaptureList model(store, {}, clock);
  auto a = request("http://a.test/1");
  auto b = request("http://a.test/2");
  model.prepareRow(*a);
  model.prepareRow(*b);
  EXPECT_FALSE(model.checked(a->requestId));
  (*model.checkedById)[a->requestId] = true;
  EXPECT_TRUE(model.checked(a->requestId));
  EXPECT_FALSE(model.checked(b->requestId));
  auto stored = std::any_cast<std::shared_ptr<std::map<std::string, bool>>>(b->attributes["checked"]);
  EXPECT_EQ(stored, model.checkedById) << "every row carries the one map";
}

TEST(MainWindowDownloads, ATargetDownloadingIsNotStartedTwice) {
  ui_test::TestHttpServer server([](const ui_test::TestRequest&) {
    ui_test::TestResponse answer;
    answer.body = QByteArray(4000, 'x');
    answer.holdAfter = 100;
    return answer;
  });
  QTemporaryDir folder;
  DownloadManager downloads;
  DownloadTable table(downloads);
  DownloadRecord bean;
  bean.url = server.url("/file.bin");
  bean.fileName = "file.bin";
  bean.id = QString("request-1");
  ASSERT_TRUE(table.start(nullptr, bean, folder.path(), bean.url));
  EXPECT_TRUE(table.running("request-1"));
  EXPECT_EQ(table.find("request-1")->bean.state, ButtonState::running);
  EXPECT_FALSE(table.start(nullptr, bean, folder.path(), bean.url)) << "the second start of a running target";
  ASSERT_TRUE(ui_test::waitUntil([&] { return server.held() == 1; }));
  EXPECT_EQ(server.requestCount("/file.bin"), 1);
  server.release();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !table.running("request-1"); }));
  EXPECT_EQ(ui_test::readFile(std::filesystem::path(folder.path().toStdString()) / "file.bin").size(), 4000u);

  // A cancelled download leaves the table at once.
  bean.id = QString("request-2");
  bean.fileName = "other.bin";
  ASSERT_TRUE(table.start(nullptr, bean, folder.path(), bean.url));
  EXPECT_TRUE(table.cancel("request-2"));
  EXPECT_FALSE(table.running("request-2"));
  EXPECT_FALSE(table.cancel("request-2"));
}

TEST(MainWindowTicker, StepsDownThenJumpsBackToTheTop) {
  MarqueeTextModel state(28);
  std::vector<std::optional<int>> steps;
  for (int i = 0; i < 4; ++i) steps.push_back(state.step(3));
  EXPECT_EQ(steps, (std::vector<std::optional<int>>{28, 56, std::nullopt, 28}));
  MarqueeTextModel empty(28);
  EXPECT_EQ(empty.step(0), std::nullopt);
  EXPECT_EQ(empty.offset(), 0);
}

TEST(MainWindowHome, TipFeedAndRemoval) {
  TempDir dir;
  AppConfiguration settings(dir.path() / "UiConfig", dir.path());
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  ManualScheduler clock;
  ui_test::ShellObjects shell;
  CaptureStore store(shell.budget);
  HomePageState home(engine, settings, shell.context(settings), store, clock);

  // "[0]" reads "Ready." while the proxy does not run, in the active language.
  home.onOperationTipNotifier("[0]");
  l10n::setActiveLanguage("en");
  EXPECT_EQ(home.tipText(), "Ready.");
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(home.tipText(), QString::fromUtf8("就绪."));
  l10n::setActiveLanguage("en");
  home.isRunning = true;
  EXPECT_EQ(home.tipText(), "[0]");
  home.onOperationTipNotifier("[3]");
  home.isRunning = false;
  EXPECT_EQ(home.tipText(), "[3]");

  // The feed: a request reported again is listed once; a variant of a shown address is not
  // listed at all; removing a row takes it out of the master list too.
  CaptureViewState& view = home.ensureSequence();
  view.model().search(SearchModel());
  auto clip = request("http://a.test/c.mp4?_session_id=1");
  store.report(clip);
  store.report(clip);
  auto variant = request("http://a.test/c.mp4?_session_id=2");
  store.report(variant);
  auto other = request("http://a.test/other");
  store.report(other);
  store.answer(respond(other, 200, "text/html"));
  EXPECT_EQ(home.capturedRequests().size(), 2u);
  EXPECT_EQ(view.model().viewCount(), 2u);
  view.model().remove({clip});
  EXPECT_EQ(home.capturedRequests().size(), 1u);
  EXPECT_EQ(view.model().viewCount(), 1u);
  home.onClearAllRequest();
  EXPECT_EQ(home.capturedRequests().size(), 0u);
  EXPECT_EQ(view.model().viewCount(), 0u);
}

TEST(MainWindowRows, DeletingTheSavedFileTellsHowItWent) {
  TempDir dir;
  const auto saves = dir.path() / "saves";
  std::filesystem::create_directories(saves);
  AppConfiguration settings(dir.path() / "UiConfig", saves);
  settings.initConfig();
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  CaptureBudget budget;
  CaptureStore store{budget};
  ManualScheduler clock;
  CaptureList model(store, {}, clock);
  DownloadManager downloads;
  Seams seams;
  CaptureRows rows(engine, settings, downloads, seams, model);
  QWidget window;
  window.resize(400, 300);
  window.show();
  rows.setContext(&window);
  auto clip = request("http://a.test/media/clip.mp4");
  respond(clip, 200, "video/mp4");
  CaptureRowState& row = rows.state(clip);
  ASSERT_FALSE(row.getFileNameL().isEmpty());
  const auto saved = saves / row.getFileNameL().toStdString();
  { std::ofstream(saved) << "saved"; }
  setSavedFile(*clip, SavedFile{clip->requestUrl(), saved});
  row.forgetFileCheck();
  ASSERT_EQ(row.currentDownload().state, ButtonState::complete);

  auto toast = [&] { return Toast::shownOn(&window) ? Toast::shownOn(&window)->text() : QString(); };
  row.deleteLocalFile();
  EXPECT_EQ(toast(), "Delete success");
  EXPECT_FALSE(std::filesystem::exists(saved));
  EXPECT_EQ(row.currentDownload().state, ButtonState::download);
  row.deleteLocalFile();
  EXPECT_EQ(toast(), "File not found");
}

// The rows of a capture list over an engine of their own, in a temporary home.
struct RowsHome {
  RowsHome() {
    std::filesystem::create_directories(dir.path() / "saves");
    settings.initConfig();
  }
  TempDir dir;
  AppConfiguration settings{dir.path() / "UiConfig", dir.path() / "saves"};
  EngineHandle engine{EngineOptions{dir.path() / "settings", dir.path() / "support", 1}};
  CaptureBudget budget;
  CaptureStore store{budget};
  ManualScheduler clock;
  CaptureList model{store, {}, clock};
  DownloadManager downloads;
  Seams seams;
  CaptureRows rows{engine, settings, downloads, seams, model};
};

// A failure report reaches its row through the bridge: the row names the https target and the
// reason, and has nothing to download (no button, no Download entry, a press starts nothing).
TEST(MainWindowRows, AFailedExchangeShowsItsReasonAndOffersNoDownload) {
  RowsHome home;
  CaptureRows& rows = home.rows;
  CaptureBudget budget;
  CaptureStore store(budget);
  CaptureBridge bridge(store);
  std::shared_ptr<HttpRequest> shown;
  bool answered = false;
  QObject::connect(&store, &CaptureStore::added, [&](const std::shared_ptr<HttpRequest>& r) { shown = r; });
  QObject::connect(&store, &CaptureStore::updated,
                   [&](const std::shared_ptr<HttpRequest>&, CaptureStore::Change change) {
                     answered = answered || change == CaptureStore::Change::answered;
                   });

  // As the engine reports a tunnel whose real server's certificate was not trusted.
  const std::string reason = "certificate verify failed: unable to get local issuer certificate";
  auto failed = std::make_shared<HttpRequest>(HttpMethod::connect, "https://localhost:27111");
  failed->requestId = newRequestId();
  failed->hostAndPort = HostAndPort("https://", "localhost", 27111);
  auto response = std::make_shared<HttpResponse>(HttpStatus{-2, "SSL handshake failed, please check the certificate"});
  response->failureReason = reason;
  response->requestId = failed->requestId;
  response->request = failed;
  failed->response = response;
  bridge.listener()->onRequest(failed);
  bridge.listener()->onResponse(response);
  ASSERT_TRUE(ui_test::waitUntil([&] { return answered; }));
  ASSERT_TRUE(shown);

  CaptureRowState& row = rows.state(shown);
  const RowLook look = row.look();
  EXPECT_EQ(look.title, "[-2] https://localhost:27111");
  EXPECT_EQ(look.failure.toStdString(), reason);
  EXPECT_FALSE(look.hasButton);
  for (const MenuEntry& entry : row.contextualMenu()) EXPECT_NE(entry.english, "Download");
  row.pressButton();
  EXPECT_FALSE(rows.downloads().running(shown->requestId));

  // A row of an answered exchange keeps its button and its Download entry.
  auto clip = request("http://a.test/media/clip.mp4");
  respond(clip, 200, "video/mp4");
  CaptureRowState& good = rows.state(clip);
  EXPECT_TRUE(good.look().hasButton);
  EXPECT_TRUE(good.look().failure.isEmpty());
  bool offered = false;
  for (const MenuEntry& entry : good.contextualMenu()) offered = offered || entry.english == "Download";
  EXPECT_TRUE(offered);
}

// What the block and rewrite stages did reaches the row: a blocked exchange reads "Blocked" with
// the reason and has nothing to download; a rewritten one says so after its status.
TEST(MainWindowRows, BlockedAndRewrittenExchangesSaySoInTheUsersLanguage) {
  RowsHome home;
  CaptureRows& rows = home.rows;
  std::filesystem::create_directories(home.dir.path() / "rules");
  std::ofstream(home.dir.path() / "rules" / "request_block.json")
      << R"({"enabled": true, "list": [{"enabled": true, "url": "http://a.test/ads", "type": "blockRequest"},)"
      << R"({"enabled": true, "url": "http://a.test/video", "type": "blockResponse"}]})";
  std::unique_ptr<RequestBlockManager> slot;
  RequestBlockInterceptor block(
      [&]() -> RequestBlockManager& { return RequestBlockManager::instanceIn(slot, home.dir.path() / "rules"); });

  struct Case {
    const char* what;
    const char* language;
    std::function<std::shared_ptr<HttpRequest>()> exchange;
    std::string title;
    std::string failure;
  };
  auto blockedRequest = [&] {
    auto r = request("http://a.test/ads/1.js");
    TestLoop().run(block.onRequest(r));
    return r;
  };
  auto blockedResponse = [&] {
    auto r = request("http://a.test/video/1.mp4");
    auto answer = respond(r, 200, "video/mp4");
    TestLoop().run(block.onResponse(r, answer));
    return r;
  };
  auto rewritten = [&] {
    auto r = request("http://a.test/api/user");
    respond(r, 200, "application/json")->rewrittenBy = "Pin the API";
    return r;
  };
  const std::vector<Case> cases = {
      {"a blocked request", "en", blockedRequest, "[Blocked] http://a.test/ads/1.js",
       "Request stopped by a block rule; it was not sent"},
      {"a blocked request", "zh", blockedRequest, "[已拦截] http://a.test/ads/1.js", "请求已被拦截规则拦截，没有发出"},
      {"a blocked response", "en", blockedResponse, "[Blocked] http://a.test/video/1.mp4",
       "Response stopped by a block rule (the server answered 200)"},
      {"a rewritten response", "en", rewritten, "[200, rewritten] http://a.test/api/user", ""},
      {"a rewritten response", "zh", rewritten, "[200，已重写] http://a.test/api/user", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " in " + c.language);
    l10n::setActiveLanguage(c.language);
    Localizations::setChosenLanguage(
        [language = std::string(c.language)] { return std::optional<std::string>(language); });
    auto exchange = c.exchange();
    CaptureRowState& row = rows.state(exchange);
    const RowLook look = row.look();
    EXPECT_EQ(look.title.toStdString(), c.title);
    EXPECT_EQ(look.failure.toStdString(), c.failure);
    EXPECT_EQ(look.hasButton, c.failure.empty()) << "a blocked exchange has nothing to download";
    bool offered = false;
    for (const MenuEntry& entry : row.contextualMenu()) offered = offered || entry.english == "Download";
    EXPECT_EQ(offered, c.failure.empty());
  }
  l10n::setActiveLanguage("en");
  Localizations::setChosenLanguage(nullptr);
}

TEST(MainWindowRows, DownloadNamesAreCleanedAndFitTheFileSystem) {
  TempDir dir;
  const auto saves = dir.path() / "saves";
  std::filesystem::create_directories(saves);
  AppConfiguration settings(dir.path() / "UiConfig", saves);
  settings.initConfig();
  settings.setImageFileSavingPath(saves.string());
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  CaptureBudget budget;
  CaptureStore store{budget};
  ManualScheduler clock;
  CaptureList model(store, {}, clock);
  DownloadManager downloads;
  Seams seams;
  CaptureRows rows(engine, settings, downloads, seams, model);
  QWidget window;
  window.resize(400, 300);
  window.show();
  rows.setContext(&window);
  ui_test::TestHttpServer origin([](const ui_test::TestRequest&) {
    ui_test::TestResponse response;
    response.body = "video bytes";
    response.holdAfter = 4;  // the rest comes once the test has seen the part file
    return response;
  });
  const std::string longStem(300, 'v');
  struct Case {
    const char* name;
    std::string path;
    std::string saved;
  } cases[] = {
      // A right-to-left override would show "…4pm.exe" as "…exe.mp4".
      {"bidirectional override", "/media/clip%E2%80%AE4pm.exe", "clip4pm.exe"},
      {"isolates and marks", "/media/%E2%81%A6a%E2%80%8Fb%E2%81%A9.mp4", "ab.mp4"},
      {"control characters", "/media/a%07b%C2%85c.mp4", "abc.mp4"},
      {"too long for the file system", "/media/" + longStem + ".mp4", std::string(251, 'v') + ".mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = request(origin.url(QString::fromStdString(c.path)).toStdString());
    respond(clip, 200, "video/mp4");
    CaptureRowState& row = rows.state(clip);
    EXPECT_EQ(row.getFileNameL().toStdString(), c.saved);
    row.pressButton();
    // While it downloads, its bytes gather in a part file that fits the limit too.
    ASSERT_TRUE(ui_test::waitUntil([&] { return origin.held() == 1; }));
    bool partSeen = false;
    ASSERT_TRUE(ui_test::waitUntil([&] {
      for (const auto& entry : std::filesystem::directory_iterator(saves)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.substr(name.size() - 5) == ".part") {
          partSeen = name.size() <= 255;
          return true;
        }
      }
      return false;
    }));
    EXPECT_TRUE(partSeen);
    origin.release();
    ASSERT_TRUE(ui_test::waitUntil([&] { return std::filesystem::exists(saves / c.saved); })) << c.saved;
    EXPECT_EQ(ui_test::readFile(saves / c.saved), "video bytes");
  }

  // The address is fetched as captured: encoded dots stay, and so does the query.
  for (const char* path : {"/media/x/%2e%2e?sig=a%2Fb&n=1", "/media/%2E%2E/clip.mp4", "/media/other.mp4?q=%41"}) {
    SCOPED_TRACE(path);
    auto clip = request(origin.url(QString::fromLatin1(path)).toStdString());
    respond(clip, 200, "video/mp4");
    CaptureRowState& row = rows.state(clip);
    const std::string saved = row.getFileNameL().toStdString();
    const int before = static_cast<int>(origin.requests().size());
    row.pressButton();
    ASSERT_TRUE(ui_test::waitUntil([&] { return origin.held() == 1; }));
    origin.release();
    ASSERT_TRUE(ui_test::waitUntil([&] { return std::filesystem::exists(saves / saved); })) << saved;
    ASSERT_EQ(static_cast<int>(origin.requests().size()), before + 1);
    const QByteArray target = origin.requests().back().target;
    if (std::string(path).find("%2") != std::string::npos)
      EXPECT_EQ(target.toStdString(), path);
    else
      EXPECT_TRUE(target == path || target == "/media/other.mp4?q=A") << target.toStdString();
    EXPECT_EQ(ui_test::readFile(saves / saved), "video bytes");
  }
}

// Rows whose addresses end in the same name: each download gets its own file, a row is "saved"
// only for the file its own download wrote, and the menu's deletion deletes only that file.
TEST(MainWindowRows, EachRowSavesItsOwnFileAndShowsOnlyThat) {
  TempDir dir;
  const auto saves = dir.path() / "saves";
  std::filesystem::create_directories(saves);
  AppConfiguration settings(dir.path() / "UiConfig", saves);
  settings.initConfig();
  settings.setImageFileSavingPath(saves.string());
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  CaptureBudget budget;
  CaptureStore store{budget};
  ManualScheduler clock;
  CaptureList model(store, {}, clock);
  DownloadManager downloads;
  Seams seams;
  CaptureRows rows(engine, settings, downloads, seams, model);
  ui_test::TestHttpServer origin([](const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    response.body = "bytes of " + request.target;
    return response;
  });
  auto video = request(origin.url("/media-video-hvc1/track.mp4").toStdString());
  auto audio = request(origin.url("/media-audio-und-mp4a/track.mp4").toStdString());
  auto clip = request(origin.url("/a/clip.mp4").toStdString());
  auto otherClip = request(origin.url("/b/clip.mp4").toStdString());
  for (const auto& r : {video, audio, clip, otherClip}) respond(r, 200, "video/mp4");

  auto download = [&](const std::shared_ptr<HttpRequest>& r) {
    rows.state(r).pressButton();
    EXPECT_TRUE(ui_test::waitUntil([&] { return rows.state(r).look().button == ButtonState::complete; }));
    return std::filesystem::path(rows.state(r).look().localPath.toStdString());
  };
  const auto videoFile = download(video);
  const auto audioFile = download(audio);
  EXPECT_EQ(videoFile, saves / "track.mp4");
  EXPECT_EQ(audioFile, saves / "track (1).mp4");
  EXPECT_EQ(ui_test::readFile(videoFile), "bytes of /media-video-hvc1/track.mp4");
  EXPECT_EQ(ui_test::readFile(audioFile), "bytes of /media-audio-und-mp4a/track.mp4");

  // A second clip.mp4 from another address: not shown as saved before its own download.
  const auto clipFile = download(clip);
  rows.renew();
  RowLook other = rows.state(otherClip).look();
  EXPECT_EQ(other.button, ButtonState::download);
  EXPECT_TRUE(other.localPath.isEmpty());
  bool offersFileEntries = false;
  for (const MenuEntry& entry : rows.state(otherClip).contextualMenu()) {
    offersFileEntries = offersFileEntries || entry.english == "Delete Local File" || entry.english == "Open File";
  }
  EXPECT_FALSE(offersFileEntries);
  const auto otherFile = download(otherClip);
  EXPECT_EQ(otherFile, saves / "clip (1).mp4");
  EXPECT_EQ(ui_test::readFile(clipFile), "bytes of /a/clip.mp4");

  // A repaint finds each row's file again; deleting one leaves the other alone.
  rows.renew();
  EXPECT_EQ(rows.state(clip).look().localPath.toStdString(), clipFile.string());
  rows.state(otherClip).deleteLocalFile();
  EXPECT_FALSE(std::filesystem::exists(otherFile));
  EXPECT_TRUE(std::filesystem::exists(clipFile));
  EXPECT_EQ(rows.state(otherClip).look().button, ButtonState::download);
}

// Deleting a row whose download runs stops it: no file, no part left behind.
TEST(MainWindowRows, DeletingARowCancelsItsDownload) {
  TempDir dir;
  const auto saves = dir.path() / "saves";
  std::filesystem::create_directories(saves);
  AppConfiguration settings(dir.path() / "UiConfig", saves);
  settings.initConfig();
  settings.setImageFileSavingPath(saves.string());
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  CaptureBudget budget;
  CaptureStore store{budget};
  ManualScheduler clock;
  CaptureList model(store, {}, clock);
  DownloadManager downloads;
  Seams seams;
  CaptureRows rows(engine, settings, downloads, seams, model);
  ui_test::TestHttpServer origin([](const ui_test::TestRequest&) {
    ui_test::TestResponse response;
    response.body = QByteArray(100000, 'v');
    response.holdAfter = 1000;
    return response;
  });
  auto clip = request(origin.url("/clip.mp4").toStdString());
  respond(clip, 200, "video/mp4");
  store.report(clip);
  rows.state(clip).pressButton();
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return std::filesystem::exists(DownloadManager::partPath(saves / "clip.mp4")); }));
  ASSERT_TRUE(rows.downloads().running(clip->requestId));
  bool deleted = false;
  for (const MenuEntry& entry : rows.state(clip).contextualMenu()) {
    if (entry.english == "Delete the Record") {
      entry.action();
      deleted = true;
    }
  }
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(rows.downloads().running(clip->requestId));
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return !std::filesystem::exists(DownloadManager::partPath(saves / "clip.mp4")); }));
  origin.release();
  ui_test::settle();
  EXPECT_FALSE(std::filesystem::exists(saves / "clip.mp4"));
}

TEST(MainWindowFrame, DoubleClickMaximisesThenRestores) {
  TempDir dir;
  AppConfiguration settings(dir.path() / "UiConfig", dir.path());
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  ShutdownCoordinator exit;
  DownloadManager downloads;
  FileDialogs dialogs;
  Seams seams;
  QWidget window;
  auto* buttons = new WindowButtons(engine, settings, exit, downloads, dialogs, seams);
  auto* bar = new WindowTitleBar(new QLabel("Lumiqo"), buttons, &window);
  window.resize(800, 500);
  window.show();
  EXPECT_EQ(bar->height(), WindowTitleBar::kHeight);
  bar->toggleMaximized();
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
  bar->toggleMaximized();
  EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
}

// The best contrast any pixel of `button` reaches against the surface it sits on, as drawn inside
// `holder` (a transparent button shows its holder's background).
double drawnContrast(QWidget* holder, QWidget* button) {
  const QImage shot = holder->grab().toImage();
  const QRect area(button->mapTo(holder, QPoint()), button->size());
  const QColor surface = shot.pixelColor(area.topLeft() + QPoint(1, 1));
  double best = 1.0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      best = std::max(best, theme::contrastRatio(shot.pixelColor(x, y), surface));
    }
  }
  return best;
}

// The caption's gear and a dialog's close mark read at 4.5:1 in both themes.
TEST(MainWindowFrame, TheGearAndADialogsCloseMarkReadInBothThemes) {
  TempDir dir;
  AppConfiguration settings(dir.path() / "UiConfig", dir.path());
  settings.initConfig();
  class Empty final : public Screen {
   public:
    std::string name() const override { return "Main"; }
    QWidget* build(QWidget* parent) override { return new QWidget(parent); }
  };
  FluentApp app(std::make_shared<Empty>(), settings);
  app.start();
  app.root()->resize(800, 500);
  app.root()->show();
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  ShutdownCoordinator exit;
  DownloadManager downloads;
  FileDialogs dialogs;
  Seams seams;
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    settings.themeMode(mode);
    ui_test::settle();
    QWidget window;
    auto* buttons = new WindowButtons(engine, settings, exit, downloads, dialogs, seams);
    auto* bar = new WindowTitleBar(new QLabel("Lumiqo"), buttons, &window);
    window.resize(800, 500);
    window.show();
    ui_test::settle();
    EXPECT_GE(drawnContrast(bar, buttons->settingsButton()), theme::kTextContrast);

    TitledDialogOptions options;
    options.title = "Preferences";
    auto dialog = showTitledDialog(app.root(), new QLabel("content"), options);
    ui_test::settle();
    ASSERT_TRUE(dialog);
    auto* close = dialog->card()->findChild<QToolButton*>("dialogClose");
    ASSERT_NE(close, nullptr);
    EXPECT_GE(drawnContrast(dialog->card(), close), theme::kTextContrast);
    dialog->finish(std::nullopt);
    ui_test::settle();
  }
  settings.finishWrites();
}

TEST(MainWindowSearchBar, AnAddedButtonSitsBetweenTheTickerAndRepair) {
  TempDir dir;
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  ManualScheduler clock;
  ShutdownCoordinator exit;
  FileDialogs dialogs;
  Seams seams;
  SearchBarState state(engine, exit, dialogs, seams, {}, clock);
  QPointer<QWidget> made;
  SearchBar bar(state, [&made](QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName("webCapture");
    made = button;
    return button;
  });
  bar.resize(1100, 80);
  bar.show();
  ui_test::settle();
  ASSERT_TRUE(made);
  EXPECT_TRUE(bar.isAncestorOf(made));
  const int x = made->mapTo(&bar, QPoint()).x();
  EXPECT_GT(x, bar.ticker()->mapTo(&bar, QPoint()).x());
  EXPECT_LT(x, bar.repairButton()->mapTo(&bar, QPoint()).x());

  // A chosen filter pressed again changes nothing; another one hands the model on.
  int searches = 0;
  SearchBarState counted(engine, exit, dialogs, seams,
                         SearchBarState::Callbacks{{}, [&](const SearchModel&) { ++searches; }, {}, {}}, clock);
  counted.chooseContent(ContentType::video);
  counted.pressApp(0);
  EXPECT_EQ(searches, 0);
  counted.chooseContent(ContentType::image);
  counted.pressApp(2);
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(counted.searchModel.responseContentType, ContentType::image);
  EXPECT_EQ(counted.searchModel.processInfoName, std::optional<std::string>("douyin"));
}
