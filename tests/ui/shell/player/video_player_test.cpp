// The video player's rules, without a display: what it opens with which headers, its buttons and
// their labels, the download dialog, downloads with the referer and the merge with Debian's
// ffmpeg, live recording, the add-in gate and the status line.
#include "ui/shell/player/video_player.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/core/configuration.h"
#include "ui/http_test_server.h"
#include "ui/media_test_support.h"
#include "ui/player_test_support.h"
#include "ui/ui_support.h"
#include "ui/shell/capture/player_hooks.h"
#include "ui/shell/player/video_player_view.h"
#include "ui/testing/test_journal.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;
using media_test::text;

namespace {

class RecordingClipboard final : public Clipboard {
 public:
  explicit RecordingClipboard(std::shared_ptr<QString> copied) : copied_(std::move(copied)) {}
  QString text() override { return *copied_; }
  void setText(const QString& text) override { *copied_ = text; }

 private:
  std::shared_ptr<QString> copied_;
};

RequestPtr mediaRequest(const QString& url, const std::string& contentType = "video/mp4") {
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, url.toStdString());
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->headers.setContentType(contentType);
  response->request = request;
  request->response = response;
  return request;
}

QByteArray referer(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (name.toLower() == "referer") return value;
  }
  return {};
}

class Player : public ::testing::Test {
 protected:
  Player()
      : seams(dir.path()),
        settings(dir / "settings" / "UiConfig", dir / "documents") {
    journal::redirectForTests((dir / "journal.jsonl").string());
    fs::create_directories(dir / "save");
    settings.initConfig();
    settings.setImageFileSavingPath((dir / "save").string());
    seams->setClipboard(std::make_unique<RecordingClipboard>(copied));
    window.resize(1000, 700);
    window.show();
    handle.setOnButtonClickCallBack([this](bool value) { buttonClicks.push_back(value); });
    state = std::make_unique<VideoPlayerState>(handle, player.services(), &window, settings);
  }
  ~Player() override {
    player.ffmpeg.stopAll(std::chrono::seconds(5));
    state.reset();
    settings.finishWrites();
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
  }

  player_test::FakeMediaEngine& engine() { return *engines.last(); }
  QString savePath(const std::string& name) const { return QString::fromStdString((dir / "save" / name).string()); }

