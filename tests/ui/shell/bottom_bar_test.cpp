#include "ui/shell/bottom_bar.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/logger.h"
#include "l10n/app_localizations.h"
#include "ui/core/download_manager.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/http_test_server.h"
#include "ui/media_test_support.h"
#include "ui/ui_support.h"
#include "ui/testing/test_journal.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;
using media_test::text;

namespace {

const std::string kInstaller = "MZ pretend installer";
#ifdef _WIN32
const char kInstallerName[] = "LumiqoUpdate.exe";
#else
const char kInstallerName[] = "LumiqoUpdate";
#endif

class FakeConnectivity final : public Connectivity {
 public:
  QStringList kinds{QStringLiteral("none")};
  bool unavailable = false;
  QStringList checkConnectivity() override {
    if (unavailable) throw Unavailable("no backend in this test");
    return kinds;
  }
  void change(const QStringList& now) { Q_EMIT connectivityChanged(now); }
};

std::vector<journal::Json> journalLines(const fs::path& file, const std::string& kind) {
  std::vector<journal::Json> out;
  std::string all = ui_test::readFile(file);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    journal::Json line = journal::Json::parse(all.substr(start, end - start));
    if (line["kind"] == kind) out.push_back(line);
    start = end + 1;
  }
  return out;
}

class BottomBarTest : public ::testing::Test {
 protected:
  BottomBarTest() {
    window.resize(900, 600);
    window.show();
    journal::redirectForTests((dir / "journal").string());
    seams->setAppVersion({QStringLiteral("1.2.3"), QStringLiteral("45")});
    auto fake = std::make_unique<FakeConnectivity>();
    connectivity = fake.get();
    seams->setConnectivity(std::move(fake));
  }
  ~BottomBarTest() override {
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
  }

  // A bar state checking against `path` of the test server.
  std::unique_ptr<BottomBarState> bar(const QString& path) {
    seams.setEndpoints({.update = server.url(path).toStdString()});
    auto state = std::make_unique<BottomBarState>(downloads, seams.seams(), scheduler);
    state->update->timeout = std::chrono::milliseconds(300);
    state->setContext(&window);
    return state;
  }
  std::vector<journal::Json> updates() { return journalLines(dir / "journal", "update"); }
  // The one open dialog when it is a confirmation dialog (not the loading indicator).
  ModalDialog* onlyDialog() {
    auto open = ModalDialog::openOn(&window);
    if (open.size() != 1 || open.front()->card()->objectName() != QStringLiteral("confirmDialog")) return nullptr;
    return open.front();
  }
  QString dialogText(ModalDialog* d, const char* name) { return d->card()->findChild<QLabel*>(name)->text(); }
  void press(ModalDialog* d, const char* button) {
    QTest::mouseClick(d->card()->findChild<QPushButton*>(button), Qt::LeftButton);
    ui_test::settle();
  }

  TempDir dir;
  media_test::MediaSeams seams{dir.path()};
  ManualScheduler scheduler;
  DownloadManager downloads;
  FakeConnectivity* connectivity = nullptr;
  QWidget window;
  std::string document;  // the body of "/update.json"
  ui_test::TestHttpServer server{[this](const ui_test::TestRequest& request) {
    ui_test::TestResponse r;
    if (request.target == "/update.json") {
      r.body = QByteArray::fromStdString(document);
    } else if (request.target == "/silent.json") {
      r.noAnswer = true;
    } else if (request.target.startsWith("/setup.exe")) {
      r.body = QByteArray::fromStdString(kInstaller);
    } else {
      r.status = 503;
    }
    return r;
  }};
};

