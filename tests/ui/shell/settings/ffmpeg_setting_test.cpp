#include "ui/shell/settings/ffmpeg_setting.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ui/core/download_manager.h"
#include "ui/media/ffmpeg_addin.h"
#include "l10n/app_localizations.h"
#include "ui/widgets/dialogs.h"
#include "ui/http_test_server.h"
#include "ui/media_test_support.h"
#include "ui/ui_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace fs = std::filesystem;
using media_test::text;

namespace {

const std::string kProgram = "#!/bin/sh\necho the add-in\n";

std::string archiveBytes(const fs::path& scratch, const std::string& program) {
  media_test::makeZip(scratch, {{"ffmpeg", program, 0100755}, {"README.txt", "read me"}});
  return ui_test::readFile(scratch);
}

ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class AddInPage : public ::testing::Test {
 protected:
  AddInPage() {
    window.resize(900, 700);
    window.show();
    archive = QByteArray::fromStdString(archiveBytes(dir / "scratch.zip", kProgram));
    media_test::makeZip(dir / "other.zip", {{"ffmpeg", "#!/bin/sh\necho another\n"}});
    other = QByteArray::fromStdString(ui_test::readFile(dir / "other.zip"));
  }
  ~AddInPage() override { l10n::setActiveLanguage("en"); }

  // A page whose first check has answered.
  std::unique_ptr<FfmpegSettingPage> page(bool embedded = true) {
    auto p = std::make_unique<FfmpegSettingPage>(downloads, seams.seams(), embedded, &window);
    p->show();
    checked(*p);
    return p;
  }
  void checked(FfmpegSettingPage& p) {
    bool done = false;
    auto connection = QObject::connect(&p.state(), &FfmpegSettingState::changed, [&] { done = true; });
    EXPECT_TRUE(ui_test::waitUntil([&] { return done; }));
    QObject::disconnect(connection);
  }
  QString label(FfmpegSettingPage& p, const char* name) { return p.findChild<QLabel*>(name)->text(); }
  QString button(FfmpegSettingPage& p) { return p.findChild<QPushButton*>("installButton")->text(); }
  void rejectedOwnProgram() { std::ofstream(seams.folders().applicationSupport / "ffmpeg") << "not pinned"; }
  // Presses Install and waits for the install to end with a check: the check's answer is the first
  // change once the page is no longer installing (a failure is told while it still is).
  void install(FfmpegSettingPage& p) {
    bool done = false;
    auto connection = QObject::connect(&p.state(), &FfmpegSettingState::changed, [&] {
      if (!p.state().installing()) done = true;
    });
    QTest::mouseClick(p.findChild<QPushButton*>("installButton"), Qt::LeftButton);
    EXPECT_TRUE(p.state().installing());
    EXPECT_TRUE(ui_test::waitUntil([&] { return done; }));
    QObject::disconnect(connection);
  }

  TempDir dir;
  media_test::MediaSeams seams{dir.path()};
  DownloadManager downloads;
  QWidget window;
  QByteArray archive, other;
  ui_test::TestHttpServer server{[this](const ui_test::TestRequest& request) {
    ui_test::TestResponse r;
    if (request.target == "/ffmpeg.zip") {
      r.body = archive;
    } else if (request.target == "/other.zip") {
      r.body = other;
    } else if (request.target == "/held.zip") {
      r.body = archive;
      r.holdAfter = 10;
    } else {
      r.status = 404;
    }
    return r;
  }};
};

TEST_F(AddInPage, ShowsTheSystemProgramAsInstalledAndARejectedOneAsNot) {
  struct Case {
    const char* language;
    bool ownRejected;
    const char* state;
    const char* button;
  };
  const Case cases[] = {
      {"en", false, "ffmpeg add-in Installed", "  Again Install  "},
      {"zh", false, "ffmpeg 插件 已安装", "  重新安装  "},
      {"en", true, "ffmpeg add-in uninstalled", " Now Install "},
      {"zh", true, "ffmpeg 插件 未安装", " 现在安装 "},
  };
  ASSERT_TRUE(fs::exists("/usr/bin/ffmpeg")) << "the setup script installs Debian's ffmpeg";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.ownRejected ? " rejected" : " system"));
    l10n::setActiveLanguage(c.language);
    std::error_code ec;
    fs::remove(seams.folders().applicationSupport / "ffmpeg", ec);
    if (c.ownRejected) rejectedOwnProgram();
    auto p = page();
    EXPECT_EQ(p->state().installed(), !c.ownRejected);
    EXPECT_EQ(text(label(*p, "stateLine")), c.state);
    EXPECT_EQ(text(button(*p)), c.button);
    EXPECT_EQ(p->size(), QSize(400, 280));
  }
  l10n::setActiveLanguage("zh");
  auto p = page();
  EXPECT_TRUE(label(*p, "description").startsWith(QStringLiteral("FFmpeg是一个开源多媒体处理工具")));
}