  std::vector<journal::Json> journalLines(const std::string& kind) {
    std::vector<journal::Json> lines;
    std::istringstream in(ui_test::readFile(dir / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      auto json = journal::Json::parse(line);
      if (json["kind"] == kind) lines.push_back(json);
    }
    return lines;
  }
  bool dialogOpened(const std::string& title) {
    for (const auto& line : journalLines("dialog")) {
      if (line["title"] == title && line["open"] == true) return true;
    }
    return false;
  }
  int addInDialogs() {
    int n = 0;
    for (const auto& line : journalLines("dialog")) n += line["title"] == "FFmpeg Add-in" && line["open"] == true;
    return n;
  }
  void closeDialogs() {
    for (ModalDialog* dialog : ModalDialog::openOn(&window)) dialog->finish(std::nullopt);
    ui_test::settle();
  }
  QString toastText() { return Toast::shownOn(&window) ? Toast::shownOn(&window)->text() : QString(); }
  // Opens the download dialog through the Download button.
  ModalDialog* openDownloadDialog() {
    state->onClick();
    EXPECT_TRUE(ui_test::waitUntil([&] { return state->downloadDialog() != nullptr; }));
    return state->downloadDialog();
  }
  static QPushButton* button(ModalDialog* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  }

  TempDir dir;
  media_test::MediaSeams seams;
  AppConfiguration settings;
  player_test::PlayerObjects player{&seams.seams()};
  player_test::FakeEngines engines;
  std::shared_ptr<QString> copied = std::make_shared<QString>();
  QWidget window;
  VideoPlayer handle{capturePlayerHooks()};
  std::vector<bool> buttonClicks;
  std::unique_ptr<VideoPlayerState> state;
};

TEST_F(Player, OpensMediaWithTheRefererExceptForLiveStreams) {
  EXPECT_TRUE(handle.notReady());
  EXPECT_FALSE(state->showsDownloadButton());
  const QString url = QStringLiteral("http://media.test/v/clip.mp4?sig=1");
  handle.change(mediaRequest(url), QString(), QString());
  EXPECT_FALSE(handle.notReady());
  ASSERT_EQ(engine().opens.size(), 1u);
  EXPECT_EQ(engine().opens[0].url, url);
  EXPECT_EQ(referer(engine().opens[0].headers), url.toUtf8());
  EXPECT_EQ(state->configPath().toStdString(), (dir / "save").string());
  EXPECT_TRUE(state->showsDownloadButton());
  EXPECT_FALSE(state->showsRecordButton());
  EXPECT_FALSE(state->showsTrackButton());

  const QString live = QStringLiteral("http://pull-flv-l1.test/stage/stream/room.flv");
  handle.change(mediaRequest(live, "video/x-flv"), QString(), QString());
  ASSERT_EQ(engine().opens.size(), 2u);
  EXPECT_EQ(engine().opens[1].url, live);
  EXPECT_TRUE(engine().opens[1].headers.empty());
  EXPECT_TRUE(state->douyinLive());
  EXPECT_TRUE(state->showsRecordButton());
  EXPECT_FALSE(state->showsDownloadButton());
  EXPECT_EQ(text(state->recordLabel()), "Light Video");
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(text(state->recordLabel()), "录播");
}

TEST_F(Player, TheTrackButtonPairsTheOtherTrack) {
  const QString video = QStringLiteral("http://cdn.test/media-video-hvc1/v.mp4");
  const QString audio = QStringLiteral("http://cdn.test/media-audio-und-mp4a/a.m4a");

  // Kind 2: a video-only request whose audio track is known.
  handle.change(mediaRequest(video), QString(), audio);
  EXPECT_EQ(state->videoOraudio(), 2);
  ASSERT_TRUE(state->showsTrackButton());
  EXPECT_EQ(text(state->trackLabel()), "No sound? Click here to try it!");
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(text(state->trackLabel()), "没声音？点这里试试！");
  l10n::setActiveLanguage("en");
  state->onTrackButton();
  EXPECT_EQ(engine().opens.size(), 1u) << "the video is not opened again";
  ASSERT_EQ(engine().tracks.size(), 1u);
  EXPECT_EQ(engine().tracks[0].url, audio);
  EXPECT_EQ(referer(engine().tracks[0].headers), video.toUtf8());
  EXPECT_EQ(text(state->trackLabel()), "The audio file has been loaded");
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(text(state->trackLabel()), "声音已加载[重载]");
  l10n::setActiveLanguage("en");
  state->onTrackButton();
  EXPECT_EQ(engine().tracks.size(), 2u) << "a second press loads it again";

  // Kind 1: an audio-only request whose video track is known.
  handle.change(mediaRequest(audio, "audio/mp4"), video, QString());
  EXPECT_EQ(state->videoOraudio(), 1);
  EXPECT_FALSE(state->audioBtnPress());
  EXPECT_EQ(text(state->trackLabel()), "No video? Click here to try it!");
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(text(state->trackLabel()), "没视频？点这里试试！");
  l10n::setActiveLanguage("en");
  state->onTrackButton();
  ASSERT_EQ(engine().opens.size(), 3u);
  EXPECT_EQ(engine().opens[2].url, video) << "the video track becomes the media";
  EXPECT_EQ(referer(engine().opens[2].headers), audio.toUtf8());
  ASSERT_TRUE(ui_test::waitUntil([&] { return !engine().tracks.empty(); }));
  EXPECT_EQ(engine().tracks.back().url, audio) << "and the request's own audio joins it";
  EXPECT_TRUE(state->audioBtnPress());
  EXPECT_EQ(text(state->trackLabel()), "The video file has been loaded");
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(text(state->trackLabel()), "视频已加载[重载]");
  l10n::setActiveLanguage("en");
  state->onTrackButton();
  EXPECT_EQ(engine().opens.size(), 3u) << "later presses only load the audio again";
  EXPECT_EQ(engine().tracks.size(), 2u);

  // A new load forgets the press.
  handle.change(mediaRequest(audio, "audio/mp4"), video, QString());
  EXPECT_FALSE(state->audioBtnPress());
}

TEST_F(Player, TheDownloadDialogOffersTheTracksOfTheKind) {
  handle.change(mediaRequest(QStringLiteral("http://cdn.test/only.mp4")), QString(), QString());
  ModalDialog* dialog = openDownloadDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(buttonClicks, std::vector<bool>{true});
  EXPECT_NE(dialog->findChild<QWidget*>("videoRow"), nullptr);
  EXPECT_EQ(dialog->findChild<QWidget*>("audioRow"), nullptr);
  auto* title = dialog->findChild<QWidget*>("videoRow")->findChildren<QLabel*>().at(1);
  EXPECT_EQ(text(title->text()), "Download the file?");
  EXPECT_EQ(text(dialog->findChild<QLabel*>("title")->text()), "Select file Download");

  // Neither switch: nothing is downloaded.
  button(dialog, "confirm")->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !toastText().isEmpty(); }));
  EXPECT_EQ(text(toastText()), "Download Unselected");
  EXPECT_EQ(buttonClicks, (std::vector<bool>{true, false}));
  EXPECT_TRUE(journalLines("download").empty());

  // Cancel tells the owner too; a click beside the dialog does not.
  dialog = openDownloadDialog();
  button(dialog, "cancel")->click();
  ui_test::settle();
  EXPECT_EQ(buttonClicks, (std::vector<bool>{true, false, true, false}));
  dialog = openDownloadDialog();
  dialog->finish(std::nullopt);
  ui_test::settle();
  EXPECT_EQ(buttonClicks, (std::vector<bool>{true, false, true, false, true}));

  // Kind 1: the video row shows the video track, the audio row the request; kind 2: the video row
  // the request, the audio row its audio track. Each row is titled by what it holds.
  struct Case {
    const char* language;
    QString request, contentType, videoTrack, audioTrack;
    const char* videoTitle;
    const char* audioTitle;
    const char* videoUrl;
    const char* audioUrl;
  };
  const Case cases[] = {
      {"zh", "http://cdn.test/a.m4a", "audio/mp4", "http://cdn.test/v.mp4", "", "是否下载视频文件", "是否下载音频文件",
       "http://cdn.test/v.mp4", "http://cdn.test/a.m4a"},
      {"en", "http://cdn.test/a.m4a", "audio/mp4", "http://cdn.test/v.mp4", "", "Download the video file?",
       "Download the audio file?", "http://cdn.test/v.mp4", "http://cdn.test/a.m4a"},
      {"en", "http://cdn.test/v.mp4", "video/mp4", "", "http://cdn.test/a.m4a", "Download the video file?",
       "Download the audio file?", "http://cdn.test/v.mp4", "http://cdn.test/a.m4a"},
      {"zh", "http://cdn.test/v.mp4", "video/mp4", "", "http://cdn.test/a.m4a", "是否下载视频文件", "是否下载音频文件",
       "http://cdn.test/v.mp4", "http://cdn.test/a.m4a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.request.toStdString());
    handle.change(mediaRequest(c.request, c.contentType.toStdString().c_str()), c.videoTrack, c.audioTrack);
    l10n::setActiveLanguage(c.language);
    dialog = openDownloadDialog();
    ASSERT_NE(dialog, nullptr);
    auto rows = std::make_pair(dialog->findChild<QWidget*>("videoRow"), dialog->findChild<QWidget*>("audioRow"));
    ASSERT_NE(rows.first, nullptr);
    ASSERT_NE(rows.second, nullptr);
    EXPECT_EQ(text(rows.first->findChildren<QLabel*>().at(1)->text()), c.videoTitle);
    EXPECT_EQ(text(rows.second->findChildren<QLabel*>().at(1)->text()), c.audioTitle);
    EXPECT_EQ(text(rows.first->findChild<QLabel*>("url")->text().remove(QChar(0x200B))), c.videoUrl);
    EXPECT_EQ(text(rows.second->findChild<QLabel*>("url")->text().remove(QChar(0x200B))), c.audioUrl);
    closeDialogs();
  }
  l10n::setActiveLanguage("en");
}