// Every answer ends in exactly one report; the silent check only sets the badge.
TEST_F(BottomBarTest, EveryCheckReportsOnceAndTheSilentOneOnlySetsTheBadge) {
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    const char* result;
  };
  const Case cases[] = {
      {"same version", "/update.json", R"({"version":"1.2.3.45","updateUrl":"http://x.test/s","ffmpeg":{}})", "none"},
      {"an older version", "/update.json", R"({"version":"1.2.2.40","updateUrl":"http://x.test/s","ffmpeg":{}})",
       "update"},
      {"no version", "/update.json", R"({"updateUrl":"http://x.test/s","ffmpeg":{}})", "update"},
      {"another version without installer", "/update.json", R"({"version":"2.0.0.1","ffmpeg":{}})", "none"},
      {"not JSON", "/update.json", "<html>maintenance</html>", "none"},
      {"not an object", "/update.json", R"(["2.0.0.1"])", "none"},
      {"no ffmpeg object", "/update.json", R"({"version":"2.0.0.1","updateUrl":"http://x.test/s"})", "none"},
      {"wrong types", "/update.json", R"({"version":2,"updateUrl":"http://x.test/s","ffmpeg":{}})", "none"},
      {"status 503", "/unavailable", "", "failed"},
      {"no answer", "/silent.json", "", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "journal");
    journal::redirectForTests((dir / "journal").string());
    document = c.body;
    auto state = bar(QString::fromLatin1(c.path));
    state->initState();
    ASSERT_TRUE(ui_test::waitUntil([&] { return updates().size() == 1; }));
    ui_test::settle();
    auto lines = updates();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].dump(), journal::Json({{"kind", "update"}, {"result", c.result}, {"user", false}}).dump());
    EXPECT_EQ(state->hasUpdate, std::string(c.result) == "update");
    EXPECT_TRUE(ModalDialog::openOn(&window).isEmpty()) << "the silent check opens nothing";
    EXPECT_EQ(Toast::shownOn(&window), nullptr);
  }
}

TEST_F(BottomBarTest, AUserCheckPromptsOrSaysItIsTheLatest) {
  document = R"({"version":"1.2.3.45","updateUrl":"http://x.test/s","ffmpeg":{}})";
  auto state = bar("/update.json");
  state->pressVersion();
  ASSERT_NE(state->loading(), nullptr) << "the loading indicator is up while the user waits";
  ASSERT_TRUE(ui_test::waitUntil([&] { return Toast::shownOn(&window) != nullptr; }));
  EXPECT_EQ(text(Toast::shownOn(&window)->text()), "This is the latest version");
  EXPECT_EQ(Toast::shownOn(&window)->durationMs(), 2000);
  EXPECT_EQ(state->loading(), nullptr);
  EXPECT_FALSE(state->userStarted);
  EXPECT_FALSE(state->hasUpdate);

  l10n::setActiveLanguage("zh");
  document = R"({"version":"2.0.0.1","updateUrl":"http://x.test/s","description":"","ffmpeg":{}})";
  state->pressVersion();
  ASSERT_TRUE(ui_test::waitUntil([&] { return onlyDialog() != nullptr; }));
  ModalDialog* prompt = onlyDialog();
  EXPECT_EQ(text(dialogText(prompt, "title")), "更新提示");
  EXPECT_EQ(text(dialogText(prompt, "content")), "修复一些问题，优化用户体验。\r\n是否要下载最新版本？");
  EXPECT_FALSE(prompt->barrierDismissible());
  EXPECT_FALSE(state->hasUpdate) << "a user check never sets the badge";
  press(prompt, "cancel");
  EXPECT_EQ(state->progress, -1) << "Cancel only closes the prompt";
  auto lines = updates();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["result"], "update");
  EXPECT_EQ(lines[1]["user"], true);
}

