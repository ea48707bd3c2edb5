#include "ui/shell/capture/media_utils.h"

#include <fstream>

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/http_test_server.h"
#include "ui/media_test_support.h"
#include "ui/shell/capture/records.h"
#include "ui/core/download_manager.h"
#include "ui/ui_support.h"

using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
namespace fs = std::filesystem;

namespace {

// The 27 digits that name an address without a usable path segment.
QString digits(const QString& url) {
  return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex()).mid(5);
}

TEST(MediaHelpers, GetFileNameKeepsTheLastSegmentOrNamesTheAddress) {
  const QString longQuery = QStringLiteral("https://cdn.test/a/?") + QString(30, QLatin1Char('q')) +
                            QStringLiteral("0123456789") + QString(40, QLatin1Char('z'));
  struct Case {
    QString url;
    std::optional<QString> contentType;
    QString expected;  // "#" stands for the 27 digits of the address
  };
  const Case cases[] = {
      // The examples of the rule.
      {QStringLiteral("https://cdn.test/a/b/video.mp4?sign=1&t=2"), std::nullopt, QStringLiteral("video.mp4")},
      {QStringLiteral("https://cdn.test/a/b/"), QStringLiteral("video/mp4"), QStringLiteral("#_.mp4")},
      {QStringLiteral("https://cdn.test/a/b/"), QStringLiteral("video/mp4; charset=utf-8"), QStringLiteral("#_.mp4")},
      {QStringLiteral("https://cdn.test/a/?f=clip.mp4"), std::nullopt, QStringLiteral("#_fclip.mp4")},
      {QStringLiteral("https://cdn.test/a/?id=abcdef"), std::nullopt, QStringLiteral("#_idabcdef.")},
      {QStringLiteral("https://cdn.test/a/?id=abcdef"), QStringLiteral("video/mp4"), QStringLiteral("#_idabcdef.mp4")},
      {QStringLiteral("https://cdn.test/a/?id=abcdef"), QStringLiteral("text"), QStringLiteral("#_idabcdef.")},
      // An 80-character tail keeps its last 50 characters.
      {longQuery, std::nullopt,
       QStringLiteral("#_") + QStringLiteral("0123456789") + QString(40, QLatin1Char('z')) + "."},
      // Names never leave their folder.
      {QStringLiteral("https://cdn.test/..%2F..%2Fx.bat"), std::nullopt, QStringLiteral("....x.bat")},
      {QStringLiteral("https://cdn.test/%5C"), std::nullopt, QStringLiteral("#_5C.")},
      {QStringLiteral("https://cdn.test/a/.."), std::nullopt, QStringLiteral("#_.")},
      {QStringLiteral("https://cdn.test/a/%2E%20.%20"), QStringLiteral("video/mp4"), QStringLiteral("#_2E20.20")},
      {QStringLiteral("https://cdn.test/CON.mp4"), std::nullopt, QStringLiteral("_CON.mp4")},
      {QStringLiteral("https://cdn.test/v/clip.mp4.%20."), std::nullopt, QStringLiteral("clip.mp4")},
      {QStringLiteral("https://cdn.test/v/a%3Ab%2Ac%00.ts"), std::nullopt, QStringLiteral("abc.ts")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    QString expected = c.expected;
    expected.replace(QLatin1Char('#'), digits(c.url));
    const QString name = shell::utils::getFileName(c.url, c.contentType);
    EXPECT_EQ(media_test::text(name), media_test::text(expected));
    // Whatever the address, the name is one plain name inside the folder.
    EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')));
    EXPECT_NE(name, QStringLiteral(".."));
  }
  EXPECT_THROW(shell::utils::getFileName(QStringLiteral("http://[::1")), std::invalid_argument);
}

TEST(MediaHelpers, SetValidFileName) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"my*clip?.mp4", "myclip.mp4"},
      {"a\\b/c:d*e=f%g&h?i\"j<k>l|m", "abcdefghijklm"},
      {"clip.mp4. . ", "clip.mp4"},
      {"...", ""},
      {"   ", ""},
      {". .", ""},
      {" lead", " lead"},
      {"nul", "_nul"},
      {"CON.mp4", "_CON.mp4"},
      {"com1.txt", "_com1.txt"},
      {"LPT9", "_LPT9"},
      {"AUX .log", "_AUX .log"},
      {"COM10", "COM10"},
      {"CONSOLE.mp4", "CONSOLE.mp4"},
      {"a\x01"
       "b\x7f"
       "c",
       "abc"},
      {"视频.mp4", "视频.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media_test::text(shell::utils::setValidFileName(QString::fromUtf8(c.name))), c.expected);
  }
}