TEST_F(Player, BothTracksAreDownloadedWithTheirRefererAndMerged) {
  ASSERT_TRUE(player_test::makeVideoOnly(dir / "abc.mp4", 3));
  ASSERT_TRUE(player_test::makeAudioOnly(dir / "def.m4a", 3));
  const QByteArray videoBytes = QByteArray::fromStdString(ui_test::readFile(dir / "abc.mp4"));
  const QByteArray audioBytes = QByteArray::fromStdString(ui_test::readFile(dir / "def.m4a"));
  ui_test::TestHttpServer* originPtr = nullptr;
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    // The origin serves only requests that name themselves as their referer.
    if (request.header("referer") != originPtr->url(QString::fromLatin1(request.target)).toUtf8()) {
      response.status = 403;
      return response;
    }
    response.body = request.target == "/abc.mp4" ? videoBytes : audioBytes;
    return response;
  });
  originPtr = &origin;

  handle.change(mediaRequest(origin.url("/abc.mp4")), QString(), origin.url("/def.m4a"));
  ModalDialog* dialog = openDownloadDialog();
  ASSERT_NE(dialog, nullptr);
  auto switches = dialog->findChildren<SwitchButton*>();
  ASSERT_EQ(switches.size(), 2);
  for (SwitchButton* s : switches) s->click();
  EXPECT_TRUE(state->videoChoice() && state->audioChoice());
  button(dialog, "confirm")->click();

  const QString merged = savePath("abc.mp4_def.m4a.mp4");
  ASSERT_TRUE(ui_test::waitUntil([&] { return state->statusText() == merged; }, std::chrono::seconds(60)))
      << text(state->statusText());
  EXPECT_FALSE(state->merging());
  EXPECT_EQ(text(toastText()), "Merge Files success");
  EXPECT_EQ(origin.requestCount("/abc.mp4"), 1);
  EXPECT_EQ(origin.requestCount("/def.m4a"), 1);
  EXPECT_TRUE(fs::exists(dir / "save" / "abc.mp4"));
  EXPECT_TRUE(fs::exists(dir / "save" / "def.m4a"));
  auto probe = player_test::probe(dir / "save" / "abc.mp4_def.m4a.mp4");
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.codecs, (std::vector<std::string>{"h264", "aac"}));

  // A second merge of the same tracks keeps the first file.
  dialog = openDownloadDialog();
  for (SwitchButton* s : dialog->findChildren<SwitchButton*>()) s->click();
  button(dialog, "confirm")->click();
  // Its downloads get free names too, and so does its output.
  const QString second = savePath("abc (1).mp4_def (1).m4a.mp4");
  ASSERT_TRUE(ui_test::waitUntil([&] { return state->statusText() == second; }, std::chrono::seconds(60)));
  EXPECT_TRUE(fs::exists(merged.toStdString()));
}

