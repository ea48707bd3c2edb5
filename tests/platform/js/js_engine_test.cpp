#include "platform/js/js_engine.h"

#include <thread>

#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/loopback_http.h"
#include "support/loop.h"
#include "support/test_ports.h"

using namespace lumiqo;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

class JsEngineTest : public ::testing::Test {
 protected:
  TestLoop loop;
  asio::io_context& io = loop.io;
  std::unique_ptr<JsEngine> engine = std::make_unique<JsEngine>(io.get_executor(), JsLimits{300ms, 300ms});

  std::optional<Json> eval(const std::string& source) { return loop.run(engine->evaluate(source)); }
  std::optional<Json> runWith(Json value, const std::string& source) {
    JsRun run;
    run.globals = {{"v", std::move(value)}};
    run.scripts = {engine->compile(source)};
    return loop.run(engine->run(std::move(run)));
  }
  std::string failureOf(const std::string& source) {
    try {
      eval(source);
    } catch (const ScriptError& e) {
      return e.what();
    }
    return "(no failure)";
  }
  // Keeps the loop turning for a while (late completions, timers).
  void spin(std::chrono::milliseconds d) {
    asio::steady_timer t(io, d);
    bool done = false;
    t.async_wait([&](std::error_code) { done = true; });
    io.restart();
    while (!done) io.run_one();
  }
};

Bytes countingBytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 256);
  return b;
}

TEST_F(JsEngineTest, HostValuesSurviveTheRoundTripThroughScript) {
  const Json cases[] = {
      Json::parse(R"({"b":1,"a":[true,null,"x"],"c":{"d":[]}})"),
      Json("中文 and \u00e9, a NUL \u0000 inside"),
      Json(9007199254740991LL),
      Json(-2147483649LL),
      Json(1.5),
      Json::object(),
      Json::array(),
      Json::binary(countingBytes(300)),
  };
  for (const auto& value : cases) {
    auto back = runWith(value, "v");
    ASSERT_TRUE(back) << value.dump();
    EXPECT_EQ(back->dump(), value.dump());  // key order included
  }
  // Own keys come back in the engine's order: index-like keys first, then insertion order.
  EXPECT_EQ(runWith(Json::parse(R"({"b":1,"0":"index-like"})"), "v")->dump(), R"({"0":"index-like","b":1})");
  // A short byte array is an ordinary array on the way back.
  EXPECT_EQ(*runWith(Json::binary(Bytes{1, 2, 3}), "v"), Json::parse("[1,2,3]"));
}

TEST_F(JsEngineTest, ScriptValuesBecomeJson) {
  struct Case {
    const char* source;
    const char* json;
  };
  const Case cases[] = {
      {"({f() {}, u: undefined, n: NaN, i: Infinity, d: 2.5, w: 3.0})", R"({"n":null,"i":null,"d":2.5,"w":3})"},
      {"[undefined, function () {}, 1]", "[null,null,1]"},
      {"new Date(0)", R"("1970-01-01T00:00:00.000Z")"},
      {"[new String('s'), new Number(4), new Boolean(false)]", R"(["s",4,false])"},
      {"({toJSON() { return {x: 1}; }})", R"({"x":1})"},
      {"new Uint16Array([1, 300])", "[1,300]"},
  };
  for (const auto& c : cases) {
    auto v = eval(c.source);
    ASSERT_TRUE(v) << c.source;
    EXPECT_EQ(*v, Json::parse(c.json)) << c.source;
  }
  EXPECT_FALSE(eval("undefined"));
  EXPECT_EQ(*eval("null"), Json(nullptr));
  EXPECT_EQ(*eval("new Uint8Array([7, 8])"), Json::binary(Bytes{7, 8}));
  EXPECT_EQ(*eval("new Uint8Array([7, 8]).buffer"), Json::binary(Bytes{7, 8}));
  EXPECT_EQ(*eval("Array.from({length: 300}, (_, i) => i % 256)"), Json::binary(countingBytes(300)));
  // A byte run that is broken by another value stays an ordinary array.
  auto mixed = eval("Array.from({length: 300}, (_, i) => i == 299 ? 'x' : 1)");
  ASSERT_TRUE(mixed && mixed->is_array());
  EXPECT_EQ(mixed->size(), 300u);
  EXPECT_EQ(mixed->back(), "x");
  EXPECT_THAT(failureOf("const o = {}; o.self = o; o"), HasSubstr("cyclic"));
}

