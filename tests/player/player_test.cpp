// The player on a virtual display with Qt's media back end: media from loopback origins through
// the relay, the referer the origin demands, live streams without it, the external audio track,
// the buttons' labels, and playback without a sound device.
#include <QAudioDevice>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMediaDevices>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/core/configuration.h"
#include "ui/http_test_server.h"
#include "ui/media_test_support.h"
#include "ui/core/app_modules.h"
#include "ui/shell/capture/player_hooks.h"
#include "ui/shell/player/player_entry.h"
#include "ui/shell/player/media_relay.h"
#include "ui/shell/player/video_player_view.h"
#include "ui/player_test_support.h"
#include "ui/ui_support.h"
#include "ui/testing/test_journal.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;
using media_test::text;

namespace {

RequestPtr mediaRequest(const QString& url, const std::string& contentType = "video/mp4") {
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, url.toStdString());
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->headers.setContentType(contentType);
  response->request = request;
  request->response = response;
  return request;
}

// An origin for the test's media files. Paths under "/stage/stream/" are live streams, which it
// serves only without a referer; everything else only to requests whose referer is
// `refererFor[path]` (by default the address itself).
class Origin {
 public:
  explicit Origin(std::map<QByteArray, QByteArray> files)
      : files_(std::move(files)), server_([this](const ui_test::TestRequest& request) { return answer(request); }) {}
  QString url(const QString& path) const { return server_.url(path); }
  // The referer each media request must carry (by default the address itself).
  std::map<QByteArray, QByteArray> refererFor;
  std::vector<std::pair<QByteArray, QByteArray>> seen;  // path, referer
  int refused = 0;
  // Answers for a path that break off at once, before their body: how many are left to break.
  std::map<QByteArray, int> breakFirst;
  // Answers for a path that send their first 4 KB and then a byte a second: how many are left.
  std::map<QByteArray, int> trickleFirst;

 private:
  ui_test::TestResponse answer(const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    seen.emplace_back(request.target, request.header("referer"));
    auto file = files_.find(request.target);
    const bool live = request.target.startsWith("/stage/stream/");
    QByteArray wanted = live ? QByteArray() : server_.url(QString::fromLatin1(request.target)).toUtf8();
    if (auto it = refererFor.find(request.target); it != refererFor.end()) wanted = it->second;
    if (file == files_.end() || request.header("referer") != wanted) {
      ++refused;
      response.status = file == files_.end() ? 404 : 403;
      return response;
    }
    response.body = file->second;
    response.honourRange = true;
    if (auto cut = breakFirst.find(request.target); cut != breakFirst.end() && cut->second > 0) {
      response.dropAfter = 0;
      --cut->second;
    }
    if (auto slow = trickleFirst.find(request.target); slow != trickleFirst.end() && slow->second > 0) {
      response.trickleAfter = 4096;
      --slow->second;
    }
    response.headers = {{"Content-Type", request.target.endsWith(".m4a") ? "audio/mp4" : "video/mp4"},
                        {"Accept-Ranges", "bytes"}};
    return response;
  }
  std::map<QByteArray, QByteArray> files_;
  ui_test::TestHttpServer server_;
};

class RealPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempDir media;
    mediaDir = media.path();
    ASSERT_TRUE(player_test::makeClip(mediaDir / "clip.mp4", 4));
    ASSERT_TRUE(player_test::makeVideoOnly(mediaDir / "video.mp4", 4));
    ASSERT_TRUE(player_test::makeAudioOnly(mediaDir / "audio.m4a", 4));
  }
  static QByteArray bytes(const char* name) { return QByteArray::fromStdString(ui_test::readFile(mediaDir / name)); }

  RealPlayer() : seams(dir.path()), settings(dir / "settings" / "UiConfig", dir / "documents") {
    journal::redirectForTests((dir / "journal.jsonl").string());
    settings.initConfig();
    window.resize(900, 620);
    window.show();
  }
  ~RealPlayer() override {
    view.reset();
    settings.finishWrites();
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
  }
  VideoPlayerView& showPlayer() {
    view = std::make_unique<VideoPlayerView>(handle, player.services(), settings, &window);
    view->setGeometry(0, 0, 900, 620);
    view->show();
    return *view;
  }
  // Waits until the player plays and its position has passed `ms`.
  bool playsPast(qint64 ms) {
    return ui_test::waitUntil(
        [&] { return view->state().player().state() == "playing" && view->state().player().positionMs() > ms; },
        std::chrono::seconds(30));
  }
  std::vector<journal::Json> journalLines(const std::string& kind) {
    std::vector<journal::Json> lines;
    std::istringstream in(ui_test::readFile(dir / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      auto json = journal::Json::parse(line);
      if (json["kind"] == kind) lines.push_back(json);
    }
    return lines;
  }

  static inline fs::path mediaDir;
  TempDir dir;
  media_test::MediaSeams seams;
  AppConfiguration settings;
  player_test::PlayerObjects player{&seams.seams()};
  QWidget window;
  VideoPlayer handle{capturePlayerHooks()};
  std::unique_ptr<VideoPlayerView> view;
};

