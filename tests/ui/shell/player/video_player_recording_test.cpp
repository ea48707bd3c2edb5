// The video player's live recording with a stand-in ffmpeg.
#include "ui/video_player_fixture.h"

// The fixtures and the names the tests use.
using namespace video_player_test;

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
    EXPECT_EQ(ui_test::readFile(recFolder() / VideoPlayerState::recordingName(now.addSecs(s)).toStdString()),
              "earlier");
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