TEST_F(JsEngineTest, ByteArrayHelpers) {
  EXPECT_EQ(jsByteArray(Json::parse("[72, 105, 256, -1]")), (Bytes{72, 105, 0, 255}));
  EXPECT_EQ(jsByteArray(Json::binary(Bytes{1})), (Bytes{1}));
  EXPECT_FALSE(jsByteArray(Json::array()));
  EXPECT_FALSE(jsByteArray(Json::parse(R"(["a", 1])")));
  EXPECT_THROW(jsByteArray(Json::parse(R"([1, "a"])")), std::invalid_argument);
  EXPECT_EQ(jsPlainJson(Json{{"b", Json::binary(Bytes{1, 2})}}), Json::parse(R"({"b":[1,2]})"));
}

TEST_F(JsEngineTest, EachRunGetsAFreshGlobalScope) {
  auto script = engine->compile(
      "const x = 1; class A {} let y = x + 1; globalThis.count = (globalThis.count || 0) + 1; [y, count]");
  for (int i = 0; i < 2; ++i) {
    JsRun run;
    run.scripts = {script};
    EXPECT_EQ(*loop.run(engine->run(std::move(run))), Json::parse("[2,1]"));
  }
}

TEST_F(JsEngineTest, CallsTheNamedFunctionWithGlobalsAndValues) {
  const char* sources[] = {
      "function handle(a, b) { return {a, b, same: a === globalThis.ctx}; }",
      "const handle = async (a, b) => ({a, b, same: a === globalThis.ctx});",
  };
  for (const char* source : sources) {
    JsRun run;
    run.globals = {{"ctx", Json{{"k", 1}}}};
    run.scripts = {engine->compile(source)};
    run.function = "handle";
    run.args = {JsArg::ofGlobal("ctx"), JsArg::of("value")};
    EXPECT_EQ(*loop.run(engine->run(std::move(run))), Json::parse(R"({"a":{"k":1},"b":"value","same":true})"))
        << source;
  }
}

TEST_F(JsEngineTest, FailuresCarryTheEnginesErrorText) {
  try {
    engine->compile("function ( {", "broken.js");
    FAIL() << "compiled";
  } catch (const ScriptError& e) {
    EXPECT_THAT(e.what(), HasSubstr("SyntaxError"));
    EXPECT_THAT(e.what(), HasSubstr("broken.js:1"));
  }
  struct Case {
    const char* source;
    const char* text;
  };
  const Case cases[] = {
      {"throw new TypeError('bad value')", "TypeError: bad value"},
      {"(async () => { await null; throw new Error('later'); })()", "Error: later"},
      {"Promise.reject('plain')", "plain"},
      {"notDefined()", "ReferenceError"},
  };
  for (const auto& c : cases) EXPECT_THAT(failureOf(c.source), HasSubstr(c.text)) << c.source;

  JsRun run;
  run.scripts = {engine->compile("1")};
  run.function = "onRequest";
  EXPECT_THROW(loop.run(engine->run(std::move(run))), ScriptError);
}

TEST_F(JsEngineTest, DeepRecursionIsACatchableError) {
  auto v = eval("function f(n) { return f(n + 1) + 1; } try { f(0); 'no' } catch (e) { String(e) }");
  ASSERT_TRUE(v);
  EXPECT_THAT(v->get<std::string>(), HasSubstr("too much recursion"));
}

TEST_F(JsEngineTest, TimersDriveAwaitedPromises) {
  EXPECT_EQ(*eval("new Promise(r => setTimeout((a, b) => r(a + b), 20, 40, 2))"), Json(42));
  EXPECT_EQ(
      *eval(
          R"(new Promise(r => { let n = 0; const id = setInterval(() => { if (++n === 3) { clearInterval(id); r(n); } }, 5); }))"),
      Json(3));
  EXPECT_EQ(
      *eval(
          "new Promise(r => { const id = setTimeout(() => r('fired'), 10); clearTimeout(id); setTimeout(() => r('cleared'), 30); })"),
      Json("cleared"));
  EXPECT_THAT(failureOf("setTimeout('code', 1)"), HasSubstr("not a function"));
}