TEST_F(RealPlayer, PlaysMediaWhoseOriginDemandsTheReferer) {
  // This machine has no sound device: the video plays all the same.
  const bool silent = QMediaDevices::audioOutputs().isEmpty();
  std::cout << (silent ? "playing without a sound device\n" : "playing with a sound device\n");
  Origin origin({{"/clip.mp4", bytes("clip.mp4")}});
  showPlayer();
  handle.change(mediaRequest(origin.url("/clip.mp4")), QString(), QString());
  ASSERT_TRUE(playsPast(500)) << text(view->state().player().state());
  EXPECT_EQ(origin.refused, 0);
  ASSERT_FALSE(origin.seen.empty());
  for (const auto& [path, referer] : origin.seen) EXPECT_EQ(referer, origin.url("/clip.mp4").toUtf8()) << path.data();
  EXPECT_TRUE(view->downloadButton()->isVisible());
  EXPECT_FALSE(view->recordButton()->isVisible());
  EXPECT_TRUE(view->surface()->showsLiveVideo());

  // The journal tells the state at each change and the position every second while it plays.
  auto reportedPlaying = [&] {
    for (const auto& line : journalLines("player")) {
      if (line["state"] == "playing" && line["positionMs"].get<long long>() > 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(ui_test::waitUntil(reportedPlaying, std::chrono::seconds(10)));
  auto lines = journalLines("player");
  EXPECT_EQ(lines.front()["state"], "loading");
  std::vector<std::string> keys;
  for (const auto& item : lines.front().items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "state", "positionMs"}));

  // A missing file is an error, not a hang.
  handle.change(mediaRequest(origin.url("/missing.mp4")), QString(), QString());
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().player().state() == "error"; }, std::chrono::seconds(30)));
}

// The platform's player gives up on a load whose connections keep breaking off (after a few tries
// of its own); the player tries once more, and only once.
TEST_F(RealPlayer, ALoadThatBreaksOffIsTriedOnceMore) {
  Origin origin({{"/clip.mp4", bytes("clip.mp4")}, {"/gone.mp4", bytes("clip.mp4")}});
  auto asked = [&origin](const QByteArray& path) {
    return std::count_if(origin.seen.begin(), origin.seen.end(), [&](const auto& s) { return s.first == path; });
  };
  origin.breakFirst["/clip.mp4"] = 4;
  showPlayer();
  handle.change(mediaRequest(origin.url("/clip.mp4")), QString(), QString());
  ASSERT_TRUE(playsPast(3000)) << text(view->state().player().state());
  EXPECT_GT(asked("/clip.mp4"), 4);

  origin.breakFirst["/gone.mp4"] = 1000;
  handle.change(mediaRequest(origin.url("/gone.mp4")), QString(), QString());
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().player().state() == "error"; }, std::chrono::seconds(30)));
  const auto tries = asked("/gone.mp4");
  ui_test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(asked("/gone.mp4"), tries) << "no further loads once it gave up";
  EXPECT_LE(tries, 12);
}

// A connection that all but stops after the media's start leaves the platform's player "playing"
// at 0 with no error; after standing still for a while the media is loaded once more and plays.
TEST_F(RealPlayer, AMediaThatStandsStillIsLoadedOnceMore) {
  Origin origin({{"/clip.mp4", bytes("clip.mp4")}});
  origin.trickleFirst["/clip.mp4"] = 1;
  showPlayer();
  handle.change(mediaRequest(origin.url("/clip.mp4")), QString(), QString());
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return view->state().player().state() == "playing"; }, std::chrono::seconds(30)));
  EXPECT_EQ(view->state().player().positionMs(), 0);
  ASSERT_TRUE(playsPast(500)) << text(view->state().player().state());
  EXPECT_EQ(origin.trickleFirst["/clip.mp4"], 0);
  EXPECT_GE(origin.seen.size(), 2u);
}

