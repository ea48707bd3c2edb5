#include "network/components/script.h"

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network/engine.h"

#include "base/errors.h"
#include "network/util/file_util.h"
#include "base/compress.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using namespace lumiqo;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class ScriptInterceptorTest : public ::testing::Test {
 protected:
  ScriptInterceptorTest() {
    ScriptManager::Options options;
    options.homeDir = home.path();
    options.limits = {1000ms, 1000ms};
    store = std::make_shared<ScriptManager>(io.get_executor(), options);
    loop.run(store->initialize());
    stage = std::make_unique<ScriptInterceptor>(store);
  }
  ~ScriptInterceptorTest() override {
    stage.reset();
    store.reset();
  }

  void use(const std::string& script) {
    store->list.clear();
    store->addScript(std::make_shared<ScriptItem>(true, "stage", "*"), script);
  }
  std::shared_ptr<HttpRequest> makeRequest() {
    auto r = std::make_shared<HttpRequest>(HttpMethod::get, "/path");
    r->hostAndPort = HostAndPort("https://", "example.com", 443);
    return r;
  }
  std::shared_ptr<HttpResponse> makeResponse(const std::shared_ptr<HttpRequest>& request, Bytes body) {
    auto r = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
    r->headers.add("Content-Type", "text/plain; charset=utf-8");
    r->headers.add("X-Keep", "1");
    r->body = std::move(body);
    r->request = request;
    request->response = r;
    return r;
  }

  TestLoop loop;
  asio::io_context& io = loop.io;
  TempDir home;
  std::shared_ptr<ScriptManager> store;
  std::unique_ptr<ScriptInterceptor> stage;
};

TEST_F(ScriptInterceptorTest, SitsBetweenRewriteAndBlockStages) { EXPECT_EQ(stage->priority(), 10); }

TEST_F(ScriptInterceptorTest, RequestSideKeepsOrDrops) {
  use("function onRequest(c, r) { r.headers['X-Seen'] = 'yes'; return r; }");
  auto request = makeRequest();
  EXPECT_EQ(loop.run(stage->onRequest(request)), request);
  EXPECT_EQ(request->headers.get("X-Seen"), "yes");

  use("function onRequest() { return null; }");
  EXPECT_EQ(loop.run(stage->onRequest(makeRequest())), nullptr);

  store->enabled = false;
  request = makeRequest();
  EXPECT_EQ(loop.run(stage->onRequest(request)), request);
}

TEST_F(ScriptInterceptorTest, AFailingScriptLeavesItsMessageAsItCameAndTellsTheConsoles) {
  std::vector<LogInfo> lines;
  ScriptManager::registerLogHandler({41, [&lines](const LogInfo& info) { lines.push_back(info); }});
  struct Case {
    const char* name;
    std::string script;
    bool response;       // the failure is in onResponse
    std::string reason;  // what the line says of the error
  };
  const std::vector<Case> cases = {
      {"throws", "function onRequest(c, r) {\n  r.headers['X-Half'] = 'done';\n  throw new Error('request side');\n}",
       false, "Error: request side (stage.js:3:"},
      {"throws on the response", "function onResponse(c, q, r) {\n  r.statusCode = 500;\n  null.x();\n}", true,
       "(stage.js:3:"},
      {"does not compile", "function onRequest(c, r) {\n  return r;\n", false, "SyntaxError: "},
      {"runs forever", "function onRequest(c, r) { for (;;) {} }", false, "CPU time limit"},
      {"returns what cannot be applied", "function onRequest(c, r) { r.method = 'NOPE'; return r; }", false, "NOPE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.script);
    lines.clear();
    auto request = makeRequest();
    request->headers.add("X-Mine", "kept");
    auto response = makeResponse(request, toBytes("old \xC3\xA9 body"));
    if (c.response) {
      EXPECT_EQ(loop.run(stage->onResponse(request, response)), response);
    } else {
      EXPECT_EQ(loop.run(stage->onRequest(request)), request);
    }
    EXPECT_EQ(request->method, HttpMethod::get);
    EXPECT_EQ(request->uri(), "/path");
    EXPECT_EQ(request->headers.toMap(), (TextMap{{"X-Mine", "kept"}}));
    EXPECT_EQ(response->status, HttpStatus::valueOf(200));
    EXPECT_EQ(toString(*response->body), "old \xC3\xA9 body");
    EXPECT_EQ(response->headers.get("X-Keep"), "1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "error");
    EXPECT_THAT(lines[0].output, StartsWith("Script \"stage\" failed on https://example.com/path: "));
    EXPECT_THAT(lines[0].output, HasSubstr(c.reason));
  }
  ScriptManager::removeLogHandler(41);
}

TEST_F(ScriptInterceptorTest, ResponseSideDropsOrPasses) {
  auto request = makeRequest();
  use("function onResponse() { return null; }");
  EXPECT_EQ(loop.run(stage->onResponse(request, makeResponse(request, toBytes("x")))), nullptr);
  use("function onResponse(c, q, r) { return r; }");
  auto response = makeResponse(request, toBytes("x"));
  EXPECT_EQ(loop.run(stage->onResponse(request, response)), response);
  EXPECT_EQ(response->status, HttpStatus::valueOf(200));
}

TEST(ScriptInterceptorOnTheEngine, AStageOverTheEnginesStoreWorksEvenWhenItsFileIsBroken) {
  TempDir home;
  files::writeAtomic(home / "support" / "script.json", "{broken");
  lumiqo::Engine engine(EngineOptions{home / "settings", home / "support"});
  engine.start();  // the broken file is logged; the store is there anyway
  auto store =
      engine
          .post([&engine]() -> asio::awaitable<std::shared_ptr<ScriptManager>> { co_return co_await engine.scripts(); })
          .get();
  EXPECT_EQ(store->homePath(), home / "support");
  EXPECT_TRUE(store->list.empty());
  store.reset();  // the store and its JavaScript engine belong to the engine's loop

  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "/");
  request->hostAndPort = HostAndPort("https://", "example.com", 443);
  auto passed = engine
                    .post([&engine, request]() -> asio::awaitable<std::shared_ptr<HttpRequest>> {
                      ScriptInterceptor stage([&engine] { return engine.scripts(); });
                      co_return co_await stage.onRequest(request);
                    })
                    .get();
  EXPECT_EQ(passed, request);
  engine.stop();
  EXPECT_EQ(files::readText(home / "support" / "script.json"), "{broken")
      << "a file that did not load is not rewritten";
}

}  // namespace