// Split tracks whose addresses end in the same name: two files, and one merged file with a
// picture and a sound. Two sound tracks "merged" are named a failure, and leave no file behind.
TEST_F(Player, TracksOfOneNameMergeIntoBothAndAMergeWithoutVideoIsAFailure) {
  ASSERT_TRUE(player_test::makeVideoOnly(dir / "v.mp4", 2));
  ASSERT_TRUE(player_test::makeAudioOnly(dir / "a.m4a", 2));
  const QByteArray videoBytes = QByteArray::fromStdString(ui_test::readFile(dir / "v.mp4"));
  const QByteArray audioBytes = QByteArray::fromStdString(ui_test::readFile(dir / "a.m4a"));
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    response.body = request.target.contains("media-video") ? videoBytes : audioBytes;
    return response;
  });
  auto mergeBoth = [&] {
    ModalDialog* dialog = openDownloadDialog();
    for (SwitchButton* s : dialog->findChildren<SwitchButton*>()) s->click();
    button(dialog, "confirm")->click();
  };
  handle.change(mediaRequest(origin.url("/media-video-hvc1/track.mp4")), QString(),
                origin.url("/media-audio-und-mp4a/track.mp4"));
  mergeBoth();
  const QString merged = savePath("track.mp4_track (1).mp4.mp4");
  ASSERT_TRUE(ui_test::waitUntil([&] { return state->statusText() == merged; }, std::chrono::seconds(60)))
      << text(state->statusText());
  EXPECT_EQ(text(toastText()), "Merge Files success");
  EXPECT_EQ(ui_test::readFile(dir / "save" / "track.mp4"), videoBytes.toStdString());
  EXPECT_EQ(ui_test::readFile(dir / "save" / "track (1).mp4"), audioBytes.toStdString());
  auto probe = player_test::probe(merged.toStdString());
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.codecs, (std::vector<std::string>{"h264", "aac"}));

  // Both addresses are sound: ffmpeg makes a file, but it is no merge of a video and its sound.
  handle.change(mediaRequest(origin.url("/media-audio-und-mp4a/x.mp4")), QString(),
                origin.url("/media-audio-und-mp4a/y.mp4"));
  mergeBoth();
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialogOpened("Prompt"); }, std::chrono::seconds(60)));
  std::string told;
  for (const auto& line : journalLines("dialog")) {
    if (line["title"] == "Prompt" && line["open"] == true) told = line.value("text", "");
  }
  EXPECT_EQ(told, "Merge Files fail\nthe merged file has no video stream: the chosen video file holds no picture");
  int successes = 0;
  for (const auto& line : journalLines("toast")) successes += line["text"] == "Merge Files success";
  EXPECT_EQ(successes, 1) << "only the first merge told a success";
  EXPECT_FALSE(fs::exists(dir / "save" / "x.mp4_y.mp4.mp4")) << "no file is left under the merged name";
  closeDialogs();
}

TEST_F(Player, AFailedDownloadIsToldAndTheMergeReportsItsFailure) {
  ui_test::TestHttpServer origin([](const ui_test::TestRequest&) {
    ui_test::TestResponse response;
    response.status = 404;
    return response;
  });
  handle.change(mediaRequest(origin.url("/gone.mp4")), QString(), origin.url("/gone.m4a"));
  ModalDialog* dialog = openDownloadDialog();
  for (SwitchButton* s : dialog->findChildren<SwitchButton*>()) s->click();
  button(dialog, "confirm")->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialogOpened("Prompt"); }, std::chrono::seconds(60)));
  EXPECT_FALSE(state->merging());
  EXPECT_EQ(text(state->statusText()), "");
  EXPECT_EQ(text(state->lastFailure()), "Download fail: The server answered with status 404");
  bool toldFailure = false;
  for (const auto& line : journalLines("toast")) {
    toldFailure |= line["text"] == "Download fail: The server answered with status 404" && line["ms"] == 4000;
  }
  EXPECT_TRUE(toldFailure);
  bool mergeFailed = false;
  // The merge has no tracks to put together: it says so with the download's reason.
  for (const auto& line : journalLines("dialog")) {
    mergeFailed |= line.value("text", "") == "Merge Files failDownload fail: The server answered with status 404";
  }
  EXPECT_TRUE(mergeFailed);
  closeDialogs();
}

