// The downloader and the players' relay go the way the browser went: through the running local
// proxy, so a name that only the engine's hosts rules know is reached; straight to the server
// while no proxy runs.
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <gtest/gtest.h>

#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/server.h"
#include "network/util/file_util.h"
#include "support/temp_dir.h"
#include "ui/core/download_manager.h"
#include "ui/engine/engine_handle.h"
#include "ui/http_test_server.h"
#include "ui/shell/local_route.h"
#include "ui/shell/player/media_relay.h"
#include "ui/ui_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
namespace fs = std::filesystem;

namespace {

class LocalRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // "media.test" exists only in the engine's hosts rules.
    fs::create_directories(dir / "support");
    files::writeAtomic(
        dir / "support" / "hosts.json",
        R"({"enabled":true,"list":[{"id":"1","enabled":true,"host":"media.test","toAddress":"127.0.0.1"}]})");
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support", 1});
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
    engine->engine()
        .post([this] {
          Configuration& c = engine->engine().configuration();
          c.port = 0;  // any free port
          c.enableSystemProxy = false;
        })
        .get();
  }
  void TearDown() override { engine.reset(); }

  void startProxy() {
    engine->engine().post([this]() -> asio::awaitable<void> { co_await engine->engine().mainServer()->start(); }).get();
  }
  void stopProxy() {
    engine->engine().post([this]() -> asio::awaitable<void> { co_await engine->engine().mainServer()->stop(); }).get();
  }
  // The origin's address under the mapped name.
  QString mapped(const QString& path) const {
    QUrl url(origin.url(path));
    url.setHost(QStringLiteral("media.test"));
    return url.toString();
  }
  DownloadOutcome download(DownloadManager& manager, const QString& url) {
    DownloadTask task;
    task.url = url;
    task.directory = dir / "saved";
    task.filename = QStringLiteral("clip.mp4");
    task.freeName = true;
    QFuture<DownloadOutcome> future = manager.download(task);
    EXPECT_TRUE(ui_test::waitUntil([&] { return future.isFinished(); }));
    return future.result();
  }

  TempDir dir;
  std::unique_ptr<EngineHandle> engine;
  ui_test::TestHttpServer origin{[](const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    response.body = "media of " + request.target;
    response.headers.push_back({"Content-Type", "video/mp4"});
    return response;
  }};
};

TEST_F(LocalRoute, ADownloadReachesAHostsMappedNameThroughTheRunningProxy) {
  DownloadManager downloads;
  downloads.setRoute(localProxyRoute(*engine, &downloads));
  startProxy();
  DownloadOutcome through = download(downloads, mapped("/clip.mp4"));
  ASSERT_EQ(through.status, TaskStatus::complete) << through.error.toStdString();
  EXPECT_EQ(ui_test::readFile(through.path), "media of /clip.mp4");

  // Stopped, the proxy is not there to ask: the download goes straight, where the name is unknown.
  stopProxy();
  DownloadOutcome straight = download(downloads, mapped("/clip.mp4"));
  EXPECT_EQ(straight.status, TaskStatus::failed);
  EXPECT_EQ(straight.failure, DownloadFailure::connection);
  EXPECT_TRUE(downloadFailureText(straight).startsWith("The connection failed: "))
      << downloadFailureText(straight).toStdString();
}

TEST_F(LocalRoute, ThePlayersRelayReachesAHostsMappedNameThroughTheRunningProxy) {
  MediaRelay relay;
  relay.setRoute(localProxyRoute(*engine, &relay));
  startProxy();
  const QUrl relayed = relay.add(QUrl(mapped("/clip.mp4")), {{"referer", mapped("/clip.mp4").toUtf8()}});
  ASSERT_FALSE(relayed.isEmpty());
  QNetworkAccessManager player;
  player.setProxy(QNetworkProxy::NoProxy);
  QNetworkReply* reply = player.get(QNetworkRequest(relayed));
  ASSERT_TRUE(ui_test::waitUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200)
      << reply->errorString().toStdString();
  EXPECT_EQ(reply->readAll().toStdString(), "media of /clip.mp4");
  EXPECT_TRUE(relay.failureOf(relayed).isEmpty());
  ASSERT_FALSE(origin.requests().isEmpty());
  EXPECT_EQ(origin.requests().back().header("referer").toStdString(), mapped("/clip.mp4").toStdString());
  reply->deleteLater();
}

}  // namespace