// The installer is started only when it passes the program check; the file checked is the file
// started, in the private folder under the bar's own name.
TEST_F(BottomBarTest, OnlyAVerifiedInstallerReachesTheLauncher) {
  document = R"({"version":"2.0.0.1","updateUrl":")" + server.url("/setup.exe").toStdString() +
             R"(","description":"Faster","ffmpeg":{}})";
  const fs::path installer = seams.privateDir() / kInstallerName;

  // Not pinned: an error, and nothing is opened.
  auto state = bar("/update.json");
  state->pressVersion();
  ASSERT_TRUE(ui_test::waitUntil([&] { return onlyDialog() != nullptr; }));
  EXPECT_EQ(text(dialogText(onlyDialog(), "content")), "Faster\r\nDownload the latest version?");
  press(onlyDialog(), "confirm");
  ASSERT_TRUE(ui_test::waitUntil([&] { return onlyDialog() != nullptr; }));
  EXPECT_EQ(text(dialogText(onlyDialog(), "title")), "Error");
  EXPECT_EQ(text(state->statusText), "Error launching installer");
  EXPECT_TRUE(seams.opened->empty());
  EXPECT_EQ(ui_test::readFile(installer), kInstaller);
  press(onlyDialog(), "confirm");
  EXPECT_EQ(text(state->statusText), "");

  // Pinned: handed to the launcher, and the status clears 3 s later.
  seams.pin({kInstaller});
  state->pressVersion();
  ASSERT_TRUE(ui_test::waitUntil([&] { return onlyDialog() != nullptr; }));
  press(onlyDialog(), "confirm");
  ASSERT_TRUE(ui_test::waitUntil([&] { return !seams.opened->empty(); }));
  EXPECT_EQ(*seams.opened, std::vector<fs::path>{installer});
  EXPECT_EQ(text(state->statusText), "Reinstall");
  EXPECT_TRUE(ModalDialog::openOn(&window).isEmpty());
  scheduler.advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(text(state->statusText), "Reinstall");
  scheduler.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(text(state->statusText), "");
}

// An update document naming one of the application's own files gets nothing overwritten: the
// installer is saved under the bar's name in the private folder, whatever the address ends in.
TEST_F(BottomBarTest, TheInstallerAddressNamesNoFileOfTheApplication) {
  const fs::path support = seams.folders().applicationSupport;
  const std::string certificate = "-----BEGIN CERTIFICATE-----\nthe user's root\n";
  files::writeAtomic(support / "Lumiqo.crt", certificate);
  for (const char* path : {"/Lumiqo.crt", "/..%2fLumiqo.crt", "/sub/..%2F..%2FLumiqo_key.pem"}) {
    SCOPED_TRACE(path);
    document =
        R"({"version":"2.0.0.1","updateUrl":")" + server.url("/setup.exe").toStdString() + path + R"(","ffmpeg":{}})";
    auto state = bar("/update.json");
    state->install(UpdateDocument::fromJson(journal::Json::parse(document)));
    ASSERT_TRUE(ui_test::waitUntil([&] { return !state->statusText.isEmpty() && state->progress == -1; }));
    EXPECT_EQ(ui_test::readFile(support / "Lumiqo.crt"), certificate);
    for (const auto& entry : fs::directory_iterator(support)) EXPECT_EQ(entry.path().filename(), "Lumiqo.crt");
    EXPECT_EQ(ui_test::readFile(seams.privateDir() / kInstallerName), kInstaller);
  }
}

TEST_F(BottomBarTest, AMissingInstallerSaysTheDownloadFailed) {
  document = R"({"version":"2.0.0.1","updateUrl":")" + server.url("/gone.exe").toStdString() + R"(","ffmpeg":{}})";
  auto state = bar("/update.json");
  state->pressVersion();
  ASSERT_TRUE(ui_test::waitUntil([&] { return onlyDialog() != nullptr; }));
  press(onlyDialog(), "confirm");
  ASSERT_TRUE(ui_test::waitUntil([&] { return state->statusText == QStringLiteral("Download fail"); }));
  EXPECT_EQ(state->progress, -1);
  EXPECT_TRUE(seams.opened->empty());
  EXPECT_TRUE(ModalDialog::openOn(&window).isEmpty());
}