TEST_F(Player, AMergeWhoseProgramCannotStartReportsItsFailure) {
  ui_test::TestHttpServer origin([](const ui_test::TestRequest&) {
    ui_test::TestResponse response;
    response.body = "track";
    return response;
  });
  // The add-in is in place, but the program given to the runner cannot start.
  player.ffmpeg.setProgramFile(dir / "no-such-ffmpeg");
  handle.change(mediaRequest(origin.url("/v.mp4")), QString(), origin.url("/a.m4a"));
  ModalDialog* dialog = openDownloadDialog();
  for (SwitchButton* s : dialog->findChildren<SwitchButton*>()) s->click();
  button(dialog, "confirm")->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialogOpened("Prompt"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(state->merging());
  EXPECT_EQ(text(state->statusText()), "");
  EXPECT_TRUE(journalLines("ffmpeg").back()["output"].is_null());
  EXPECT_FALSE(fs::exists(dir / "save" / "v.mp4_a.m4a.mp4"));
  closeDialogs();
}

TEST_F(Player, SplitStreamTracksMergeIntoAnMp4AndAFailedMergeSaysWhy) {
  ASSERT_TRUE(player_test::makeVideoOnly(dir / "v.mp4", 2));
  ASSERT_TRUE(player_test::makeAudioOnly(dir / "a.m4a", 2));
  const QByteArray videoBytes = QByteArray::fromStdString(ui_test::readFile(dir / "v.mp4"));
  const QByteArray audioBytes = QByteArray::fromStdString(ui_test::readFile(dir / "a.m4a"));
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    if (request.target.startsWith("/v.")) response.body = videoBytes;
    else if (request.target.startsWith("/a.")) response.body = audioBytes;
    else response.body = "no media in here";
    return response;
  });
  auto mergeBoth = [&] {
    ModalDialog* dialog = openDownloadDialog();
    for (SwitchButton* s : dialog->findChildren<SwitchButton*>()) s->click();
    button(dialog, "confirm")->click();
  };
  // Tracks whose names ffmpeg cannot write as a container become an MP4.
  struct Case {
    const char* video;
    const char* audio;
    const char* merged;
  } cases[] = {
      {"/v.m4s", "/a.m4s", "v.m4s_a.m4s.mp4"},
      {"/v.ts", "/a.aac", "v.ts_a.aac.mp4"},
      {"/v.mkv", "/a.m4a", "v.mkv_a.m4a.mkv"},
  };
  for (const Case& c : cases) {
    handle.change(mediaRequest(origin.url(c.video)), QString(), origin.url(c.audio));
    mergeBoth();
    const QString merged = savePath(c.merged);
    ASSERT_TRUE(ui_test::waitUntil([&] { return state->statusText() == merged; }, std::chrono::seconds(60)))
        << c.merged << ": " << text(state->statusText());
    auto probe = player_test::probe(merged.toStdString());
    ASSERT_TRUE(probe.ok) << c.merged;
    EXPECT_EQ(probe.codecs, (std::vector<std::string>{"h264", "aac"})) << c.merged;
  }

  // Tracks that are no media: the failure dialog gives ffmpeg's own last word.
  handle.change(mediaRequest(origin.url("/broken.mp4")), QString(), origin.url("/broken.m4a"));
  mergeBoth();
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialogOpened("Prompt"); }, std::chrono::seconds(60)));
  std::string told;
  for (const auto& line : journalLines("dialog")) {
    if (line["title"] == "Prompt" && line["open"] == true) told = line.value("text", "");
  }
  const std::size_t newline = told.find('\n');
  ASSERT_NE(newline, std::string::npos) << told;
  EXPECT_NE(told.find("Invalid data found when processing input", newline), std::string::npos) << told;
  closeDialogs();
}

TEST_F(Player, TheTrackButtonSaysLoadedOnlyOnceTheTrackLoaded) {
  VideoPlayerView view(handle, player.services(), settings, &window);
  view.resize(800, 500);
  view.show();
  const QString video = QStringLiteral("http://cdn.test/media-video-hvc1/v.mp4");
  const QString audio = QStringLiteral("http://cdn.test/media-audio-und-mp4a/a.m4a");
  handle.change(mediaRequest(video), QString(), audio);
  engine().trackFailure = QStringLiteral("the server answered 404");
  view.trackButton()->click();
  ui_test::settle();
  EXPECT_EQ(text(view.trackButton()->text()), "No sound? Click here to try it!");
  EXPECT_FALSE(view.state().audioBtnPress());
  EXPECT_EQ(text(view.statusLabel()->toolTip()), "The track cannot be loaded: the server answered 404");
  EXPECT_TRUE(view.state().statusIsError());
  l10n::setActiveLanguage("zh");
  handle.change(mediaRequest(video), QString(), audio);
  view.trackButton()->click();
  EXPECT_EQ(text(view.statusLabel()->toolTip()), "音轨无法加载：the server answered 404");
  l10n::setActiveLanguage("en");

  engine().trackFailure.clear();
  view.trackButton()->click();
  ui_test::settle();
  EXPECT_EQ(text(view.trackButton()->text()), "The audio file has been loaded");
}

