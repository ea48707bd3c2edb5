// The ffmpeg command model, the progress parser and the runner with Debian's ffmpeg on media made
// at test time.
#include "ui/media/ffmpeg_runner.h"
#include "ui/media/ffmpeg_probe.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <gtest/gtest.h>

#include "ui/media/ffmpeg_addin.h"
#include "network/util/file_util.h"
#include "ui/http_test_server.h"
#include "ui/media_test_support.h"
#include "ui/player_test_support.h"
#include "ui/ui_support.h"
#include "ui/testing/test_journal.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::media;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;

namespace {

QStringList list(std::initializer_list<const char*> items) {
  QStringList out;
  for (const char* item : items) out << QString::fromUtf8(item);
  return out;
}

TEST(FfmpegCommand, CommandLines) {
  struct Case {
    const char* name;
    FfmpegCommand command;
    QStringList expected;
  };
  auto custom = [](QStringList args) { return std::make_shared<CustomArgument>(std::move(args)); };
  std::vector<Case> cases;
  {
    FfmpegCommand c;
    c.progress = true;
    c.arguments = {std::make_shared<OverwriteArgument>(), custom(list({"-i", "u", "-c", "copy"}))};
    c.outputFilepath = "o.mp4";
    cases.push_back({"progress, no inputs, overwrite and a custom list", c,
                     list({"-progress", "-", "-y", "-i", "u", "-c", "copy", "o.mp4"})});
  }
  {
    FfmpegCommand c;
    c.inputs = {FfmpegInput::file("/s/abc.mp4"), FfmpegInput::file("/s/def.m4a")};
    c.arguments = {std::make_shared<OverwriteArgument>(),
                   custom(list({"-c:v", "copy", "-c:a", "aac", "-strict", "experimental"}))};
    c.outputFilepath = "/s/abc.mp4_def.m4a.mp4";
    cases.push_back({"merge: inputs before arguments, no progress", c,
                     list({"-i", "/s/abc.mp4", "-i", "/s/def.m4a", "-y", "-c:v", "copy", "-c:a", "aac", "-strict",
                           "experimental", "/s/abc.mp4_def.m4a.mp4"})});
  }
  {
    FfmpegCommand c;
    c.progress = true;
    c.inputs = {FfmpegInput::file("http://h/v.mp4")};
    c.arguments = {std::make_shared<OverwriteArgument>(), std::make_shared<SeekArgument>(std::chrono::seconds(5)),
                   custom(list({"-frames:v", "1"})), custom(list({"-q:v", "1"}))};
    c.outputFilepath = "t.png";
    cases.push_back({"thumbnail", c,
                     list({"-progress", "-", "-i", "http://h/v.mp4", "-y", "-ss", "0:00:05.000000", "-frames:v", "1",
                           "-q:v", "1", "t.png"})});
  }
  {
    // An address with blanks stays one argument.
    FfmpegCommand c;
    c.progress = true;
    c.arguments = {std::make_shared<OverwriteArgument>(), custom(list({"-i", "http://h/a b.flv", "-c", "copy"}))};
    c.outputFilepath = "r.mp4";
    cases.push_back({"recording of an address with a blank", c,
                     list({"-progress", "-", "-y", "-i", "http://h/a b.flv", "-c", "copy", "r.mp4"})});
  }
  for (const Case& c : cases) EXPECT_EQ(c.command.toCli(), c.expected) << c.name;
}

TEST(FfmpegCommand, SeekText) {
  using std::chrono::microseconds;
  const std::pair<long long, const char*> cases[] = {{5'000'000, "0:00:05.000000"},
                                                     {0, "0:00:00.000000"},
                                                     {3'661'500'000, "1:01:01.500000"},
                                                     {36'000'000'001, "10:00:00.000001"},
                                                     {59'999'999, "0:00:59.999999"}};
  for (const auto& [us, text] : cases) {
    EXPECT_EQ(SeekArgument(microseconds(us)).toArgs(), list({"-ss", text})) << us;
  }
}

const char* kBlock =
    "frame=120\nfps=24.95\nstream_0_0_q=-1.0\nbitrate= 256.3kbits/s\ntotal_size=153648\nout_time_us=4800000\n"
    "out_time_ms=4800000\nout_time=00:00:04.800000\ndup_frames=0\ndrop_frames=0\nspeed=   1x\nprogress=continue\n";

TEST(FfmpegStatistics, ReadsWholeBlocksOnly) {
  auto full = parseStatisticsChunk(QString::fromLatin1(kBlock));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->frame, 120);
  EXPECT_DOUBLE_EQ(full->fps, 24.95);
  EXPECT_DOUBLE_EQ(full->quality, -1.0);
  EXPECT_DOUBLE_EQ(full->bitrate, 256.3);  // leading blanks and the unit go
  EXPECT_EQ(full->totalSize, 153648);
  EXPECT_DOUBLE_EQ(full->outTimeUs, 4800000);
  EXPECT_DOUBLE_EQ(full->speed, 1);

  // A report split over two chunks gives nothing from either half.
  const QString block = QString::fromLatin1(kBlock);
  const qsizetype cut = block.indexOf(QStringLiteral("total_size"));
  EXPECT_FALSE(parseStatisticsChunk(block.left(cut)));
  EXPECT_FALSE(parseStatisticsChunk(block.mid(cut)));

  // The first report of a run, before any packet: "N/A" is no number.
  QString early = block;
  early.replace(QStringLiteral("out_time_us=4800000"), QStringLiteral("out_time_us=N/A"));
  EXPECT_FALSE(parseStatisticsChunk(early));
  QString noRate = block;
  noRate.replace(QStringLiteral("bitrate= 256.3kbits/s"), QStringLiteral("bitrate=N/A"));
  EXPECT_FALSE(parseStatisticsChunk(noRate));

  // Two reports in one chunk: the later values win; Windows line ends are read too.
  QString two = block + block;
  two.replace(two.lastIndexOf(QStringLiteral("frame=120")), 9, QStringLiteral("frame=240"));
  two.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  auto later = parseStatisticsChunk(two);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->frame, 240);

  EXPECT_FALSE(parseStatisticsChunk(QStringLiteral("no pairs here\n")));
  EXPECT_FALSE(parseStatisticsChunk(QString()));
}

// The runner with Debian's ffmpeg, the test's own folders and a loopback origin.
class Runner : public ::testing::Test {
 protected:
  Runner() : seams(dir.path()) { journal::redirectForTests((dir / "journal.jsonl").string()); }
  ~Runner() override { journal::redirectForTests(""); }

