// The video player's download dialog, downloads with the referer and the merge of the tracks with
// Debian's ffmpeg, and the names merged files get.
#include "ui/video_player_fixture.h"

// The fixtures and the names the tests use.
using namespace video_player_test;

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
    if (request.target.startsWith("/v."))
      response.body = videoBytes;
    else if (request.target.startsWith("/a."))
      response.body = audioBytes;
    else
      response.body = "no media in here";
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