// A player on screen without media (the pane's idle player) has no media player and no video
// widget: Qt Multimedia's back end starts with the first media, and the surface shows its video
// from then on, in this view and in one made later for the same handle.
TEST_F(Player, TheMediaPlayerIsMadeWithTheFirstMedia) {
  state.reset();
  auto view = std::make_unique<VideoPlayerView>(handle, player.services(), settings, &window);
  view->resize(800, 500);
  view->show();
  ui_test::settle();
  EXPECT_EQ(engines.last(), nullptr);
  EXPECT_EQ(view->state().madePlayer(), nullptr);
  EXPECT_EQ(view->surface()->video(), nullptr);
  EXPECT_FALSE(view->surface()->showsLiveVideo());
  auto* play = view->surface()->findChild<QToolButton*>("play");
  ASSERT_NE(play, nullptr);
  play->click();  // nothing to play: still no media player
  EXPECT_EQ(engines.last(), nullptr);
  EXPECT_EQ(text(view->surface()->timeLabelWidget()->text()), "0:00");

  handle.change(mediaRequest(QStringLiteral("http://cdn.test/v.mp4")), QString(), QString());
  ui_test::settle();
  ASSERT_NE(engines.last(), nullptr);
  EXPECT_EQ(engine().opens.size(), 1u);
  EXPECT_NE(view->surface()->video(), nullptr);
  EXPECT_TRUE(view->surface()->showsLiveVideo());
  play->click();
  EXPECT_EQ(engine().state(), "paused") << "the controls reach the player made since";

  view.reset();
  VideoPlayerView again(handle, player.services(), settings, &window);
  again.resize(800, 500);
  again.show();
  ui_test::settle();
  ASSERT_NE(again.surface()->video(), nullptr) << "the held media is loaded into the new view";
  EXPECT_TRUE(again.surface()->showsLiveVideo());
}

TEST_F(Player, MediaThatCannotPlaySaysWhyOnTheSurface) {
  VideoPlayerView view(handle, player.services(), settings, &window);
  view.resize(800, 500);
  view.show();
  handle.change(mediaRequest(QStringLiteral("http://cdn.test/v.mp4")), QString(), QString());
  ui_test::settle();
  auto* still = view.surface()->findChild<QLabel*>("still");
  ASSERT_NE(still, nullptr);
  EXPECT_TRUE(view.surface()->showsLiveVideo());
  engine().fail(QStringLiteral("the address serves a PNG picture, not video or audio"));
  ui_test::settle();
  EXPECT_FALSE(view.surface()->showsLiveVideo());
  EXPECT_TRUE(still->isVisible());
  EXPECT_EQ(text(still->text()), "Cannot play: the address serves a PNG picture, not video or audio");
  l10n::setActiveLanguage("zh");
  handle.change(mediaRequest(QStringLiteral("http://cdn.test/v2.mp4")), QString(), QString());
  engine().fail(QStringLiteral("x"));
  ui_test::settle();
  EXPECT_EQ(text(still->text()), "无法播放：x");
  // Media that plays shows the video again.
  engine().setState(QStringLiteral("playing"));
  ui_test::settle();
  EXPECT_TRUE(view.surface()->showsLiveVideo());
}

// A click on the position bar seeks where it lands (a plain slider would step a page towards it),
// and a live stream's label shows the time elapsed, never a position past its duration.
TEST_F(Player, AClickOnThePositionBarSeeksThereAndLiveMediaShowTheTimeElapsed) {
  VideoPlayerView view(handle, player.services(), settings, &window);
  view.resize(800, 500);
  view.show();
  handle.change(mediaRequest(QStringLiteral("http://cdn.test/v.mp4")), QString(), QString());
  engine().duration = 100000;
  Q_EMIT engine().durationChanged(100000);
  ui_test::settle();
  QSlider* bar = view.surface()->positionBar();
  ASSERT_GT(bar->width(), 100);
  struct Case {
    double at;  // share of the bar's width clicked
  } cases[] = {{0.75}, {0.25}, {0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    engine().seeks.clear();
    const QPoint where(6 + static_cast<int>((bar->width() - 12) * c.at), bar->height() / 2);
    QTest::mouseClick(bar, Qt::LeftButton, {}, where);
    ASSERT_FALSE(engine().seeks.empty());
    EXPECT_NEAR(static_cast<double>(engine().seeks.back()), 100000 * c.at, 1500);
    EXPECT_NEAR(bar->value(), 100000 * c.at, 1500);
  }
  EXPECT_TRUE(view.surface()->timeLabelWidget()->text().endsWith(" / 1:40")) << text(view.surface()->timeLabelWidget()->text());

  struct Label {
    qint64 position;
    qint64 duration;
    const char* shown;
  } labels[] = {
      {5000, 90000, "0:05 / 1:30"},
      {2000, 1000, "0:02"},      // a live stream: the position runs past what is known
      {125000, 0, "2:05"},       // no duration at all
      {3725000, 0, "1:02:05"},
  };
  for (const Label& l : labels) EXPECT_EQ(text(VideoSurface::timeLabel(l.position, l.duration)), l.shown);
  engine().duration = 1000;
  engine().position = 2000;
  Q_EMIT engine().positionChanged(2000);
  ui_test::settle();
  EXPECT_EQ(text(view.surface()->timeLabelWidget()->text()), "0:02");
}

TEST_F(Player, AMissingAddInOpensItsDialogInstead) {
  seams->setProgramVerifier(std::make_unique<player_test::Verdicts>(false));
  handle.change(mediaRequest(QStringLiteral("http://cdn.test/v.mp4")), QString(), QStringLiteral("http://cdn.test/a.m4a"));
  state->onClick();
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialogOpened("FFmpeg Add-in"); }));
  EXPECT_EQ(state->downloadDialog(), nullptr);
  EXPECT_TRUE(buttonClicks.empty());
  closeDialogs();

  // Confirm checks again: the add-in may have gone while the dialog was open.
  state->setVideoChoice(true);
  state->onConfirm();
  ASSERT_TRUE(ui_test::waitUntil([&] { return addInDialogs() == 2; }));
  EXPECT_EQ(text(state->statusText()), "");
  closeDialogs();

  handle.change(mediaRequest(QStringLiteral("http://pull-flv.test/stage/stream/live.flv"), "video/x-flv"), QString(),
                QString());
  state->recVideoClick();
  ASSERT_TRUE(ui_test::waitUntil([&] { return addInDialogs() == 3; }));
  EXPECT_FALSE(state->recording());
  EXPECT_EQ(handle.recVideoRunning(), std::optional<bool>(false));
  EXPECT_TRUE(journalLines("download").empty());
  EXPECT_TRUE(journalLines("ffmpeg").empty());
  closeDialogs();
}