TEST_F(RealPlayer, PlaysALiveStreamWithoutTheReferer) {
  Origin origin({{"/stage/stream/live.mp4", bytes("clip.mp4")}});
  showPlayer();
  handle.change(mediaRequest(origin.url("/stage/stream/live.mp4")), QString(), QString());
  ASSERT_TRUE(playsPast(500)) << text(view->state().player().state());
  EXPECT_EQ(origin.refused, 0);
  for (const auto& [path, referer] : origin.seen) EXPECT_TRUE(referer.isEmpty()) << path.data();
  EXPECT_TRUE(view->recordButton()->isVisible());
  EXPECT_FALSE(view->downloadButton()->isVisible());
  EXPECT_EQ(text(view->recordButton()->text()), "Light Video");

  // Full screen is told to the owner before it begins and before it ends.
  std::vector<bool> told;
  handle.setOnButtonClickCallBack([&](bool on) {
    told.push_back(on);
    EXPECT_NE(view->surface()->isWindow(), on) << "told first";
  });
  view->surface()->setFullScreenShown(true);
  EXPECT_TRUE(view->surface()->isWindow());
  EXPECT_TRUE(playsPast(view->state().player().positionMs()));
  view->surface()->setFullScreenShown(false);
  EXPECT_FALSE(view->surface()->isWindow());
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->surface()->width() > 0 && view->surface()->isVisible(); }));
}

TEST_F(RealPlayer, TheTrackButtonAddsTheAudioTrack) {
  Origin origin({{"/media-video-hvc1/v.mp4", bytes("video.mp4")}, {"/media-audio-und-mp4a/a.m4a", bytes("audio.m4a")}});
  const QString video = origin.url("/media-video-hvc1/v.mp4");
  const QString audio = origin.url("/media-audio-und-mp4a/a.m4a");
  // The audio track is fetched with the played request's address as its referer.
  origin.refererFor["/media-audio-und-mp4a/a.m4a"] = video.toUtf8();
  showPlayer();
  handle.change(mediaRequest(video), QString(), audio);
  ASSERT_TRUE(playsPast(300));
  QPushButton* track = view->trackButton();
  ASSERT_TRUE(track->isVisible());
  EXPECT_EQ(text(track->text()), "No sound? Click here to try it!");
  track->click();
  // The label changes once the track has loaded.
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().audioBtnPress(); }, std::chrono::seconds(30)));
  EXPECT_EQ(text(track->text()), "The audio file has been loaded");
  EXPECT_TRUE(view->state().player().hasExternalAudioTrack());
  ASSERT_TRUE(ui_test::waitUntil([&] {
    for (const auto& [path, referer] : origin.seen) {
      if (path == "/media-audio-und-mp4a/a.m4a") return true;
    }
    return false;
  }));
  const qint64 before = view->state().player().positionMs();
  EXPECT_TRUE(playsPast(before + 500)) << "the video goes on with the added track";
  EXPECT_EQ(origin.refused, 0);

  // In Chinese, and for the other kind: the audio is the played request now, so both tracks are
  // fetched with its address as their referer.
  origin.refererFor.erase("/media-audio-und-mp4a/a.m4a");
  origin.refererFor["/media-video-hvc1/v.mp4"] = audio.toUtf8();
  l10n::setActiveLanguage("zh");
  handle.change(mediaRequest(audio, "audio/mp4"), video, QString());
  EXPECT_EQ(text(view->trackButton()->text()), "没视频？点这里试试！");
  view->trackButton()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().audioBtnPress(); }, std::chrono::seconds(30)));
  EXPECT_EQ(text(view->trackButton()->text()), "视频已加载[重载]");

  // A track the origin does not give: the button keeps its first label and the status says why.
  l10n::setActiveLanguage("en");
  origin.refererFor.erase("/media-video-hvc1/v.mp4");
  handle.change(mediaRequest(video), QString(), origin.url("/media-audio-und-mp4a/gone.m4a"));
  ASSERT_TRUE(playsPast(300));
  view->trackButton()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return view->state().statusIsError(); }, std::chrono::seconds(30)));
  EXPECT_EQ(text(view->state().statusText()), "The track cannot be loaded: the server answered 404");
  EXPECT_EQ(text(view->trackButton()->text()), "No sound? Click here to try it!");
}

