#include "ui/engine/capture_bridge.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"

#include <thread>

#include <QProcess>
#include <gtest/gtest.h>

#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "ui/engine/engine_handle.h"
#include "ui/ui_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;

namespace {

// What screens see of the store the bridge hands over to, in order.
struct Seen {
  std::vector<std::string> events;  // "<id> request" / "<id> response" / "<id> frame <payload>"
  std::map<std::string, std::shared_ptr<HttpRequest>> requests;
  std::size_t responses = 0;

  explicit Seen(CaptureStore& store) {
    QObject::connect(&store, &CaptureStore::added, [this](const std::shared_ptr<HttpRequest>& r) {
      events.push_back(r->requestId + " request");
      requests[r->requestId] = r;  // held, as the capture list holds them
    });
    QObject::connect(&store, &CaptureStore::updated,
                     [this](const std::shared_ptr<HttpRequest>& r, CaptureStore::Change change) {
                       if (change == CaptureStore::Change::reported) {
                         events.push_back(r->requestId + " request");
                         return;
                       }
                       events.push_back(r->response->requestId + " response");
                       ++responses;
                     });
    QObject::connect(
        &store, &CaptureStore::frameAdded, [this](const std::shared_ptr<HttpMessage>& m, const WebSocketFrame& f) {
          events.push_back(m->requestId + " frame " + std::string(f.payloadData.begin(), f.payloadData.end()));
        });
  }
  std::vector<std::string> of(const std::string& id) const {
    std::vector<std::string> mine;
    for (const auto& e : events) {
      if (e.rfind(id + " ", 0) == 0) mine.push_back(e.substr(id.size() + 1));
    }
    return mine;
  }
};

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Two engine threads report interleaved WebSocket exchanges; each exchange's reports arrive in
// order, and responses and frames land on the request the screens hold.
TEST(CaptureBridge, ReportsFromTwoThreadsArriveInOrderPerExchangeAndAttach) {
  CaptureBudget budget;
  CaptureStore store(budget);
  CaptureBridge bridge(store);
  Seen seen(store);
  auto listener = bridge.listener();
  constexpr int kExchanges = 40, kFrames = 5;
  auto report = [&listener](int thread) {
    for (int i = 0; i < kExchanges; ++i) {
      auto request = std::make_shared<HttpRequest>(
          HttpMethod::get, "http://t" + std::to_string(thread) + ".test/ws/" + std::to_string(i));
      request->requestId = "t" + std::to_string(thread) + "-" + std::to_string(i);
      listener->onRequest(request);
      auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(101));
      response->requestId = request->requestId;
      response->request = request;
      request->response = response;
      listener->onResponse(response);
      for (int f = 0; f < kFrames; ++f) {
        request->frames.emplace_back(1, bytes("c" + std::to_string(f)));
        listener->onMessage(request);
        response->frames.emplace_back(1, bytes("s" + std::to_string(f)));
        listener->onMessage(response);
      }
      // The live request goes on changing: the screens' copy does not.
      request->headers.add("X-Later", "1");
    }
  };
  std::thread a(report, 1), b(report, 2);
  a.join();
  b.join();
  const std::size_t total = 2 * kExchanges * (2 + 2 * kFrames);
  ASSERT_TRUE(ui_test::waitUntil([&] { return seen.events.size() == total; })) << seen.events.size();

  std::vector<std::string> expected = {"request", "response"};
  for (int f = 0; f < kFrames; ++f) {
    expected.push_back("frame c" + std::to_string(f));
    expected.push_back("frame s" + std::to_string(f));
  }
  for (int thread : {1, 2}) {
    for (int i = 0; i < kExchanges; ++i) {
      const std::string id = "t" + std::to_string(thread) + "-" + std::to_string(i);
      SCOPED_TRACE(id);
      EXPECT_EQ(seen.of(id), expected);
      auto request = seen.requests.at(id);
      EXPECT_EQ(store.request(id), request);
      ASSERT_NE(request->response, nullptr);
      EXPECT_EQ(request->response->request.lock(), request);
      EXPECT_EQ(request->response->status.code, 101);
      ASSERT_EQ(request->frames.size(), static_cast<std::size_t>(kFrames));
      ASSERT_EQ(request->response->frames.size(), static_cast<std::size_t>(kFrames));
      EXPECT_EQ(request->frames.back().payloadData, bytes("c4"));
      EXPECT_EQ(request->response->frames.front().payloadData, bytes("s0"));
      EXPECT_FALSE(request->headers.contains("X-Later"));
    }
  }