TEST(MediaHelpers, LiveStreamsAndSeparateAudioTracksByTheirAddress) {
  struct Case {
    const char* url;
    bool live;
    bool audio;
  };
  const Case cases[] = {
      {"", false, false},
      {"https://pull-flv-l26.douyincdn.com/stage/stream-1.flv", true, false},
      {"https://pull-flv-f1.example.test/live/1.flv", true, false},
      {"https://host.test/stage/stream/abc", true, false},
      {"https://x.douyinliving.com/live/1.m3u8", true, false},
      {"https://pull-hls-f5.example.test/live/1.m3u8", true, false},
      {"https://pull-t5.example.test/live/1.flv", true, false},
      {"https://pull-t5.example.test/live/1.m3u8", false, false},
      {"https://cdn.test/PULL-FLV/1.flv", false, false},
      {"https://cdn.test/v/media-audio-und-mp4a/1.m4s", false, true},
      {"https://cdn.test/v/media-video-hvc1/1.m4s", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(lumiqo::ui::media::dyLive(QString::fromUtf8(c.url)), c.live);
    EXPECT_EQ(lumiqo::ui::media::hasDyAudio(QString::fromUtf8(c.url)), c.audio);
  }
}

TEST(MediaHelpers, OpenFileHandsAnExistingFileToTheOpenerOnly) {
  TempDir dir;
  media_test::MediaSeams seams(dir.path());
  const fs::path saved = dir / "clip.mp4";
  std::ofstream(saved) << "x";

  auto missing = shell::utils::openFile(seams->fileOpener(), QString::fromStdString((dir / "gone.mp4").string()));
  ASSERT_TRUE(missing.isFinished());
  EXPECT_EQ(missing.result().exitCode, 0);
  EXPECT_TRUE(seams.opened->empty()) << "nothing is run for a missing file";

  auto opened = shell::utils::openFile(seams->fileOpener(), QString::fromStdString(saved.string()));
  EXPECT_EQ(opened.result().exitCode, 1);
  EXPECT_EQ(*seams.opened, std::vector<fs::path>{saved});

  auto refused = std::make_shared<std::vector<fs::path>>();
  seams->setFileOpener(std::make_unique<media_test::RecordingOpener>(refused, false));
  EXPECT_NE(shell::utils::openFile(seams->fileOpener(), QString::fromStdString(saved.string())).result().exitCode, 1);
}

TEST(Records, ReadTheUpdateAndNoticeDocuments) {
  UpdateDocument noVersion =
      UpdateDocument::fromJson(Json::parse(R"({"updateUrl":"https://u.test/s.exe","ffmpeg":{}})"));
  EXPECT_FALSE(noVersion.version.has_value());
  EXPECT_EQ(noVersion.updateUrl, QStringLiteral("https://u.test/s.exe"));
  UpdateDocument full = UpdateDocument::fromJson(Json::parse(
      R"({"version":"1.2.3.45","force":true,"updateUrl":"u","description":"d","ffmpeg":{"version":"6","downloadUrl":"z"}})"));
  EXPECT_EQ(full.version, QStringLiteral("1.2.3.45"));
  EXPECT_EQ(full.description, QStringLiteral("d"));

  const char* failing[] = {
      R"({"version":"1"})",                // no ffmpeg object
      R"({"version":"1","ffmpeg":null})",  // no ffmpeg object
      R"({"version":"1","ffmpeg":"6"})",   // not an object
      R"({"version":1,"ffmpeg":{}})",      // a number for a text
      R"({"force":"yes","ffmpeg":{}})",    // a text for a flag
      R"({"ffmpeg":{"downloadUrl":5}})",   // inside the ffmpeg object too
      R"(["version"])",                    // not an object
  };
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    EXPECT_THROW(UpdateDocument::fromJson(Json::parse(text)), RecordError);
  }

  Notice onlyText = Notice::fromJson(Json::parse(R"({"text":"hello"})"));
  EXPECT_EQ(onlyText.text, QStringLiteral("hello"));
  EXPECT_FALSE(onlyText.url.has_value());
  EXPECT_FALSE(onlyText.show.has_value());
  EXPECT_EQ(Notice::fromJson(Json::parse(R"({"text":"t","url":"https://n.test","show":false})")).show, false);
  EXPECT_THROW(Notice::fromJson(Json::parse(R"({"text":"t","show":"true"})")), RecordError);
  EXPECT_THROW(Notice::fromJson(Json::parse(R"({"text":7})")), RecordError);
}

TEST(Records, CertificateInfoForms) {
  CAInfo info;
  info.notBefore = QStringLiteral("2024-01-01");
  info.notAfter = QStringLiteral("2034-01-01");
  info.issuer = QStringLiteral("CN=Lumiqo");
  info.serialNumber = QStringLiteral("0a1b");
  info.subject = QStringLiteral("CN=Lumiqo CA");
  EXPECT_EQ(
      info.toJson().dump(),
      R"({"notBefore":"2024-01-01","notAfter":"2034-01-01","issuer":"CN=Lumiqo","subject":"CN=Lumiqo CA","serialNumber":"0a1b"})");
  EXPECT_EQ(info.toString(),
            QStringLiteral(
                "{notBefore:2024-01-01,notAfter:2034-01-01,issuer:CN=Lumiqo,serialNumber:0a1b,subject:CN=Lumiqo CA}"));
  EXPECT_TRUE(info.valid);
  EXPECT_FALSE(info.installed);
}

}  // namespace

namespace {

class DownloadFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<DownloadRecord> run(const QString& path, const QString& name) {
    auto bean = std::make_shared<DownloadRecord>();
    bean->url = server.url(path);
    bean->fileName = name;
    auto future =
        shell::utils::downloadFile(downloads, bean, {}, QString::fromStdString(dir.path().string()), seams.folders());
    EXPECT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }));
    return future.result();
  }
  void writeOld(const QString& name) { std::ofstream(dir / name.toStdString()) << "old"; }

  TempDir dir;
  Seams seams;
  DownloadManager downloads;
  ui_test::TestHttpServer server{[](const ui_test::TestRequest& request) {
    ui_test::TestResponse r;
    if (request.target == "/clip") {
      r.body = "new bytes";
    } else {
      r.status = 404;
      r.body = "no such file";
    }
    return r;
  }};
};

}  // namespace

TEST_F(DownloadFileTest, ANewDownloadReplacesTheOldFileAndAFailedOneLeavesNone) {
  writeOld("clip.mp4");
  auto done = run("/clip", "clip.mp4");
  EXPECT_EQ(done->state, ButtonState::complete);
  EXPECT_EQ(done->localPath.toStdString(), (dir / "clip.mp4").string());
  EXPECT_EQ(ui_test::readFile(dir / "clip.mp4"), "new bytes");

  // The old file goes before the transfer starts, so a failed one leaves nothing half-right.
  writeOld("gone.mp4");
  auto failed = run("/missing", "gone.mp4");
  EXPECT_EQ(failed->state, ButtonState::download);
  EXPECT_TRUE(failed->localPath.isEmpty());
  EXPECT_FALSE(fs::exists(dir / "gone.mp4"));
  EXPECT_FALSE(fs::exists(DownloadManager::partPath(dir / "gone.mp4")));
}