TEST_F(AddInPage, InstallsADownloadedArchiveWhoseProgramIsPinned) {
  seams.pin({kProgram});
  rejectedOwnProgram();
  seams.setEndpoints({.addin = server.url("/ffmpeg.zip").toStdString()});
  auto p = page();
  ASSERT_FALSE(p->state().installed());

  std::vector<QString> statuses;
  QObject::connect(&p->state(), &FfmpegSettingState::statusChanged, [&](const QString& s) { statuses.push_back(s); });
  install(*p);
  EXPECT_TRUE(p->state().installed());
  EXPECT_FALSE(p->state().installing());
  EXPECT_EQ(text(label(*p, "stateLine")), "ffmpeg add-in Installed");
  EXPECT_EQ(ui_test::readFile(seams.folders().applicationSupport / "ffmpeg"), kProgram);
  EXPECT_EQ(server.requestCount("/ffmpeg.zip"), 1);
  // The archive lies in the private per-user folder and stays there for the next install.
  const fs::path kept = seams.privateDir() / "ffmpeg.zip";
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ((fs::status(kept.parent_path()).permissions() & (fs::perms::group_all | fs::perms::others_all)),
            fs::perms::none);
  std::vector<std::string> shown;
  for (const auto& s : statuses) shown.push_back(text(s));
  EXPECT_EQ(shown, (std::vector<std::string>{"Downloading", "Download success", "Extract file", "Done"}));

  // An archive already in the private folder is used without a download.
  std::error_code ec;
  fs::remove(seams.folders().applicationSupport / "ffmpeg", ec);
  rejectedOwnProgram();
  auto again = page();
  install(*again);
  EXPECT_TRUE(again->state().installed());
  EXPECT_EQ(server.requestCount("/ffmpeg.zip"), 1);
}

TEST_F(AddInPage, AnUnpinnedProgramIsNotInstalled) {
  seams.pin({kProgram});
  rejectedOwnProgram();
  seams.setEndpoints({.addin = server.url("/other.zip").toStdString()});
  auto p = page();
  install(*p);
  EXPECT_FALSE(p->state().installed());
  EXPECT_EQ(text(label(*p, "stateLine")), "ffmpeg add-in uninstalled");
  // The page says why: the program check's reason.
  const std::string why = text(label(*p, "installFailure"));
  EXPECT_TRUE(p->findChild<QLabel*>("installFailure")->isVisibleTo(p.get()));
  EXPECT_EQ(why.rfind("Install failed: ", 0), 0u) << why;
  EXPECT_GT(why.size(), std::string("Install failed: ").size()) << why;
  EXPECT_EQ(ui_test::readFile(seams.folders().applicationSupport / "ffmpeg"), "not pinned");
  // The useless archive is not kept: the next press downloads afresh.
  EXPECT_FALSE(fs::exists(seams.privateDir() / "ffmpeg.zip"));
  install(*p);
  EXPECT_EQ(server.requestCount("/other.zip"), 2);
}

TEST_F(AddInPage, AFailedDownloadSaysSoAndInstallWorksAgain) {
  seams.pin({kProgram});
  rejectedOwnProgram();
  seams.setEndpoints({.addin = server.url("/gone.zip").toStdString()});
  auto p = page();
  QTest::mouseClick(p->findChild<QPushButton*>("installButton"), Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return p->state().status() == QStringLiteral("Download fail"); }));
  EXPECT_TRUE(p->state().installing());
  EXPECT_EQ(text(label(*p, "progressStatus")), "Download fail");
  EXPECT_FALSE(fs::exists(seams.privateDir() / "ffmpeg.zip"));
  EXPECT_FALSE(fs::exists(media::FfmpegAddIn::lockPath(seams.folders()))) << "the failed install let the lock go";
  ASSERT_TRUE(ui_test::waitUntil([&] { return p->findChild<QLabel*>("installFailure")->isVisibleTo(p.get()); }));
  EXPECT_EQ(text(label(*p, "installFailure")), "Install failed: HTTP 404");
  l10n::setActiveLanguage("zh");
  QTest::mouseClick(p->findChild<QPushButton*>("installButton"), Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return text(label(*p, "installFailure")) == "安装失败：HTTP 404"; }));
  l10n::setActiveLanguage("en");

  seams.setEndpoints({.addin = server.url("/ffmpeg.zip").toStdString()});
  install(*p);
  EXPECT_TRUE(p->state().installed());
  EXPECT_FALSE(p->findChild<QLabel*>("installFailure")->isVisibleTo(p.get())) << "a success clears the reason";
}