TEST_F(Player, TheStatusLineOpensASavedFile) {
  ui_test::TestHttpServer origin([](const ui_test::TestRequest&) {
    ui_test::TestResponse response;
    response.body = "media bytes";
    return response;
  });
  handle.change(mediaRequest(origin.url("/one.mp4")), QString(), QString());
  // A step text is not a path: a tap does nothing.
  state->onStatusTap();
  EXPECT_TRUE(copied->isEmpty());

  ModalDialog* dialog = openDownloadDialog();
  dialog->findChild<SwitchButton*>()->click();
  button(dialog, "confirm")->click();
  const QString saved = savePath("one.mp4");
  ASSERT_TRUE(ui_test::waitUntil([&] { return state->statusText() == saved; }, std::chrono::seconds(30)));

  state->onStatusTap();
  EXPECT_EQ(*copied, saved);
  ASSERT_TRUE(ui_test::waitUntil([&] { return !seams.opened->empty(); }));
  EXPECT_EQ(seams.opened->back().string(), saved.toStdString());
  ui_test::settle();
  EXPECT_EQ(text(toastText()), "Copied to clipboard");

  fs::remove(saved.toStdString());
  state->onStatusTap();
  ASSERT_TRUE(ui_test::waitUntil([&] { return toastText() == QStringLiteral("Open File fail"); }));
  EXPECT_EQ(Toast::shownOn(&window)->durationMs(), 4000);
  EXPECT_EQ(seams.opened->size(), 1u) << "a missing file is not handed on";
}

class Recording : public Player {
 protected:
  void SetUp() override {
    seams->setProgramVerifier(std::make_unique<player_test::Verdicts>(true));
    live = QStringLiteral("http://pull-flv.test/stage/stream/room.flv");
    handle.change(mediaRequest(live, "video/x-flv"), QString(), QString());
  }
  fs::path recFolder() const { return dir / "save" / "Rec"; }
  // The stand-in program has started: it has written down its arguments.
  bool programStarted() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recFolder(), ec)) {
      if (entry.path().extension() == ".args") return true;
    }
    return false;
  }
  QString live;
};

TEST_F(Recording, StartsAndStopsWithTheButtonAndKeepsEarlierFiles) {
  player.ffmpeg.setProgramFile(player_test::writeWaitingFfmpeg(dir.path()));
  // Whatever second the recording starts in, its name is taken already.
  const QDateTime now = QDateTime::currentDateTime();
  fs::create_directories(recFolder());
  for (int s = 0; s < 4; ++s) {
    files::writeAtomic(recFolder() / VideoPlayerState::recordingName(now.addSecs(s)).toStdString(), "earlier");
  }
  state->recVideoClick();
  ASSERT_TRUE(ui_test::waitUntil([&] { return state->recording(); }));
  EXPECT_EQ(handle.recVideoRunning(), std::optional<bool>(true));
  EXPECT_EQ(text(state->statusText()), " Running Light Video");
  EXPECT_EQ(text(state->recordLabel()), "Stop Light Video");
  ASSERT_TRUE(ui_test::waitUntil([&] { return programStarted(); }));

  // Back on screen with the same media, the recording is still the player's.
  state->loadHeld();
  EXPECT_TRUE(state->recording());
  ASSERT_NE(handle.session(), nullptr);

  state->recVideoClick();  // stop
  EXPECT_FALSE(state->recording());
  ASSERT_TRUE(ui_test::waitUntil([&] { return state->statusText().endsWith(" (1).mp4"); }, std::chrono::seconds(20)))
      << text(state->statusText());
  const std::string output = state->statusText().toStdString();
  EXPECT_EQ(ui_test::readFile(output + ".input"), "q");
  std::string args = ui_test::readFile(output + ".args");
  EXPECT_EQ(args, "-progress\n-\n-y\n-i\n" + live.toStdString() + "\n-c\ncopy\n" + output + "\n");
  EXPECT_EQ(text(toastText()), "Light Video success");
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(ui_test::readFile(recFolder() / VideoPlayerState::recordingName(now.addSecs(s)).toStdString()), "earlier");
  }
}