  // A request nobody lists or holds any more is let go.
  store.clear();
  seen.requests.clear();
  EXPECT_EQ(store.request("t1-0"), nullptr);
}

// A failure reported again for a request gives the screens the same request object, with the
// failure's response on it.
TEST(CaptureBridge, AReportedAgainRequestIsTheSameObject) {
  CaptureBudget budget;
  CaptureStore store(budget);
  CaptureBridge bridge(store);
  Seen seen(store);
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/x");
  request->requestId = "again";
  bridge.listener()->onRequest(request);
  bridge.listener()->onRequest(request);
  auto failure = std::make_shared<HttpResponse>(HttpStatus{-4, "connection reset"});
  failure->requestId = "again";
  bridge.listener()->onResponse(failure);
  ASSERT_TRUE(ui_test::waitUntil([&] { return seen.events.size() == 3; }));
  EXPECT_EQ(seen.of("again"), (std::vector<std::string>{"request", "request", "response"}));
  EXPECT_EQ(seen.requests.size(), 1u);
  EXPECT_EQ(seen.requests["again"]->response->status.code, -4);
}

// curl through a real proxy server: the request and its response reach the screens, attached.
TEST(CaptureBridge, CurlThroughARealProxyServer) {
  TempDir dir;
  asio::io_context originLoop;
  auto guard = asio::make_work_guard(originLoop);
  LoopbackOrigin origin(originLoop, [](const OriginRequest&) {
    OriginResponse answer;
    answer.headers = {{"Content-Type", "video/mp4"}};
    answer.body = "a short clip";
    return answer;
  });
  std::thread originThread([&] { originLoop.run(); });

  {
    EngineHandle engine(EngineOptions{dir / "settings", dir / "support"});
    CaptureBudget budget;
    CaptureStore store(budget);
    CaptureBridge bridge(store);
    Seen seen(store);
    bridge.attach(engine);  // before the first start
    engine.start();
    int port = 0;
    bool started = false;
    engine.post(
        &bridge,
        [&engine]() -> asio::awaitable<int> {
          engine.engine().configuration().port = 0;
          engine.engine().configuration().enableSystemProxy = false;
          auto server = co_await engine.engine().mainServer()->start();
          co_return server->port();
        },
        [&](EngineOutcome<int> outcome) {
          ASSERT_TRUE(outcome.ok()) << outcome.errorText();
          port = outcome.value;
          started = true;
        });
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));

    QProcess curl;
    curl.start("curl", {"-s", "--max-time", "10", "-x", QString("http://127.0.0.1:%1").arg(port),
                        QString::fromStdString(origin.url("/media/one.mp4"))});
    ASSERT_TRUE(ui_test::waitUntil([&] { return curl.state() == QProcess::NotRunning; }));
    EXPECT_EQ(curl.readAllStandardOutput().toStdString(), "a short clip");
    ASSERT_TRUE(ui_test::waitUntil([&] { return seen.responses == 1; }));
    ASSERT_EQ(seen.requests.size(), 1u);
    auto request = seen.requests.begin()->second;
    EXPECT_EQ(request->requestUrl(), origin.url("/media/one.mp4"));
    EXPECT_EQ(seen.of(request->requestId), (std::vector<std::string>{"request", "response"}));
    ASSERT_NE(request->response, nullptr);
    EXPECT_EQ(request->response->status.code, 200);
    EXPECT_EQ(request->response->contentType(), ContentType::video);
    EXPECT_EQ(request->response->bodyAsString(), "a short clip");
    engine.stop();
  }
  guard.reset();
  originLoop.stop();
  originThread.join();
}

}  // namespace