  std::optional<QString> runToEnd(FfmpegCommand command) {
    auto future = runner.runSync(std::move(command));
    EXPECT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60)));
    return future.result();
  }
  static FfmpegCommand mergeCommand(const fs::path& video, const fs::path& audio, const fs::path& out) {
    FfmpegCommand c;
    c.task = "merge";
    c.inputs = {FfmpegInput::file(QString::fromStdString(video.string())),
                FfmpegInput::file(QString::fromStdString(audio.string()))};
    c.arguments = {std::make_shared<OverwriteArgument>(),
                   std::make_shared<CustomArgument>(list({"-c:v", "copy", "-c:a", "aac", "-strict", "experimental"}))};
    c.outputFilepath = QString::fromStdString(out.string());
    return c;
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

  TempDir dir;
  media_test::MediaSeams seams;
  FfmpegRunner runner{seams.seams()};
};

TEST_F(Runner, MergesAVideoTrackAndAnAudioTrack) {
  ASSERT_TRUE(player_test::makeVideoOnly(dir / "v.mp4", 8));
  ASSERT_TRUE(player_test::makeAudioOnly(dir / "a.m4a", 8));
  auto output = runToEnd(mergeCommand(dir / "v.mp4", dir / "a.m4a", dir / "out.mp4"));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->toStdString(), (dir / "out.mp4").string());
  auto probe = player_test::probe(dir / "out.mp4");
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.codecs, (std::vector<std::string>{"h264", "aac"}));
  EXPECT_NEAR(probe.duration, 8.0, 0.5);
  auto lines = journalLines("ffmpeg");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].dump(),
            journal::Json({{"kind", "ffmpeg"}, {"task", "merge"}, {"output", (dir / "out.mp4").string()}}).dump());

  // An input that is not there: no output, whatever ffmpeg leaves behind.
  auto missing = runToEnd(mergeCommand(dir / "v.mp4", dir / "gone.m4a", dir / "out2.mp4"));
  EXPECT_FALSE(missing);
  EXPECT_TRUE(journalLines("ffmpeg").back()["output"].is_null());
}

