// The video player's rules, without a display: what it opens with which headers, its buttons and
// their labels, the surface, the position bar, the add-in gate, the status line and its hooks.
#include "ui/video_player_fixture.h"

// The fixtures and the names the tests use.
using namespace video_player_test;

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
  EXPECT_TRUE(view.surface()->timeLabelWidget()->text().endsWith(" / 1:40"))
      << text(view.surface()->timeLabelWidget()->text());

  struct Label {
    qint64 position;
    qint64 duration;
    const char* shown;
  } labels[] = {
      {5000, 90000, "0:05 / 1:30"},
      {2000, 1000, "0:02"},  // a live stream: the position runs past what is known
      {125000, 0, "2:05"},   // no duration at all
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
  handle.change(mediaRequest(QStringLiteral("http://cdn.test/v.mp4")), QString(),
                QStringLiteral("http://cdn.test/a.m4a"));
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