// The app finds the player's entry by the name and type the library defines it with, and the
// player it makes is a working handle.
TEST(PlayerModule, TheAppFindsTheEntryTheLibraryDefines) {
  EXPECT_EQ(app_modules::find<MakePlayerEntry>(), &lumiqo_make_player);
  std::unique_ptr<PlayerHandle> player = makeCapturePlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->recVideoRunning(), std::nullopt);
}

TEST(Relay, RefusesRequestsWithoutTheItemsToken) {
  const QByteArray body(100000, 'x');
  QByteArray gotReferer;
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest& request) {
    gotReferer = request.header("referer");
    ui_test::TestResponse response;
    response.body = body;
    response.honourRange = true;
    response.headers = {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}};
    return response;
  });
  MediaRelay relay;
  const QUrl relayed = relay.add(QUrl(origin.url("/v.mp4")), {{"referer", "http://page.test/"}});
  ASSERT_EQ(relayed.host(), "127.0.0.1");
  EXPECT_GE(relayed.path().size(), 33) << "128 bits of token";
  QNetworkAccessManager network;
  network.setProxy(QNetworkProxy::NoProxy);
  auto fetch = [&](const QUrl& url, QByteArray range = {}) {
    QNetworkRequest request(url);
    if (!range.isEmpty()) request.setRawHeader("Range", range);
    QNetworkReply* reply = network.get(request);
    EXPECT_TRUE(ui_test::waitUntil([&] { return reply->isFinished(); }));
    reply->deleteLater();
    return std::make_tuple(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                           reply->rawHeader("Content-Range"));
  };

  // The start of the body is looked at first; after it a later part passes through.
  EXPECT_EQ(std::get<0>(fetch(relayed, "bytes=99000-")), 416);
  EXPECT_EQ(std::get<1>(fetch(relayed)), body);
  auto [status, data, contentRange] = fetch(relayed, "bytes=99000-");
  EXPECT_EQ(status, 206);
  EXPECT_EQ(data, body.mid(99000));
  EXPECT_EQ(contentRange, "bytes 99000-99999/100000");
  EXPECT_EQ(gotReferer, "http://page.test/");

  QUrl wrong = relayed;
  QString token = relayed.path();
  token[token.size() - 1] = token.back() == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
  wrong.setPath(token);
  EXPECT_EQ(std::get<0>(fetch(wrong)), 403);
  QUrl none = relayed;
  none.setPath("/");
  EXPECT_EQ(std::get<0>(fetch(none)), 403);
  relay.remove(relayed);
  EXPECT_EQ(std::get<0>(fetch(relayed)), 403) << "a forgotten item is gone";
  // Nothing but web addresses is relayed.
  EXPECT_TRUE(relay.add(QUrl("file:///etc/passwd"), {}).isEmpty());
  EXPECT_EQ(relay.itemCount(), 0u);
}

QByteArray imageBytes(const char* format, QSize size = QSize(40, 30)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::green);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

TEST(Relay, TellsPicturesFromMediaByTheirFirstBytes) {
  using namespace std::string_literals;
  const QByteArray mp4 =
      QByteArray::fromStdString(std::string("\0\0\0\x18"
                                            "ftypisom\0\0\2\0isomiso2",
                                            24));
  struct Case {
    const char* name;
    QByteArray start;
    const char* format;
  } cases[] = {
      {"png", imageBytes("PNG"), "PNG"},
      {"jpeg", imageBytes("JPEG"), "JPEG"},
      {"gif", QByteArray("GIF89a\x01\0\x01\0", 10), "GIF"},
      {"webp", QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16), "WebP"},
      {"bmp", imageBytes("BMP"), "BMP"},
      {"ico", QByteArray("\0\0\1\0\1\0\x10\x10", 8), "ICO"},
      {"avif",
       QByteArray("\0\0\0\x1c"
                  "ftypavif\0\0\0\0avifmif1miaf",
                  28),
       "AVIF"},
      {"avif as a compatible brand",
       QByteArray("\0\0\0\x18"
                  "ftypmif1\0\0\0\0avifmiaf",
                  24),
       "AVIF"},
      {"heic",
       QByteArray("\0\0\0\x18"
                  "ftypheic\0\0\0\0mif1heic",
                  24),
       "HEIF"},
      {"svg", "\xef\xbb\xbf  <?xml version=\"1.0\"?>\n<svg xmlns='http://www.w3.org/2000/svg'/>", "SVG"},
      {"bare svg", "<svg width='10' height='10'></svg>", "SVG"},
      {"mp4", mp4, ""},
      {"hls playlist", "#EXTM3U\n#EXT-X-VERSION:3\n", ""},
      {"mpeg transport stream", QByteArray("\x47\x40\x00\x10\x00", 5), ""},
      {"webm", QByteArray("\x1a\x45\xdf\xa3\x9f\x42\x86\x81", 8), ""},
      {"flv", "FLV\x01\x05", ""},
      {"a web page with a drawing", "<!DOCTYPE html><html><svg></svg></html>", ""},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text(pictureFormatOf(c.start)), c.format) << c.name;
}