// The second process presses Install while the first one's download runs: it waits for that
// install and checks again, and never unpacks the archive itself.
TEST_F(AddInPage, TwoProcessesPressingInstallMakeOneExtraction) {
  seams.pin({kProgram});
  rejectedOwnProgram();
  seams.setEndpoints({.addin = server.url("/held.zip").toStdString()});
  auto p = page();
  QTest::mouseClick(p->findChild<QPushButton*>("installButton"), Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return server.held() == 1; }));

  QProcess other;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LUMIQO_ADDIN_HELPER_ROOT", QString::fromStdString(dir.path().string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  other.setProcessEnvironment(env);
  other.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AddInPageHelper.PressesInstall"});
  ASSERT_TRUE(other.waitForStarted());
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(dir / "pressed"); }));

  server.release();
  checked(*p);
  ASSERT_TRUE(p->state().installed());
  const ino_t installed = inodeOf(seams.folders().applicationSupport / "ffmpeg");
  ASSERT_TRUE(ui_test::waitUntil([&] { return other.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
  const std::string output = other.readAllStandardOutput().toStdString();
  EXPECT_EQ(other.exitCode(), 0) << output;
  EXPECT_NE(output.find("helper: installed"), std::string::npos) << output;
  EXPECT_EQ(inodeOf(seams.folders().applicationSupport / "ffmpeg"), installed) << "the program was put in place once";
  EXPECT_EQ(server.requestCount("/held.zip"), 1);
}

TEST_F(AddInPage, TheDialogStaysOpenOnAClickOutsideAndClosesWithItsButton) {
  QPointer<ModalDialog> dialog = FfmpegSettingPage::showFfmpegAddInDialog(&window, downloads, seams.seams());
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->barrierDismissible());
  EXPECT_EQ(text(dialog->card()->findChild<QLabel*>("title")->text()), "FFmpeg Add-in");
  EXPECT_TRUE(dialog->card()->findChild<QLabel*>("title")->font().bold());
  auto* inner = dialog->card()->findChild<FfmpegSettingPage*>();
  ASSERT_NE(inner, nullptr);
  EXPECT_FALSE(inner->embedded());
  EXPECT_FALSE(inner->styleSheet().isEmpty()) << "in the dialog the page has the hover colour";
  EXPECT_TRUE(page(true)->styleSheet().isEmpty()) << "embedded it has none";

  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  ui_test::settle();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->finished());
  QTest::mouseClick(dialog->card()->findChild<QPushButton*>("close"), Qt::LeftButton);
  ui_test::settle();
  EXPECT_FALSE(dialog);
}

// Run by TwoProcessesPressingInstallMakeOneExtraction in a second process.
TEST(AddInPageHelper, PressesInstall) {
  const char* root = std::getenv("LUMIQO_ADDIN_HELPER_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by another test";
  media_test::MediaSeams seams{fs::path(root)};
  seams.setEndpoints({.addin = "http://127.0.0.1:1/never"});
  DownloadManager downloads;
  FfmpegSettingPage p(downloads, seams.seams(), true);
  int checks = 0;  // checks that have answered
  QObject::connect(&p.state(), &FfmpegSettingState::changed, [&] { checks += p.state().installing() ? 0 : 1; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return checks == 1; }));
  p.state().install();
  std::ofstream(fs::path(root) / "pressed") << "1";
  ASSERT_TRUE(ui_test::waitUntil([&] { return checks == 2; }, std::chrono::seconds(50)));
  std::cout << "helper: " << (p.state().installed() ? "installed" : "not installed") << std::endl;
}

}  // namespace