TEST_F(BottomBarTest, TheBarShowsVersionProgressAndConnectionKinds) {
  connectivity->kinds = {QStringLiteral("wifi"), QStringLiteral("vpn")};
  auto state = bar("/unavailable");
  BottomBar widget(*state, QStringLiteral("Ready."), &window);
  widget.resize(800, 20);
  widget.show();
  state->initState();
  auto* version = widget.findChild<QToolButton*>("version");
  EXPECT_EQ(text(version->text()), "V 1.2.3.45  ");
  EXPECT_EQ(text(widget.findChild<QLabel*>("tip")->text()), "Ready.");

  auto* bar = widget.findChild<QProgressBar*>("progressBar");
  auto* percent = widget.findChild<QLabel*>("percent");
  struct Case {
    double progress;
    bool barShown;
    bool moving;
    const char* percent;
  };
  const Case cases[] = {
      {0, true, true, ""}, {0.5, true, false, "50%"}, {0.994, true, false, "99%"}, {-1, false, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    state->progress = c.progress;
    Q_EMIT state->changed();
    EXPECT_EQ(bar->isVisible(), c.barShown);
    if (c.barShown) {
      EXPECT_EQ(bar->maximum() == 0, c.moving);
    }
    EXPECT_EQ(percent->isVisible(), std::string(c.percent) != "");
    if (percent->isVisible()) {
      EXPECT_EQ(text(percent->text()), c.percent);
    }
  }

  auto icons = [&] {
    std::vector<std::pair<std::string, std::string>> out;  // tooltip, colour
    for (auto* label : widget.findChild<CheckNetwork*>()->findChildren<QLabel*>()) {
      out.emplace_back(text(label->toolTip()), text(label->property("iconColor").value<QColor>().name()));
    }
    return out;
  };
  EXPECT_EQ(icons(), (std::vector<std::pair<std::string, std::string>>{{"wifi", "#4caf50"}, {"vpn", "#4caf50"}}));
  EXPECT_EQ(CheckNetwork::glyphOf("wifi"), CheckNetwork::Glyph::wifi);
  EXPECT_EQ(CheckNetwork::glyphOf("vpn"), CheckNetwork::Glyph::shield);
  EXPECT_EQ(CheckNetwork::glyphOf("ethernet"), CheckNetwork::Glyph::vpnLock);
  EXPECT_EQ(CheckNetwork::glyphOf("mobile"), CheckNetwork::Glyph::mobile);
  EXPECT_EQ(CheckNetwork::glyphOf("bluetooth"), CheckNetwork::Glyph::bluetooth);
  EXPECT_EQ(CheckNetwork::glyphOf("other"), CheckNetwork::Glyph::wifiOff);
  connectivity->change({QStringLiteral("none")});
  EXPECT_EQ(icons(), (std::vector<std::pair<std::string, std::string>>{{"none", "#9e9e9e"}}));
  EXPECT_EQ(CheckNetwork::glyphOf("none"), CheckNetwork::Glyph::wifiOff);

  // The badge follows the silent check.
  EXPECT_FALSE(widget.findChild<QLabel*>("newBadge")->isVisible());
  state->hasUpdate = true;
  Q_EMIT state->changed();
  EXPECT_TRUE(widget.findChild<QLabel*>("newBadge")->isVisible());

  // Disposal ends the subscription: later changes are not shown.
  state->dispose();
  connectivity->change({QStringLiteral("wifi")});
  EXPECT_EQ(icons(), (std::vector<std::pair<std::string, std::string>>{{"none", "#9e9e9e"}}));

  // The journal has one line per change of the version label, the badge or the progress.
  auto lines = journalLines(dir / "journal", "bottombar");
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0].dump(), R"({"kind":"bottombar","text":"V 1.2.3.45","hasUpdate":false,"progress":-1.0})");
}

TEST_F(BottomBarTest, NoConnectivityBackendIsADebugLineAndKeepsNone) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  lumiqo::logger().sinks().push_back(sink);
  const auto level = lumiqo::logger().level();
  lumiqo::logger().set_level(spdlog::level::debug);
  connectivity->unavailable = true;
  CheckNetworkState state(seams.seams());
  state.initState();
  lumiqo::logger().sinks().pop_back();
  lumiqo::logger().set_level(level);
  EXPECT_EQ(state.kinds(), QStringList{QStringLiteral("none")});
  bool logged = false;
  for (const auto& line : sink->last_raw()) {
    if (line.level == spdlog::level::debug &&
        std::string_view(line.payload.data(), line.payload.size()).starts_with("Couldn't check connectivity status")) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