TEST_F(Runner, ThumbnailsFromAnAddress) {
  ASSERT_TRUE(player_test::makeClip(dir / "long.mp4", 6, "320x240"));
  ASSERT_TRUE(player_test::makeClip(dir / "short.mp4", 3, "320x240"));
  const QByteArray longClip = QByteArray::fromStdString(ui_test::readFile(dir / "long.mp4"));
  const QByteArray shortClip = QByteArray::fromStdString(ui_test::readFile(dir / "short.mp4"));
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    response.honourRange = true;
    response.headers = {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}};
    if (request.target == "/long.mp4")
      response.body = longClip;
    else if (request.target == "/short.mp4")
      response.body = shortClip;
    else
      response.status = 404;
    return response;
  });
  auto thumbnail = [&](const QString& path, const std::string& out) {
    auto future = runner.getThumbnailFileSync(QString::fromStdString((dir / out).string()), origin.url(path));
    EXPECT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60)));
    return future.result();
  };

  auto picture = thumbnail("/long.mp4", "long.png");
  ASSERT_TRUE(picture);
  QImage image(*picture);
  EXPECT_EQ(image.size(), QSize(320, 240));
  EXPECT_EQ(ui_test::readFile(dir / "long.png").substr(1, 3), "PNG");

  // A clip shorter than 5 s gets its frame from half its duration.
  auto shortPicture = thumbnail("/short.mp4", "short.png");
  ASSERT_TRUE(shortPicture);
  EXPECT_EQ(QImage(*shortPicture).size(), QSize(320, 240));
  EXPECT_FALSE(thumbnail("/missing.mp4", "missing.png"));
  // Only web addresses reach ffmpeg.
  EXPECT_FALSE(thumbnail(QString::fromStdString((dir / "long.mp4").string()).prepend("file://"), "file.png"));
  EXPECT_FALSE(fs::exists(dir / "file.png"));
}