TEST_F(JsEngineTest, UncaughtErrorInATimerEndsTheRun) {
  EXPECT_THAT(failureOf("new Promise(r => setTimeout(() => { throw new Error('in timer'); }, 5))"),
              HasSubstr("Error: in timer"));
}

TEST_F(JsEngineTest, ChannelsAnswerNowLaterOrWithAnError) {
  engine->setHandler("echo", [](const Json& arg) -> JsReply { return Json{{"got", arg}}; });
  engine->setHandler("fails", [](const Json&) -> JsReply { throw std::runtime_error("no such file"); });
  engine->setHandler("later", [this](const Json& arg) -> JsReply {
    return JsReply::later([](asio::io_context& io, Json arg) -> asio::awaitable<Json> {
      asio::steady_timer t(io, 10ms);
      co_await t.async_wait(asio::use_awaitable);
      co_return Json{{"later", arg}};
    }(io, arg));
  });
  engine->setHandler("laterFails", [](const Json&) -> JsReply {
    return JsReply::later([]() -> asio::awaitable<Json> {
      throw std::runtime_error("denied");
      co_return nullptr;
    }());
  });
  engine->setHandler("offloaded", [this](const Json&) -> JsReply {
    auto loopThread = std::this_thread::get_id();
    return JsReply::later(engine->offload([loopThread] { return Json(std::this_thread::get_id() != loopThread); }));
  });
  engine->setHandler("nothing", [](const Json&) -> JsReply { return {}; });

  EXPECT_EQ(*eval(R"(sendMessage("echo", JSON.stringify({a: [1]})))"), Json::parse(R"({"got":{"a":[1]}})"));
  EXPECT_EQ(*eval(R"(try { sendMessage("fails", "1"); } catch (e) { e.message })"), Json("no such file"));
  EXPECT_EQ(*eval(R"((async () => await sendMessage("later", "2"))())"), Json::parse(R"({"later":2})"));
  EXPECT_EQ(*eval(R"(sendMessage("laterFails", "1").then(() => "resolved", e => "rejected: " + e.message))"),
            Json("rejected: denied"));
  EXPECT_EQ(*eval(R"(sendMessage("offloaded", "null"))"), Json(true));
  EXPECT_EQ(*eval(R"(typeof sendMessage("nothing", "1") + "," + typeof sendMessage("unknown", "1"))"),
            Json("undefined,undefined"));
  EXPECT_THAT(failureOf(R"(sendMessage("echo", "{not json"))"), HasSubstr("not JSON"));
}

TEST_F(JsEngineTest, ConsoleSendsLevelAndArgumentsOnItsChannel) {
  std::vector<Json> lines;
  engine->setHandler("ConsoleLog", [&](const Json& line) -> JsReply {
    lines.push_back(line);
    return {};
  });
  eval(R"(console.log("a", 1, {x: [true]}, undefined); console.warn("w"); console.error(new TypeError("t"));
          const o = {}; o.o = o; console.log(o))");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], Json::parse(R"(["log","a",1,{"x":[true]},"undefined"])"));
  EXPECT_EQ(lines[1], Json::parse(R"(["info","w"])"));
  EXPECT_EQ(lines[2], Json::parse(R"(["error","TypeError: t"])"));
  EXPECT_EQ(lines[3], Json::parse(R"(["log","[object Object]"])"));
}

TEST_F(JsEngineTest, FetchAndXmlHttpRequestUseTheTransport) {
  LoopbackOrigin origin(io, [](const OriginRequest& r) {
    if (r.target == "/missing") return OriginResponse{404, "Not Found", {}, "nope"};
    return OriginResponse{200,
                          "OK",
                          {{"Content-Type", "application/json"}, {"X-Echo", r.header("X-Test")}},
                          R"({"method":")" + r.method + R"(","body":")" + r.body + R"("})"};
  });
  engine->setHttpTransport(loopbackTransport());
  const std::string base = origin.url("");

  auto posted = eval(R"((async () => {
      const r = await fetch(")" +
                     base + R"(/echo", {method: "post", headers: {"X-Test": "yes"}, body: "hi"});
      return {status: r.status, ok: r.ok, echo: r.headers.get("x-echo"), json: await r.json()};
    })())");
  EXPECT_EQ(*posted, Json::parse(R"({"status":200,"ok":true,"echo":"yes","json":{"method":"POST","body":"hi"}})"));
  EXPECT_EQ(origin.received().back().header("Content-Type"), "text/plain;charset=UTF-8");

  auto missing = eval("fetch('" + base + "/missing').then(async r => [r.status, await r.text(), r.bodyUsed])");
  EXPECT_EQ(*missing, Json::parse(R"([404,"nope",true])"));
  auto bytes = eval("fetch('" + base + "/missing').then(r => r.arrayBuffer()).then(b => new Uint8Array(b))");
  EXPECT_EQ(*bytes, Json::binary(toBytes("nope")));

  auto xhr = eval(R"(new Promise((resolve, reject) => {
      const x = new XMLHttpRequest();
      x.open("GET", ")" +
                  base + R"(/x");
      x.setRequestHeader("X-Test", "xhr");
      x.onload = () => resolve([x.readyState, x.status, x.getResponseHeader("x-echo"), JSON.parse(x.responseText).method]);
      x.onerror = reject;
      x.send();
    }))");
  EXPECT_EQ(*xhr, Json::parse(R"([4,200,"xhr","GET"])"));
}

