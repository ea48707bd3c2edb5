#include "network/engine.h"

#include <sched.h>

#include <filesystem>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/request_rewrite.h"
#include "network/engine_events.h"
#include "network/services/certificate_manager.h"
#include "support/temp_dir.h"

using namespace lumiqo;

namespace {

EngineOptions optionsIn(const TempDir& dir) { return EngineOptions{dir / "settings", dir / "support"}; }

asio::awaitable<int> later(int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

}  // namespace

TEST(Engine, JobsRunOnTheLoopAndTheirOutcomeComesBack) {
  TempDir dir;
  Engine engine(optionsIn(dir));
  EXPECT_THROW(engine.post([] { return 1; }).get(), EngineStoppedError) << "nothing is taken before start";
  engine.start();

  auto caller = std::this_thread::get_id();
  auto loopThread = engine.post([] { return std::this_thread::get_id(); }).get();
  EXPECT_NE(loopThread, caller);
  EXPECT_TRUE(engine.post([&engine] { return engine.onLoop(); }).get());
  EXPECT_EQ(engine.post([]() -> asio::awaitable<int> { co_return co_await later(42); }).get(), 42);
  EXPECT_THROW(engine.post([]() -> int { throw std::runtime_error("job failed"); }).get(), std::runtime_error);

  // The folders come from the options.
  auto folders =
      engine.post([&engine] { return std::make_pair(engine.configuration().file(), engine.certificates().folder()); })
          .get();
  EXPECT_EQ(folders.first, dir / "settings" / "localServerConfig");
  EXPECT_EQ(folders.second, dir / "support");

  // stop() on the loop would wait for itself.
  EXPECT_THROW(engine.post([&engine] { engine.stop(); }).get(), std::logic_error);
  engine.stop();
  EXPECT_FALSE(engine.running());
  EXPECT_THROW(engine.post([] { return 1; }).get(), EngineStoppedError);
  engine.stop();  // a second stop does nothing
}

TEST(Engine, TheCurrentServerIsTheOneThatBoundLastAndGoesWithIt) {
  TempDir dir;
  Engine engine(optionsIn(dir));
  engine.start();
  auto main = engine
                  .post([&engine]() -> asio::awaitable<std::shared_ptr<ProxyServer>> {
                    engine.configuration().enableSystemProxy = false;
                    engine.configuration().port = 0;
                    auto server = engine.mainServer();
                    co_await server->start();
                    co_return server;
                  })
                  .get();
  EXPECT_EQ(engine.post([&engine] { return engine.currentServer(); }).get(), main.get());

  auto second = engine
                    .post([&engine]() -> asio::awaitable<std::shared_ptr<ProxyServer>> {
                      auto server = engine.makeServer();
                      co_await server->start();
                      co_return server;
                    })
                    .get();
  EXPECT_EQ(engine.post([&engine] { return engine.currentServer(); }).get(), second.get());
  int secondPort = engine.post([&second] { return second->server->port(); }).get();
  EXPECT_GT(secondPort, 0);

  engine.post([s = std::move(second)]() mutable { s.reset(); }).get();
  EXPECT_EQ(engine.post([&engine] { return engine.currentServer(); }).get(), nullptr);
  // A dropped server no longer listens.
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  std::error_code ec;
  probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(secondPort)),
                ec);
  EXPECT_TRUE(ec);
  main.reset();
  engine.stop();
}

TEST(Engine, StoppingWhileTheRootAuthorityIsBeingMadeLeavesItWholeOrAbsent) {
  for (int delayMs : {0, 1, 5, 20}) {
    TempDir dir;
    {
      Engine engine(optionsIn(dir));
      engine.start();
      engine
          .post([&engine]() -> asio::awaitable<void> {
            engine.configuration().enableSystemProxy = false;
            engine.configuration().port = 0;
            co_await engine.mainServer()->start();  // starts making the authority in the background
          })
          .get();
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      engine.stop();
      EXPECT_EQ(WorkerPool::shared().pending(), 0u) << delayMs;
    }
    bool certificate = std::filesystem::exists(dir / "support" / CertificateManager::kCertificateFileName);
    bool key = std::filesystem::exists(dir / "support" / CertificateManager::kPrivateKeyFileName);
    EXPECT_TRUE(!certificate || key) << "a certificate without its key after " << delayMs << " ms";
  }
}