TEST_F(Recording, NewMediaForgetsTheSessionButExitStillEndsTheRecording) {
  player.ffmpeg.setProgramFile(player_test::writeWaitingFfmpeg(dir.path()));
  state->recVideoClick();
  ASSERT_TRUE(ui_test::waitUntil([&] { return programStarted(); }));
  handle.change(mediaRequest(QStringLiteral("http://pull-flv.test/stage/stream/other.flv"), "video/x-flv"), QString(),
                QString());
  EXPECT_TRUE(state->recording()) << "loading media neither stops the recording nor clears its flag";
  EXPECT_EQ(handle.session(), nullptr);
  ASSERT_EQ(player.ffmpeg.runningSessions().size(), 1u);
  player.ffmpeg.stopAll(std::chrono::seconds(10));
  EXPECT_TRUE(player.ffmpeg.runningSessions().empty());
  EXPECT_FALSE(state->recording()) << "the flag clears when its run ends";
  ASSERT_TRUE(state->statusText().endsWith(".mp4"));
  EXPECT_EQ(ui_test::readFile(state->statusText().toStdString() + ".input"), "q");
}

TEST_F(Recording, ARecordingThatEndsByItselfClearsTheFlag) {
  player_test::LiveSource source(2);
  handle.change(mediaRequest(source.url(), "video/x-flv"), QString(), QString());
  ASSERT_TRUE(state->douyinLive());
  state->recVideoClick();
  ASSERT_TRUE(ui_test::waitUntil([&] { return state->recording(); }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return !state->recording(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(state->statusText().startsWith(QString::fromStdString(recFolder().string())));
  EXPECT_TRUE(player_test::probe(state->statusText().toStdString()).ok);
  EXPECT_EQ(text(state->recordLabel()), "Light Video");
}

TEST_F(Recording, ARunThatCannotStartFailsAndClearsTheFlag) {
  // The add-in is in place, but the program given to the runner cannot start.
  player.ffmpeg.setProgramFile(dir / "no-such-ffmpeg");
  state->recVideoClick();
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialogOpened("Prompt"); }));
  EXPECT_FALSE(state->recording());
  EXPECT_EQ(text(state->statusText()), "");
  bool failed = false;
  for (const auto& line : journalLines("dialog")) failed |= line["text"] == "Light Video fail";
  EXPECT_TRUE(failed);
  closeDialogs();
}

TEST(VideoPlayerNames, MergedNamesAndFreeNames) {
  EXPECT_EQ(text(VideoPlayerState::saveffmpegFilePath("abc.mp4")), "abc.mp4");
  EXPECT_EQ(text(VideoPlayerState::saveffmpegFilePath("v_123_x.mp4")), "v");
  EXPECT_EQ(text(VideoPlayerState::saveffmpegFileSuffix("abc.tar.mp4")), "mp4");
  EXPECT_EQ(text(VideoPlayerState::saveffmpegFileSuffix("noext")), "noext");
  // Recordings carry the whole date: the same time of day on two days gives two names.
  const QDateTime evening(QDate(2024, 12, 1), QTime(21, 5, 7));
  EXPECT_EQ(text(VideoPlayerState::recordingName(evening)), "20241201_210507.mp4");
  EXPECT_NE(VideoPlayerState::recordingName(evening), VideoPlayerState::recordingName(evening.addDays(1)));
}

}  // namespace

// What the player asks of the screen that shows it goes through the hooks its handle was given
// (here not the capture views' own), and without a live-stream hook no address counts as live.
TEST_F(Player, AsksItsOwnerThroughTheHooksOfItsHandle) {
  seams->setProgramVerifier(std::make_unique<player_test::Verdicts>(false));
  const QString url = QStringLiteral("http://media.test/on-air/clip.mp4");
  std::vector<QString> asked;
  std::vector<QWidget*> addInOver;
  PlayerHooks hooks;
  hooks.liveStream = [&](const QString& address) {
    asked.push_back(address);
    return address.contains(QLatin1String("/on-air/"));
  };
  hooks.showAddInDialog = [&](QWidget* context, const PlayerServices&) { addInOver.push_back(context); };
  VideoPlayer own(std::move(hooks));
  VideoPlayerState ownState(own, player.services(), &window, settings);
  own.change(mediaRequest(url), QString(), QString());
  EXPECT_NE(std::find(asked.begin(), asked.end(), url), asked.end());
  EXPECT_TRUE(ownState.showsRecordButton());
  EXPECT_TRUE(engine().opens.back().headers.empty());
  ownState.recVideoClick();
  ASSERT_TRUE(ui_test::waitUntil([&] { return addInOver.size() == 1; }));
  EXPECT_EQ(addInOver[0], &window);
  EXPECT_FALSE(ownState.recording());

  VideoPlayer bare{PlayerHooks{}};
  VideoPlayerState bareState(bare, player.services(), &window, settings);
  bare.change(mediaRequest(url), QString(), QString());
  EXPECT_FALSE(bareState.showsRecordButton());
  EXPECT_EQ(referer(engine().opens.back().headers), url.toUtf8());
  EXPECT_EQ(addInDialogs(), 0);
}