TEST_F(RealPlayer, APictureServedAsVideoIsRefusedAndTheSurfaceSaysWhy) {
  // A large picture that claims to be a video: the relay refuses it before the player decodes it.
  const QByteArray png = imageBytes("PNG", QSize(4000, 4000));
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    if (request.target == "/huge.mp4") {
      response.body = png;
      response.honourRange = true;
      response.headers = {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}};
    } else {
      response.status = 404;
    }
    return response;
  });
  VideoPlayerView& player = showPlayer();
  auto* still = player.surface()->findChild<QLabel*>("still");
  handle.change(mediaRequest(origin.url("/huge.mp4")), QString(), QString());
  ASSERT_TRUE(ui_test::waitUntil([&] { return player.state().player().state() == "error"; }, std::chrono::seconds(30)));
  ui_test::settle();
  EXPECT_EQ(text(still->text()), "Cannot play: the address serves a PNG picture, not video or audio");
  EXPECT_FALSE(player.surface()->showsLiveVideo());
  for (const auto& request : origin.requests()) {
    EXPECT_FALSE(request.header("range").startsWith("bytes=") && request.header("range") != "bytes=0-")
        << "nothing past the start is fetched: " << request.header("range").toStdString();
  }

  // A missing address says what the server answered.
  handle.change(mediaRequest(origin.url("/gone.mp4")), QString(), QString());
  ASSERT_TRUE(ui_test::waitUntil([&] { return player.state().player().state() == "error"; }, std::chrono::seconds(30)));
  ui_test::settle();
  EXPECT_EQ(text(still->text()), "Cannot play: the server answered 404");
}

// At most kMaxConnections are served at once: one more is closed at once and a freed place is
// taken again; a connection that sends no request is closed after the idle limit.
TEST(Relay, ServesABoundedNumberAndClosesIdleConnections) {
  MediaRelay relay;
  ASSERT_FALSE(relay.add(QUrl("http://127.0.0.1:9/v.mp4"), {}).isEmpty());
  auto open = [&] {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, relay.port());
    EXPECT_TRUE(socket->waitForConnected(5000));
    return socket;
  };
  std::vector<std::unique_ptr<QTcpSocket>> held;
  for (int i = 0; i < MediaRelay::kMaxConnections; ++i) held.push_back(open());
  ASSERT_TRUE(ui_test::waitUntil([&] { return relay.connectionCount() == MediaRelay::kMaxConnections; }));
  auto extra = open();
  EXPECT_TRUE(ui_test::waitUntil([&] { return extra->state() == QAbstractSocket::UnconnectedState; }))
      << "one more than the bound is closed";
  EXPECT_EQ(relay.connectionCount(), MediaRelay::kMaxConnections);
  held.back()->abort();
  held.pop_back();
  ASSERT_TRUE(ui_test::waitUntil([&] { return relay.connectionCount() == MediaRelay::kMaxConnections - 1; }));
  held.push_back(open());
  ASSERT_TRUE(ui_test::waitUntil([&] { return relay.connectionCount() == MediaRelay::kMaxConnections; }));
  EXPECT_EQ(held.back()->state(), QAbstractSocket::ConnectedState) << "a freed place is served";

  for (auto& socket : held) socket->abort();
  held.clear();
  ASSERT_TRUE(ui_test::waitUntil([&] { return relay.connectionCount() == 0; }));
  relay.setIdleLimit(std::chrono::milliseconds(300));
  auto idle = open();
  idle->write("GET /");  // the start of a request that never ends
  EXPECT_TRUE(ui_test::waitUntil([&] { return idle->state() == QAbstractSocket::UnconnectedState; }))
      << "a connection without a whole request is closed";
  EXPECT_TRUE(ui_test::waitUntil([&] { return relay.connectionCount() == 0; }));
}

}  // namespace