TEST_F(JsEngineTest, HttpFailuresAndUnsupportedUsesAreClearErrors) {
  EXPECT_THAT(failureOf("fetch('http://127.0.0.1:9/')"), HasSubstr("no HTTP client"));
  engine->setHttpTransport(loopbackTransport());
  // A closed port: the transport fails and fetch rejects with a TypeError.
  lumiqo::test::ClosedPort closed;
  std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  EXPECT_THAT(failureOf("fetch('" + url + "')"), HasSubstr("TypeError: fetch failed"));
  EXPECT_EQ(*eval("new Promise(r => { const x = new XMLHttpRequest(); x.open('GET', '" + url +
                  "'); x.onerror = () => r('error ' + x.status); x.send(); })"),
            Json("error 0"));
  EXPECT_THAT(failureOf("new XMLHttpRequest().open('GET', '" + url + "', false)"),
              HasSubstr("Synchronous XMLHttpRequest"));
  EXPECT_THAT(failureOf("new XMLHttpRequest().responseType = 'json'"),
              HasSubstr("XMLHttpRequest.responseType is not supported"));
}

TEST_F(JsEngineTest, EndlessLoopIsStoppedByTheCpuLimit) {
  engine->setLimits({150ms, 5000ms});
  EXPECT_THAT(failureOf("for (;;) {}"), HasSubstr("CPU time limit of 150 ms"));
  // Also when the loop starts after the run has waited, inside a promise job and a timer.
  EXPECT_THAT(failureOf("(async () => { await null; for (;;) {} })()"), HasSubstr("CPU time limit"));
  EXPECT_THAT(failureOf("new Promise(() => setTimeout(() => { for (;;) {} }, 1))"), HasSubstr("CPU time limit"));
  // try/catch cannot keep a stopped script alive.
  EXPECT_THAT(failureOf("try { for (;;) {} } catch (e) {} 'survived'"), HasSubstr("CPU time limit"));
  // The engine stays usable.
  EXPECT_EQ(*eval("1 + 1"), Json(2));
  EXPECT_EQ(engine->activeRuns(), 0u);
}

// Whatever a script fills (objects, array elements, typed arrays, strings), it is stopped once
// the engine holds more than its memory limit, try/catch cannot keep it going, and the engine
// stays usable; a script within the limit is not touched.
TEST_F(JsEngineTest, AnAllocatingLoopIsStoppedByTheMemoryLimit) {
  engine->setLimits({5000ms, 5000ms, std::size_t(64) << 20});
  const char* const fillers[] = {
      "const a = []; for (;;) a.push({x: 1, y: [1, 2]});",
      "const a = []; for (;;) a.push(new Array(100000).fill(1.5));",
      "const a = []; for (;;) a.push(new Uint8Array(1000000));",
      "const a = []; for (let i = 0;; i++) { const s = ('x' + i).repeat(100000); s.indexOf('y'); a.push(s); }",
      "const a = []; for (;;) { try { a.push(new Array(100000).fill(2.5)); } catch (e) {} }",
  };
  for (const char* filler : fillers) {
    SCOPED_TRACE(filler);
    EXPECT_THAT(failureOf(filler), HasSubstr("memory limit of 64 MB"));
    EXPECT_EQ(*eval("1 + 1"), Json(2));
  }
  EXPECT_EQ(*eval("const a = []; for (let i = 0; i < 40; i++) a.push(new Array(100000).fill(i)); a.length"), Json(40));
  EXPECT_EQ(engine->activeRuns(), 0u);
}

