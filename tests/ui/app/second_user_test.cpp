// The hub against a real second user (the test runs as root), and the private socket folder of
// the window session.
#include <sys/stat.h>

#include <future>
#include <numeric>
#include <thread>

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "l10n/app_localizations.h"
#include "network/components/manager/script_manager.h"
#include "base/logger.h"
#include "network/services/device_utils.h"
#include "platform/local_peer.h"
#include "support/temp_dir.h"
#include "ui/app/multi_window.h"
#include "ui/windows/window_call.h"
#include "ui/windows/message_frames.h"
#include "ui/windows/hub_client.h"
#include "ui/app/single_main_window.h"
#include "ui/windows/window_hub.h"
#include "ui/core/seams.h"
#include "ui/window_support.h"

using namespace window_test;

namespace {

// A real second user (nobody, 65534) next to the hub: the test runs as root, which may switch.
class SecondUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a second user";
    // A python the second user may run: the system's, not one in root's home.
    python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() || python.isEmpty()) {
      GTEST_SKIP() << "needs setpriv and the system's python3";
    }
    fs::permissions(dir.path(), fs::perms::all);
  }
  void TearDown() override {
    for (auto& process : processes) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
  // Runs the stranger: "hold" binds `path` and reports how many bytes its first caller said;
  // "knock" connects to `path`, says a hello with `token` and reports how many bytes it heard.
  void stranger(const std::string& mode, const QString& path, const fs::path& report, const std::string& token = {}) {
    static const char* script = R"(
import json, os, socket, struct, sys
mode, path, report = sys.argv[1], sys.argv[2], sys.argv[3]
def tell(text):
    with open(report + ".part", "w") as f: f.write(text)
    os.rename(report + ".part", report)
s = socket.socket(socket.AF_UNIX)
if mode == "hold":
    s.bind(path); s.listen(4); tell("ready")
    c, _ = s.accept()
else:
    c = s; c.connect(path)
    body = json.dumps({"type": "hello", "token": sys.argv[4], "id": 7, "screen": "", "opened": False}).encode()
    c.sendall(struct.pack(">I", len(body)) + body)
got = b""
while True:
    try: b = c.recv(65536)
    except ConnectionResetError: b = b""
    if not b: break
    got += b
tell(str(len(got)))
if mode == "hold": s.accept()
)";
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    python, QStringLiteral("-c"), QString::fromLatin1(script), QString::fromStdString(mode), path,
                    QString::fromStdString(report.string()), QString::fromStdString(token)});
    ASSERT_TRUE(process->waitForStarted(10000));
    processes.push_back(std::move(process));
  }
  // What the stranger wrote to its standard error (when it failed).
  std::string strangerSaid() {
    std::string said;
    for (auto& process : processes) said += process->readAllStandardError().toStdString();
    return said;
  }
  // The stranger's report once it is there.
  std::string reported(const fs::path& report, const std::string& unlike = {}) {
    std::string text;
    EXPECT_TRUE(ui_test::waitUntil([&] {
      text = fs::exists(report) ? ui_test::readFile(report) : std::string();
      return !text.empty() && text != unlike;
    }));
    return text;
  }

  TempDir dir;
  QString python;
  std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(SecondUser, HoldingTheHubsNameGetsNeitherTheHubNorAWindowsToken) {
  const fs::path home = dir / "home";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::all);  // a settings folder the stranger may write in
  const QString usual = window_session::serverName(withSettings(home));
  const fs::path report = dir / "held";
  stranger("hold", usual, report);
  ASSERT_EQ(reported(report), "ready");

  WindowHub hub(withSettings(home));
  ASSERT_TRUE(hub.listen()) << "the main window keeps a hub";
  EXPECT_EQ(hub.squattedName(), usual);
  EXPECT_NE(hub.serverName(), usual);
  EXPECT_EQ(window_session::socketFileProblem(hub.serverName()), "");

  // A window that goes to the usual name finds the stranger's socket and says nothing there.
  auto misled = std::make_unique<WindowHubClient>();
  WindowHubClient::Hello hello;
  hello.requestedId = 3;
  WindowHubClient::JoinResult result = misled->join(usual, hub.token(), hello);
  EXPECT_EQ(result.state, WindowHubClient::Joined::stranger);
  EXPECT_EQ(reported(report, "ready"), "0") << "the stranger heard not a byte";
  // Through the token file it finds the hub.
  auto window = std::make_unique<WindowHubClient>();
  EXPECT_EQ(
      window->join(window_session::takeServerName(withSettings(home)), window_session::takeToken(home), hello).state,
      WindowHubClient::Joined::joined);
}

TEST_F(SecondUser, AStrangerWithTheTokenIsCutOffByTheHub) {
  const fs::path home = dir / "open";
  WindowHub hub(withSettings(home));
  ASSERT_TRUE(hub.listen());
  RecordingHandler mainHandler;
  hub.localBus().setMethodHandler(mainHandler.handler());
  fs::permissions(home, fs::perms::all);
  ::chmod(hub.serverName().toLocal8Bit().constData(), 0777);  // so that the stranger reaches it at all
  const fs::path report = dir / "knocked";
  stranger("knock", hub.serverName(), report, hub.token());
  EXPECT_EQ(reported(report), "0") << "no welcome, nothing; " << strangerSaid();
  EXPECT_TRUE(hub.peers().empty());
  EXPECT_TRUE(mainHandler.seen.empty());
}

TEST(WindowSession, ThePrivateSocketFolderIsTheRuntimeFolderOnlyWhenItIsClosed) {
  TempDir dir;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  const fs::path runtime = dir / "runtime";
  fs::create_directories(runtime);
  const std::optional<fs::path> fallback = Folders::platformDefaults().privateTemp();
  struct Case {
    const char* name;
    fs::perms mode;
    bool taken;
  };
  const Case cases[] = {
      {"0700", fs::perms::owner_all, true},
      {"0755",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec,
       false},
      {"0770", fs::perms::owner_all | fs::perms::group_all, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(runtime, c.mode);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    EXPECT_EQ(window_session::privateSocketFolder(Folders::platformDefaults()),
              c.taken ? std::optional<fs::path>(runtime) : fallback);
  }
  // A long settings path puts the hub's socket there, under a name of the folder's digest.
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path deep = dir / std::string(120, 'd') / ".Lumiqo";
  const QString name = window_session::serverName(withSettings(deep));
  EXPECT_EQ(fs::path(name.toStdString()).parent_path(), runtime);
  EXPECT_TRUE(name.endsWith(QStringLiteral(".sock")) && name.contains(QStringLiteral("/lumiqo-")));
  if (saved.isNull())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