// Where the thumbnail is taken: 5 s, or half of a shorter duration, or the first frame when
// ffmpeg reports none.
TEST(Thumbnails, PositionFollowsTheDurationFfmpegReports) {
  using std::chrono::microseconds;
  struct Case {
    const char* report;
    std::optional<double> duration;
    long long positionUs;
  } cases[] = {
      {"  Duration: 00:00:03.20, start: 0.000000, bitrate: 120 kb/s", 3.2, 1'600'000},
      {"  Duration: 00:01:02.50, start: 0.000000", 62.5, 5'000'000},
      {"  Duration: 01:00:00.00, start: 0.0", 3600.0, 5'000'000},
      {"  Duration: 00:00:10.00, start: 0.0", 10.0, 5'000'000},
      {"  Duration: 00:00:09.00, start: 0.0", 9.0, 4'500'000},
      {"  Duration: N/A, start: 1.234000, bitrate: N/A", std::nullopt, 0},
      {"http://x.test/a.flv: Connection refused", std::nullopt, 0},
      {"  Duration: 00:00:00.00, start: 0.0", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const std::optional<double> parsed = parseFfmpegDuration(QString::fromLatin1(c.report));
    ASSERT_EQ(parsed.has_value(), c.duration.has_value()) << c.report;
    if (parsed) {
      EXPECT_NEAR(*parsed, *c.duration, 1e-9) << c.report;
    }
    EXPECT_EQ(thumbnailPosition(parsed), microseconds(c.positionUs)) << c.report;
  }
}

TEST_F(Runner, ALiveRecordingEndsWithAPlayableFileWhenCancelled) {
  player_test::LiveSource live;
  ASSERT_TRUE(live.running());
  FfmpegCommand c;
  c.task = "record";
  c.progress = true;
  c.arguments = {std::make_shared<OverwriteArgument>(),
                 std::make_shared<CustomArgument>(QStringList{"-i", live.url(), "-c", "copy"})};
  c.outputFilepath = QString::fromStdString((dir / "rec.mp4").string());
  std::vector<FfmpegStatistics> statistics;
  std::optional<std::optional<QString>> done;
  auto session = runner.runAsync(
      c, [&](std::optional<QString> output) { done = output; },
      [&](const FfmpegStatistics& s) { statistics.push_back(s); });
  ASSERT_TRUE(ui_test::waitUntil([&] { return !statistics.empty() && statistics.back().outTimeUs >= 1'000'000; },
                                 std::chrono::seconds(30)));
  EXPECT_EQ(runner.runningSessions().size(), 1u);
  EXPECT_TRUE(session->cancel());
  ASSERT_TRUE(ui_test::waitUntil([&] { return done.has_value(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(*done);
  EXPECT_FALSE(session->running());
  EXPECT_TRUE(runner.runningSessions().empty());
  auto probe = player_test::probe(dir / "rec.mp4");
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.codecs, (std::vector<std::string>{"h264", "aac"}));
  EXPECT_GT(probe.duration, 0.5);
  EXPECT_GT(statistics.back().frame, 0);
}

// ffmpeg's closing report decides whether a run that exited with 0 wrote any stream.
TEST(FfmpegReport, NothingWrittenOnlyWhenTheSummarySaysNoStreamWroteAnything) {
  const std::string summary0 =
      "video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n";
  struct Case {
    const char* name;
    std::string report;
    bool nothing;
  } cases[] = {
      {"stopped before the input gave a packet",
       "[q] command received. Exiting.\n\nframe=    0 fps=0.0 q=-1.0 Lsize=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \n" +
           summary0,
       true},
      {"no length at all", "frame=    0 fps=0.0 q=-1.0 Lsize=0kB time=N/A bitrate=N/A\n" + summary0, true},
      {"a length below zero", "frame=    0 fps=0.0 q=-1.0 size=0kB time=-577014:32:22.77 bitrate=N/A\r" + summary0,
       true},
      {"a summary without a progress line", summary0, true},
      {"a recording of 1.4 s",
       "frame=   38 fps= 27 q=-1.0 Lsize=      24kB time=00:00:01.42 bitrate= 138.2kbits/s speed=0.998x    \n"
       "video:11kB audio:11kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 10.846036%\n",
       false},
      {"one small picture (under 1 kB counts as 0 kB)",
       "frame=    1 fps=0.0 q=1.7 Lsize=N/A time=00:00:00.04 bitrate=N/A speed=2.24x    \n" + summary0, false},
      {"a short sound",
       "size=       0kB time=00:00:00.20 bitrate=   1.2kbits/s\nframe=    0 fps=0.0 q=-1.0 Lsize=0kB time=00:00:00.20\n" +
           summary0,
       false},
      {"no summary (a quieter log level)", "frame=    0 fps=0.0 q=-1.0 Lsize=0kB time=00:00:00.00\n", false},
      {"an earlier empty summary, then a later one with data",
       summary0 +
           "frame=  10 fps=0.0 q=-1.0 Lsize=4kB time=00:00:00.40\nvideo:3kB audio:0kB subtitle:0kB other streams:0kB\n",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ffmpegWroteNothing(QByteArray::fromStdString(c.report)), c.nothing) << c.name;
  }
}

TEST_F(Runner, ARecordingStoppedBeforeItsInputGaveAnythingIsNoSuccess) {
  player_test::LiveSource live;
  ASSERT_TRUE(live.running());
  FfmpegCommand c;
  c.task = "record";
  c.progress = true;
  c.arguments = {std::make_shared<OverwriteArgument>(),
                 std::make_shared<CustomArgument>(QStringList{"-i", live.url(), "-c", "copy"})};
  c.outputFilepath = QString::fromStdString((dir / "empty.mp4").string());
  std::optional<std::optional<QString>> done;
  auto session = runner.runAsync(c, [&](std::optional<QString> output) { done = output; });
  // The "q" goes out as soon as the program runs (it is checked first): ffmpeg ends before its
  // first packet, with 0.
  auto started = [&] {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      if (ui_test::readFile(entry.path() / "cmdline").find("empty.mp4") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(ui_test::waitUntil(started, std::chrono::seconds(30)));
  EXPECT_TRUE(session->cancel());
  ASSERT_TRUE(ui_test::waitUntil([&] { return done.has_value(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(*done);
  EXPECT_NE(session->failure().toStdString().find("no stream"), std::string::npos) << session->failure().toStdString();
  EXPECT_FALSE(fs::exists(dir / "empty.mp4"));
  EXPECT_TRUE(journalLines("ffmpeg").back()["output"].is_null());
}

TEST_F(Runner, ExitTellsRunningProgramsToFinish) {
  player_test::LiveSource live;
  FfmpegCommand c;
  c.task = "record";
  c.progress = true;
  c.arguments = {std::make_shared<OverwriteArgument>(),
                 std::make_shared<CustomArgument>(QStringList{"-i", live.url(), "-c", "copy"})};
  c.outputFilepath = QString::fromStdString((dir / "exit.mp4").string());
  bool progressed = false;
  std::optional<std::optional<QString>> done;
  runner.runAsync(
      c, [&](std::optional<QString> output) { done = output; },
      [&](const FfmpegStatistics& s) { progressed = s.outTimeUs > 500'000; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return progressed; }, std::chrono::seconds(30)));
  runner.stopAll(std::chrono::seconds(10));
  // stopAll waits: the run has ended with its file by the time it returns.
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(*done);
  EXPECT_TRUE(player_test::probe(dir / "exit.mp4").ok);
}

TEST_F(Runner, ARefusedProgramIsNeverStarted) {
  const fs::path marker = dir / "ran";
  const fs::path program = dir / "ffmpeg";
  files::writeAtomic(program, "#!/bin/sh\ntouch " + marker.string() + "\n");
  fs::permissions(program, fs::perms::owner_all);
  runner.setProgramFile(program);
  // The platform's check: a file in a folder others may write to is no system program.
  FfmpegCommand c = mergeCommand(dir / "a", dir / "b", dir / "out.mp4");
  EXPECT_FALSE(runToEnd(c));
  seams->setProgramVerifier(std::make_unique<player_test::Verdicts>(false));
  EXPECT_FALSE(runToEnd(c));
  // A cancelled run whose check has not answered yet does not start either.
  seams->setProgramVerifier(std::make_unique<player_test::Verdicts>(true, std::chrono::milliseconds(300)));
  std::optional<std::optional<QString>> done;
  auto session = runner.runAsync(c, [&](std::optional<QString> output) { done = output; });
  session->cancel();
  ASSERT_TRUE(ui_test::waitUntil([&] { return done.has_value(); }));
  EXPECT_FALSE(*done);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(journalLines("ffmpeg").size(), 3u);
}

TEST_F(Runner, InstallsTheAddInAtStartOnlyWhenItIsMissing) {
  const fs::path support = seams.folders().applicationSupport;
  const std::string program = "#!/bin/sh\necho the add-in\n";
  seams.pin({program});
  // No program, no archive, no asset: nothing happens.
  EXPECT_EQ(FfmpegRunner::ffmpegExeFile(seams.seams()), FfmpegAddIn::bundledPath(seams.folders()));
  EXPECT_FALSE(fs::exists(FfmpegAddIn::bundledPath(seams.folders())));

  // An archive in the folder is used (and removed) when the program is missing.
  media_test::makeZip(support / "ffmpeg.zip", {{FfmpegAddIn::programName(), program, 0100755}, {"other.txt", "x"}});
  FfmpegRunner::ffmpegExeFile(seams.seams());
  EXPECT_EQ(ui_test::readFile(FfmpegAddIn::bundledPath(seams.folders())), program);
  EXPECT_FALSE(fs::exists(support / "ffmpeg.zip"));
  EXPECT_FALSE(fs::exists(support / "other.txt"));

  // A program in place is neither replaced nor re-extracted, even with an archive beside it.
  media_test::makeZip(support / "ffmpeg.zip", {{FfmpegAddIn::programName(), "#!/bin/sh\necho newer\n", 0100755}});
  FfmpegRunner::ffmpegExeFile(seams.seams());
  EXPECT_EQ(ui_test::readFile(FfmpegAddIn::bundledPath(seams.folders())), program);
  EXPECT_TRUE(fs::exists(support / "ffmpeg.zip"));
  fs::remove(support / "ffmpeg.zip");

  // A program that fails the check is not put in place; the archive goes anyway.
  fs::remove(FfmpegAddIn::bundledPath(seams.folders()));
  media_test::makeZip(support / "ffmpeg.zip", {{FfmpegAddIn::programName(), "#!/bin/sh\necho unpinned\n", 0100755}});
  FfmpegRunner::ffmpegExeFile(seams.seams());
  EXPECT_FALSE(fs::exists(FfmpegAddIn::bundledPath(seams.folders())));
  EXPECT_FALSE(fs::exists(support / "ffmpeg.zip"));
}

}  // namespace