TEST_F(JsEngineTest, NeverSettlingPromiseIsStoppedAndItsWorkCancelled) {
  int ticks = 0;
  bool aborted = false;
  engine->setHandler("tick", [&](const Json&) -> JsReply {
    ++ticks;
    return {};
  });
  engine->setHandler("slow", [&](const Json&) -> JsReply {
    return JsReply::later([](asio::io_context& io, bool& aborted) -> asio::awaitable<Json> {
      asio::steady_timer t(io, 2s);
      std::error_code ec;
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      aborted = ec == asio::error::operation_aborted;
      co_return nullptr;
    }(io, aborted));
  });
  engine->setLimits({1000ms, 100ms});
  EXPECT_THAT(
      failureOf(
          R"(setInterval(() => sendMessage("tick", "1"), 10); sendMessage("slow", "1").then(() => sendMessage("tick", "1"));
                          new Promise(() => {}))"),
      HasSubstr("did not settle within 100 ms"));
  int atStop = ticks;
  EXPECT_GT(atStop, 0);
  spin(80ms);
  EXPECT_EQ(ticks, atStop);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(engine->activeRuns(), 0u);
}

TEST_F(JsEngineTest, OverlappingRunsKeepTheirOwnGlobals) {
  auto script = engine->compile(
      "async function go() { await new Promise(r => setTimeout(r, request.wait)); return request.id; }");
  std::vector<std::string> results;
  int done = 0;
  for (auto [id, wait] : {std::pair{"slow", 40}, std::pair{"fast", 5}}) {
    JsRun run;
    run.globals = {{"request", Json{{"id", id}, {"wait", wait}}}};
    run.scripts = {script};
    run.function = "go";
    asio::co_spawn(io, engine->run(std::move(run)), [&](std::exception_ptr e, std::optional<Json> v) {
      results.push_back(e ? "failed" : v->get<std::string>());
      ++done;
    });
  }
  io.restart();
  while (done < 2) io.run_one();
  EXPECT_EQ(results, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(JsEngineTest, StoppingTheEngineFailsPendingRunsSafely) {
  std::optional<std::string> failure;
  asio::co_spawn(io, engine->evaluate("new Promise(r => setTimeout(r, 1000))"),
                 [&](std::exception_ptr e, std::optional<Json>) {
                   try {
                     if (e) std::rethrow_exception(e);
                     failure = "(resolved)";
                   } catch (const ScriptError& err) {
                     failure = err.what();
                   }
                 });
  spin(20ms);
  engine.reset();
  io.restart();
  while (!failure) io.run_one();
  EXPECT_THAT(*failure, HasSubstr("stopped"));
}

TEST_F(JsEngineTest, SyntaxErrorsSayWhereTheyAre) {
  struct Case {
    const char* source;
    int line;
  };
  const Case cases[] = {{"function ( {", 1}, {"let a = 1;\nlet b = ;\n", 2}, {"\n\n  if (x) {\n", 4}};
  for (const auto& c : cases) {
    try {
      engine->compile(c.source, "typed.js");
      ADD_FAILURE() << "compiled: " << c.source;
    } catch (const JsSyntaxError& e) {
      EXPECT_EQ(e.line(), c.line) << c.source;
      EXPECT_GE(e.column(), 1) << c.source;
      EXPECT_THAT(e.what(), HasSubstr("SyntaxError"));
      EXPECT_THAT(e.what(), HasSubstr("typed.js:" + std::to_string(c.line)));
    }
  }
  // A syntax error is a script failure like any other for the callers that catch those.
  EXPECT_THAT(failureOf("1 +"), HasSubstr("SyntaxError"));
}

TEST_F(JsEngineTest, AKeptRealmKeepsItsGlobalsFromRunToRun) {
  engine->addSetupScript("globalThis.setups = (globalThis.setups || 0) + 1;", "setup.js");
  auto realm = engine->openRealm();
  auto in = [&](const std::string& source) { return loop.run(realm->evaluate(source)); };
  EXPECT_FALSE(in("var a = 1; let b = 2; const c = 3; function f() { return a + b + c; }"));
  EXPECT_EQ(*in("a += 10; f()"), Json(16));
  EXPECT_EQ(*in("(async () => { await new Promise(r => setTimeout(r, 5)); return [f(), setups]; })()"),
            Json::parse("[16,1]"));
  // A text that does not compile, one that throws and one past a limit leave the scope as it was.
  EXPECT_THROW(in("let d = ;"), JsSyntaxError);
  EXPECT_THROW(in("b = 20; throw new Error('after a change')"), ScriptError);
  engine->setLimits({150ms, 150ms});
  EXPECT_THROW(in("for (;;) {}"), ScriptError);
  EXPECT_THROW(in("new Promise(() => {})"), ScriptError);
  EXPECT_EQ(*in("f()"), Json(34));
  // Redeclaring a top-level let is the language's error, as in a console.
  EXPECT_THROW(in("let b = 5;"), ScriptError);
  // Fresh realms see none of it.
  EXPECT_EQ(*eval("[typeof f, setups]"), Json::parse(R"(["undefined",1])"));
  EXPECT_EQ(engine->activeRuns(), 0u);
}

TEST_F(JsEngineTest, AKeptRealmHasItsOwnChannelHandlers) {
  std::vector<Json> engineLines, realmLines;
  engine->setHandler("ConsoleLog", [&](const Json& line) -> JsReply {
    engineLines.push_back(line);
    return {};
  });
  auto realm = engine->openRealm();
  realm->setHandler("ConsoleLog", [&](const Json& line) -> JsReply {
    realmLines.push_back(line);
    return {};
  });
  loop.run(realm->evaluate(
      "console.log('realm', 1); new Promise(r => setTimeout(() => { console.error('late'); r(); }, 5))"));
  eval("console.log('fresh')");
  EXPECT_EQ(realmLines, (std::vector<Json>{Json::parse(R"(["log","realm",1])"), Json::parse(R"(["error","late"])")}));
  EXPECT_EQ(engineLines, (std::vector<Json>{Json::parse(R"(["log","fresh"])")}));
}

TEST_F(JsEngineTest, OverlappingRunsOfAKeptRealmShareItsScope) {
  auto realm = engine->openRealm();
  loop.run(realm->evaluate("var log = [];"));
  std::vector<std::string> failures;
  int done = 0;
  for (const char* source : {"new Promise(r => setTimeout(() => { log.push('slow'); r(); }, 30))",
                             "new Promise(r => setTimeout(() => { log.push('fast'); r(); }, 5))"}) {
    asio::co_spawn(io, realm->evaluate(source), [&](std::exception_ptr e, std::optional<Json>) {
      if (e) failures.push_back("failed");
      ++done;
    });
  }
  io.restart();
  while (done < 2) io.run_one();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(*loop.run(realm->evaluate("log")), Json::parse(R"(["fast","slow"])"));
}

TEST_F(JsEngineTest, ClosingAKeptRealmStopsItsRuns) {
  auto realm = engine->openRealm();
  std::optional<std::string> failure;
  asio::co_spawn(io, realm->evaluate("new Promise(r => setTimeout(r, 1000))"),
                 [&](std::exception_ptr e, std::optional<Json>) {
                   try {
                     if (e) std::rethrow_exception(e);
                     failure = "(resolved)";
                   } catch (const ScriptError& err) {
                     failure = err.what();
                   }
                 });
  spin(20ms);
  realm.reset();
  io.restart();
  while (!failure) io.run_one();
  EXPECT_THAT(*failure, HasSubstr("closed"));
  EXPECT_EQ(engine->activeRuns(), 0u);
  // A realm that outlives its engine is let go without touching it.
  auto late = engine->openRealm();
  engine.reset();
  late.reset();
}

TEST_F(JsEngineTest, OneEnginePerThread) {
  EXPECT_THROW(JsEngine(io.get_executor()), std::logic_error);
  engine.reset();
  JsEngine again(io.get_executor());
  EXPECT_EQ(*loop.run(again.evaluate("'ok'")), Json("ok"));
}

}  // namespace