TEST(EngineEvents, SnapshotsShareNothingWithTheExchangeAndKeepItsOrder) {
  std::vector<EngineEvent> seen;
  EngineEvents events([&](EngineEvent e) { seen.push_back(std::move(e)); });

  auto request = std::make_shared<HttpRequest>(HttpMethod::post, "http://a.test/x?q=1");
  request->headers.add("Host", "a.test");
  request->body = toBytes("payload");
  request->processInfo = std::make_shared<ProcessInfo>("app.exe", "app", "/bin/app.exe");
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(101));
  response->request = request;
  response->requestId = request->requestId;
  request->response = response;

  events.onRequest(request);
  events.onResponse(response);
  response->frames.emplace_back(1, toBytes("hello"));
  events.onMessage(response);
  request->frames.emplace_back(2, Bytes{0, 1});
  events.onMessage(request);

  // The live exchange changes on; the snapshots do not.
  request->headers.add("X-Later", "1");
  request->body = toBytes("changed");
  request->processInfo->name = "other";
  response->status = HttpStatus::valueOf(500);

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, EngineEvent::Kind::request);
  EXPECT_EQ(seen[1].kind, EngineEvent::Kind::response);
  EXPECT_EQ(seen[2].kind, EngineEvent::Kind::message);
  for (const auto& e : seen) {
    EXPECT_EQ(e.requestId, request->requestId);
    EXPECT_EQ(e.url, "http://a.test/x?q=1");
  }
  const HttpRequest* copy = seen[0].request();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, request.get());
  EXPECT_FALSE(copy->headers.contains("X-Later"));
  EXPECT_EQ(toString(*copy->body), "payload");
  ASSERT_TRUE(copy->processInfo);
  EXPECT_EQ(copy->processInfo->name, "app");
  EXPECT_EQ(copy->response, nullptr) << "no links to the live exchange";
  EXPECT_EQ(seen[1].response()->status.code, 101);
  EXPECT_TRUE(seen[1].response()->request.expired());

  EXPECT_FALSE(seen[2].fromClient);
  ASSERT_TRUE(seen[2].frame);
  EXPECT_EQ(seen[2].frame->opcode, 1);
  EXPECT_TRUE(seen[2].message->frames.empty()) << "a frame event carries the new frame only";
  EXPECT_TRUE(seen[3].fromClient);
  EXPECT_EQ(seen[3].frame->payloadData, (Bytes{0, 1}));
}

namespace {

asio::awaitable<TlsServerContext> leafOn(std::shared_ptr<LoopServices> loop, std::string host) {
  co_return co_await loop->certificateContext(std::move(host));
}

// Runs `work` on the executor of `loop` and gives its value (test thread).
template <typename T>
T onLoop(const std::shared_ptr<LoopServices>& loop, asio::awaitable<T> work) {
  return asio::co_spawn(loop->executor(), std::move(work), asio::use_future).get();
}

}  // namespace

TEST(EngineLoops, TwoLoopsAskingForOneNewHostGetTheSameLeaf) {
  TempDir dir;
  EngineOptions options = optionsIn(dir);
  options.loops = 4;
  Engine engine(options);
  engine.start();
  EXPECT_EQ(engine.loopCount(), 4u);
  auto loops = engine.post([&engine] { return engine.services().loops; }).get();
  ASSERT_EQ(loops.size(), 4u);
  EXPECT_NE(loops[0]->executor(), loops[1]->executor());
  // Both ask before either has its answer: the authority is still being made.
  auto first = asio::co_spawn(loops[0]->executor(), leafOn(loops[0], "new.host.test"), asio::use_future);
  auto second = asio::co_spawn(loops[1]->executor(), leafOn(loops[1], "new.host.test"), asio::use_future);
  TlsServerContext a = first.get();
  TlsServerContext b = second.get();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get()) << "one leaf, made once";
  EXPECT_EQ(onLoop(loops[3], leafOn(loops[3], "new.host.test")).get(), a.get());
  EXPECT_NE(onLoop(loops[2], leafOn(loops[2], "other.host.test")).get(), a.get());
  loops.clear();
  engine.stop();
}

TEST(EngineLoops, ARuleChangeReachesConnectionsOnEveryLoop) {
  TempDir dir;
  EngineOptions options = optionsIn(dir);
  options.loops = 4;
  Engine engine(options);
  engine.start();
  auto loops = engine.post([&engine] { return engine.services().loops; }).get();

  auto requestThrough = [](const std::shared_ptr<LoopServices>& loop) {
    return asio::co_spawn(
               loop->executor(),
               [](std::shared_ptr<LoopServices> view) -> asio::awaitable<bool> {
                 HttpRequest request(HttpMethod::get, "http://rule.test/x");
                 view->rewriteStage()->requestRewrite(request.requestUrl(), request);
                 co_return request.headers.contains("X-Rule");
               }(loop),
               asio::use_future)
        .get();
  };
  for (const auto& loop : loops) EXPECT_FALSE(requestThrough(loop));

  // A screen's change on the control loop...
  engine
      .post([&engine] {
        auto rule = std::make_shared<RequestRewriteRule>(RuleType::requestUpdate, "rule.test");
        engine.rewrites().addRule(rule,
                                  {RewriteItem(RewriteType::addHeader, true, Json{{"key", "X-Rule"}, {"value", "1"}})});
      })
      .get();
  // ...is what every loop applies from then on.
  for (const auto& loop : loops) EXPECT_TRUE(requestThrough(loop));

  engine.post([&engine] { engine.rewrites().enabled = false; }).get();
  for (const auto& loop : loops) EXPECT_FALSE(requestThrough(loop));
  loops.clear();
  engine.stop();
}

TEST(EngineLoops, TheDefaultCountIsHalfTheCoresTheProcessMayUse) {
  // Started from a thread pinned to four cores, the engine makes two loops, whatever the
  // machine's core count.
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 4) GTEST_SKIP() << "fewer than four cores to pin to";
  cpu_set_t four;
  CPU_ZERO(&four);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &four);
      ++taken;
    }
  }
  std::size_t loops = 0;
  std::thread starter([&] {
    ASSERT_EQ(::sched_setaffinity(0, sizeof four, &four), 0);
    TempDir dir;
    Engine engine(optionsIn(dir));
    engine.start();
    loops = engine.loopCount();
    engine.stop();
  });
  starter.join();
  EXPECT_EQ(loops, 2u);
}
