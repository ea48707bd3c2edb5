#include "network/components/manager/script_manager.h"

#include <filesystem>

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors.h"
#include "network/util/file_util.h"
#include "support/brotli_encode.h"
#include "support/loopback_http.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using namespace lumiqo;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// The template a new script starts from in the script editor; it must run as written.
const char* const kTemplate =
    "// 在请求到达服务器之前,调用此函数,您可以在此处修改请求数据\n"
    "// e.g. Add/Update/Remove：Queries、Headers、Body\n"
    "async function onRequest(context, request) {\n"
    "  console.log(request.url);\n"
    "  //URL queries\n"
    "  //request.queries[\"name\"] = \"value\";\n"
    "  //Update or add Header\n"
    "  //request.headers[\"X-New-Headers\"] = \"My-Value\";\n"
    "  \n"
    "  // Update Body use fetch API request，具体文档可网上搜索fetch API\n"
    "  //request.body = await fetch('https://www.example.com/').then(response => response.text());\n"
    "  return request;\n"
    "}\n"
    "\n"
    "//You can modify the Response Data here before it goes to the client\n"
    "async function onResponse(context, request, response) {\n"
    "   //Update or add Header\n"
    "  // response.headers[\"Name\"] = \"Value\";\n"
    "  // response.statusCode = 200;\n"
    "\n"
    "  //var body = JSON.parse(response.body);\n"
    "  //body['key'] = \"value\";\n"
    "  //response.body = JSON.stringify(body);\n"
    "  return response;\n"
    "}\n"
    "  ";

std::string bytesText(const std::optional<Bytes>& body) { return body ? toString(*body) : "(none)"; }

class ScriptManagerTest : public ::testing::Test {
 protected:
  ScriptManagerTest() {
    options.homeDir = home.path();
    options.deviceId = []() -> asio::awaitable<std::optional<std::string>> { co_return "app-device-1"; };
    options.limits = {1000ms, 1000ms};
    options.http = loopbackTransport();
    store = std::make_unique<ScriptManager>(io.get_executor(), options);
    loop.run(store->initialize());
  }
  ~ScriptManagerTest() override {
    store.reset();
    ScriptManager::setWindowSender({}, {});
    ScriptManager::removeLogHandler(1);
    ScriptManager::removeLogHandler(2);
  }

  std::shared_ptr<ScriptItem> add(const std::string& text, const std::string& url = "*", bool enabled = true) {
    auto item = std::make_shared<ScriptItem>(enabled, "test", url);
    store->addScript(item, text);
    return item;
  }
  static std::shared_ptr<HttpRequest> request(const std::string& uri, const std::string& scheme = "https://",
                                              int port = 443) {
    auto r = std::make_shared<HttpRequest>(HttpMethod::get, uri);
    r->hostAndPort = HostAndPort(scheme, "example.com", port);
    r->headers.add("Host", "example.com");
    return r;
  }
  static std::shared_ptr<HttpResponse> response(const std::shared_ptr<HttpRequest>& req, const std::string& type,
                                                std::optional<Bytes> body) {
    auto r = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
    r->headers.add("Content-Type", type);
    r->body = std::move(body);
    r->request = req;
    req->response = r;
    return r;
  }
  std::shared_ptr<HttpRequest> runRequest(std::shared_ptr<HttpRequest> r) {
    return loop.run(store->runScript(std::move(r)));
  }
  std::shared_ptr<HttpResponse> runResponse(std::shared_ptr<HttpResponse> r) {
    return loop.run(store->runResponseScript(std::move(r)));
  }
  std::string requestFailure(const std::string& script, std::shared_ptr<HttpRequest> r = request("/a")) {
    store->list.clear();
    add(script);
    try {
      runRequest(std::move(r));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }
  std::string scriptsOnDisk() {
    std::string names;
    for (const auto& e : fs::directory_iterator(home / "scripts")) names += e.path().filename().string() + " ";
    return names;
  }

  TestLoop loop;
  asio::io_context& io = loop.io;
  TempDir home;
  ScriptManager::Options options;
  std::unique_ptr<ScriptManager> store;
};

// ---- script.json ----

TEST_F(ScriptManagerTest, LoadsAndWritesScriptJson) {
  files::writeAtomic(
      store->configPath(),
      R"({"enabled":true,"list":[{"enabled":true,"name":"a","url":"*.example.com/*","scriptPath":"\\scripts\\AbCdEfGh12345678.js"},)"
      R"({"enabled":false,"url":"x"}]})");
  store->reloadScript();
  ASSERT_EQ(store->list.size(), 2u);
  EXPECT_TRUE(store->enabled);
  EXPECT_EQ(store->list[0]->toString(),
            "ScriptItem{enabled: true, name: a, url: *.example.com/*, scriptPath: \\scripts\\AbCdEfGh12345678.js}");
  EXPECT_EQ(store->list[1]->toString(), "ScriptItem{enabled: false, name: null, url: x, scriptPath: null}");
  store->flushConfig();
  EXPECT_EQ(
      files::readText(store->configPath()),
      R"({"enabled":true,"list":[{"enabled":true,"name":"a","url":"*.example.com/*","scriptPath":"\\scripts\\AbCdEfGh12345678.js"},)"
      R"({"enabled":false,"name":null,"url":"x","scriptPath":null}]})");

  files::writeAtomic(store->configPath(), R"({"enabled":"yes","list":[]})");
  store->reloadScript();
  EXPECT_FALSE(store->enabled);
  EXPECT_TRUE(store->list.empty());
}

// A newer version's keys survive a save by this one, at the top of script.json and in each entry.
TEST_F(ScriptManagerTest, KeysOfANewerVersionSurviveEverySave) {
  files::writeAtomic(store->configPath(),
                     R"({"enabled":true,"futureOrder":"name","list":[{"enabled":true,"name":"a","url":"x",)"
                     R"("scriptPath":null,"futureRunAt":"start","futureGrants":["net"]}]})");
  store->reloadScript();
  store->list[0]->enabled = false;
  store->addScript(std::make_shared<ScriptItem>(true, "b", "y"), "1");
  store->flushConfig();
  Json saved = Json::parse(*files::readText(store->configPath()));
  EXPECT_EQ(saved["futureOrder"], "name");
  EXPECT_EQ(saved["list"][0]["enabled"], false);
  EXPECT_EQ(saved["list"][0]["futureRunAt"], "start");
  EXPECT_EQ(saved["list"][0]["futureGrants"], Json::parse(R"(["net"])"));
  EXPECT_FALSE(saved["list"][1].contains("futureRunAt"));
}

TEST_F(ScriptManagerTest, MissingOrEmptyFileKeepsTheStore) {
  fs::remove(store->configPath());
  add("1");
  store->reloadScript();  // missing: created empty
  EXPECT_TRUE(fs::exists(store->configPath()));
  EXPECT_EQ(files::readText(store->configPath()), "");
  store->reloadScript();  // empty: nothing changes
  EXPECT_EQ(store->list.size(), 1u);
}

TEST_F(ScriptManagerTest, BadFileFailsAndLeavesTheStoreAsItWas) {
  add("1");
  const char* bad[] = {
      "not json",
      "[]",
      R"({"enabled":true})",
      R"({"list":{}})",
      R"({"list":[{"enabled":"true","url":"*"}]})",
      R"({"list":[{"enabled":true,"url":5}]})",
      R"({"list":[{"enabled":true,"url":"*","name":7}]})",
      R"({"list":[{"enabled":true,"url":"*","scriptPath":false}]})",
      R"({"list":[{"url":"*"}]})",
  };
  for (const char* text : bad) {
    files::writeAtomic(store->configPath(), text);
    EXPECT_ANY_THROW(store->reloadScript()) << text;
    EXPECT_EQ(store->list.size(), 1u) << text;
    EXPECT_TRUE(store->loadError().has_value()) << text;
  }
  store->flushConfig();
  store->reloadScript();
  EXPECT_EQ(store->loadError(), std::nullopt) << "a good read clears the error";
}

// Script files no entry names (left by imports and removals) go once script.json has loaded;
// the entries' files, fresh files and files of other names stay, and nothing goes after a
// script.json that did not load.
TEST_F(ScriptManagerTest, ScriptFilesNoEntryNamesAreRemovedAfterALoad) {
  auto age = [](const fs::path& file) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  };
  auto kept = add("1");
  store->flushConfig();
  const fs::path ownFile = files::resolveInside(home.path(), *kept->scriptPath).value();
  const fs::path orphan = home / "scripts" / "ABCDEFGHIJKLMNOP.js";
  const fs::path fresh = home / "scripts" / "QRSTUVWXYZ012345.js";
  const fs::path foreign = home / "scripts" / "mine.js";
  for (const auto& f : {orphan, fresh, foreign}) files::writeAtomic(f, "1");
  for (const auto& f : {ownFile, orphan, foreign}) age(f);

  // Not loaded yet (this store was only written): nothing is known to be unnamed.
  EXPECT_EQ(store->removeUnnamedScriptFiles(), 0u);
  files::writeAtomic(store->configPath(), "not json");
  EXPECT_ANY_THROW(store->reloadScript());
  EXPECT_EQ(store->removeUnnamedScriptFiles(), 0u);
  EXPECT_TRUE(fs::exists(orphan));

  store->flushConfig();
  store->reloadScript();
  EXPECT_EQ(store->removeUnnamedScriptFiles(), 1u) << scriptsOnDisk();
  EXPECT_FALSE(fs::exists(orphan));
  for (const auto& f : {ownFile, fresh, foreign}) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST_F(ScriptManagerTest, FileThatFailedToLoadIsBackedUpOnceBeforeItIsWritten) {
  store.reset();  // a fresh store whose first load fails
  files::writeAtomic(home / "script.json", "{broken");
  store = std::make_unique<ScriptManager>(io.get_executor(), options);
  EXPECT_ANY_THROW(loop.run(store->initialize()));
  // The store still works: device id, bridges and console are in place.
  EXPECT_EQ(store->deviceId(), "app-device-1");
  EXPECT_EQ(*loop.run(store->jsRuntime().evaluate("md5('abc')")), Json("900150983cd24fb0d6963f7d28e17f72"));
  store->flushConfig();
  EXPECT_EQ(files::readText(fs::path(store->configPath().string() + ".bak")), "{broken");
  files::writeAtomic(store->configPath(), "{broken again");
  EXPECT_ANY_THROW(store->reloadScript());
  store->flushConfig();
  EXPECT_EQ(files::readText(fs::path(store->configPath().string() + ".bak")), "{broken");
}

// ---- script files ----

TEST_F(ScriptManagerTest, AddUpdateRemoveScriptFiles) {
  auto item = add("function onRequest() {}");
  ASSERT_TRUE(item->scriptPath);
  EXPECT_TRUE(RegExp::compile(R"(^\\scripts\\[A-Za-z0-9]{16}\.js$)").test(*item->scriptPath)) << *item->scriptPath;
  fs::path file = *files::resolveInside(home.path(), *item->scriptPath);
  EXPECT_EQ(files::readText(file), "function onRequest() {}");

  // The same text again does not rewrite the file; another text does.
  files::writeAtomic(file, "changed outside");
  store->updateScript(item, "function onRequest() {}");
  EXPECT_EQ(files::readText(file), "changed outside");
  store->updateScript(item, "v2");
  EXPECT_EQ(files::readText(file), "v2");

  // A new store reads the text from the file.
  store->flushConfig();
  ScriptManager fresh(io.get_executor(), options);
  fresh.reloadScript();
  ASSERT_EQ(fresh.list.size(), 1u);
  EXPECT_EQ(fresh.getScript(fresh.list[0]), "v2");

  store->removeScript(0);
  EXPECT_TRUE(store->list.empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_THROW(store->removeScript(0), std::out_of_range);
}

TEST_F(ScriptManagerTest, ScriptPathsOutsideTheStoresFormAreNeverTouched) {
  fs::create_directories(home / "scripts");
  files::writeAtomic(home / "victim.js", "keep");
  files::writeAtomic(home / "scripts" / "AbCdEfGh12345678.js", "ok");
  const char* refused[] = {
      "..\\victim.js",
      "\\scripts\\..\\victim.js",
      "victim.js",
      "/etc/passwd",
      "C:\\scripts\\AbCdEfGh12345678.js",
      "\\scripts\\AbCdEfGh1234567.js",
      "\\scripts\\AbCdEfGh12345678.js.bak",
      "\\scripts\\AbCdEfGh-2345678.js",
      "scripts/AbCdEfGh12345678.js",
  };
  for (const char* path : refused) {
    auto item = std::make_shared<ScriptItem>(true, "x", "*", path);
    store->list = {item};
    EXPECT_ANY_THROW(store->getScript(item)) << path;
    store->updateScript(item, "overwritten");
    store->removeScript(0);
  }
  EXPECT_EQ(files::readText(home / "victim.js"), "keep");
  EXPECT_EQ(files::readText(home / "scripts" / "AbCdEfGh12345678.js"), "ok");
  for (const char* accepted : {"\\scripts\\AbCdEfGh12345678.js", "/scripts/AbCdEfGh12345678.js"}) {
    auto item = std::make_shared<ScriptItem>(true, "x", "*", accepted);
    EXPECT_EQ(store->getScript(item), "ok") << accepted;
  }
}

// ---- matching ----

TEST_F(ScriptManagerTest, MatchingUsesWildcardsOverSchemeHostPortAndPath) {
  struct Case {
    const char* pattern;
    const char* uri;
    int port;
    bool matches;
  };
  const Case cases[] = {
      {"*", "/anything?x=1", 443, true},
      {"example.com/api/*", "/api/v1", 443, true},
      {"https://example.com/a", "/a", 443, true},
      {"exa.ple.com", "/", 443, true},   // "." is any character
      {"com/a", "/a/b", 443, true},      // found anywhere
      {"EXAMPLE.com", "/", 443, false},  // case counts
      {"x=1", "/a?x=1", 443, false},     // the query takes no part
      {"example.com:8443/p", "/p", 8443, true},
      {"example.com:443", "/p", 443, false},
      {"(unclosed", "/", 443, false},  // does not compile: never matches
  };
  for (const auto& c : cases) {
    auto item = std::make_shared<ScriptItem>(true, "m", c.pattern);
    store->list = {item};
    auto req = request(c.uri, "https://", c.port);
    EXPECT_EQ(store->match(*req) != nullptr, c.matches) << c.pattern << " on " << req->domainPath();
    EXPECT_EQ(store->match(*req) != nullptr, c.matches) << "second try: " << c.pattern;
  }
  auto disabled = std::make_shared<ScriptItem>(false, "d", "*");
  auto first = std::make_shared<ScriptItem>(true, "f", "example");
  auto second = std::make_shared<ScriptItem>(true, "s", "*");
  store->list = {disabled, first, second};
  EXPECT_EQ(store->match(*request("/")), first);
  store->enabled = false;
  EXPECT_EQ(store->match(*request("/")), nullptr);
}

// ---- request runs ----

TEST_F(ScriptManagerTest, TemplatePassesTheRequestAndResponseThroughUnchanged) {
  std::vector<LogInfo> lines;
  ScriptManager::registerLogHandler({1, [&](const LogInfo& line) { lines.push_back(line); }});
  add(kTemplate);
  auto req = request("/a?x=1&x=2&q=%20&flag");
  req->method = HttpMethod::post;
  req->headers.add("Cookie", "a=1");
  req->headers.add("X-Multi", "1");
  req->headers.add("X-Multi", "2");
  req->headers.add("Content-Encoding", "br");
  req->body = brotliEncodeForTest("{\"k\":\"compressed\"}");
  HttpHeaders headersBefore = req->headers;
  Bytes bodyBefore = *req->body;
  EXPECT_EQ(runRequest(req), req);
  EXPECT_EQ(req->uri(), "/a?x=1&x=2&q=%20&flag");
  EXPECT_EQ(req->method, HttpMethod::post);
  EXPECT_EQ(req->headers.toRawHeaders(), headersBefore.toRawHeaders());
  EXPECT_EQ(req->body, bodyBefore);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "log");
  EXPECT_EQ(lines[0].output, "https://example.com/a?x=1&x=2&q=%20&flag");

  auto plain = request("/a");
  runRequest(plain);
  EXPECT_EQ(plain->uri(), "/a");

  auto resp = response(req, "application/json", brotliEncodeForTest("{\"r\":1}"));
  resp->headers.add("Content-Encoding", "br");
  resp->headers.add("Set-Cookie", "a=1; Path=/");
  resp->headers.add("Set-Cookie", "b=2; Path=/");
  HttpHeaders responseHeadersBefore = resp->headers;
  Bytes responseBodyBefore = *resp->body;
  EXPECT_EQ(runResponse(resp), resp);
  EXPECT_EQ(resp->headers.toRawHeaders(), responseHeadersBefore.toRawHeaders());
  EXPECT_EQ(resp->body, responseBodyBefore);
  EXPECT_EQ(resp->status, HttpStatus::valueOf(200));
}

TEST_F(ScriptManagerTest, ReturnedRequestReplacesMethodTargetHeadersAndBody) {
  add(R"(function onRequest(context, request) {
           request.method = "PUT";
           request.headers["X-New"] = "v";
           request.headers["X-List"] = ["1", 2];
           delete request.headers["Cookie"];
           request.queries["n"] = "a b";
           request.path = "/b";
           request.url = "https://elsewhere.test/";
           request.host = "elsewhere.test";
           request.body = "héllo";
           return request;
         })");
  auto req = request("/a?x=1&x=2");
  req->headers.add("Cookie", "c=1");
  runRequest(req);
  EXPECT_EQ(req->method, HttpMethod::put);
  EXPECT_EQ(req->uri(), "/b?x=2&n=a%20b");  // a repeated name keeps its last value once changed
  EXPECT_EQ(req->hostAndPort, HostAndPort("https://", "example.com", 443));
  EXPECT_EQ(req->headers.toRawHeaders(), "Host: example.com\nX-New: v\nX-List: 1\nX-List: 2\n");
  EXPECT_EQ(bytesText(req->body), "h\xC3\xA9llo");

  // A plain-HTTP request gets the whole URL as its target; an emptied query leaves "?".
  store->list.clear();
  add("function onRequest(c, r) { r.queries = {}; return r; }");
  auto http = std::make_shared<HttpRequest>(HttpMethod::get, "http://example.com/p?x=1");
  http->headers.add("Host", "example.com");
  runRequest(http);
  EXPECT_EQ(http->uri(), "http://example.com/p?");
}

TEST_F(ScriptManagerTest, ReturnedBodyValues) {
  struct Case {
    const char* assignment;
    const char* contentType;
    std::string body;
  };
  const Case cases[] = {
      {"[72, 105]", "", "Hi"},
      {"[]", "", "[]"},
      {"null", "", "(none)"},
      {"({a: 1})", "", "{\"a\":1}"},
      {"'é'", "text/plain; charset=iso-8859-1", "\xE9"},
      {"'é'", "application/json", "\xC3\xA9"},
      {"new Uint8Array([0, 255])", "", std::string("\x00\xFF", 2)},
  };
  for (const auto& c : cases) {
    store->list.clear();
    add(std::string("function onRequest(c, r) { r.body = ") + c.assignment + "; return r; }");
    auto req = request("/a");
    if (*c.contentType) req->headers.add("Content-Type", c.contentType);
    req->body = toBytes("old");
    runRequest(req);
    EXPECT_EQ(bytesText(req->body), c.body) << c.assignment;
  }
}

TEST_F(ScriptManagerTest, NothingReturnedDropsTheMessage) {
  for (const char* script : {"function onRequest() { return null; }", "async function onRequest() {}",
                             "function onRequest() { return 'null'; }"}) {
    store->list.clear();
    add(script);
    EXPECT_EQ(runRequest(request("/a")), nullptr) << script;
  }
  store->list.clear();
  add("function onResponse() { return undefined; }");
  auto req = request("/a");  // kept: a response only refers to its request
  EXPECT_EQ(runResponse(response(req, "text/plain", toBytes("x"))), nullptr);
}

TEST_F(ScriptManagerTest, ResultsThatCannotBeAppliedFailTheRun) {
  EXPECT_THAT(requestFailure("function onRequest(c, r) { return {method: 'GET', headers: {}}; }"),
              HasSubstr("scriptContext"));
  EXPECT_THAT(requestFailure("function onRequest(c, r) { return 'not json'; }"), HasSubstr("not JSON"));
  EXPECT_THAT(requestFailure("function onRequest(c, r) { r.method = 'get'; return r; }"), HasSubstr("method"));
  EXPECT_THAT(requestFailure("function onRequest(c, r) { r.body = [1, 'x']; return r; }"), HasSubstr("integers"));
  EXPECT_THAT(requestFailure("function onRequest(c, r) { c.session = 5; return r; }"), HasSubstr("session"));
  // A failure while applying leaves the request as it was.
  auto req = request("/a?x=1");
  EXPECT_THAT(requestFailure("function onRequest(c, r) { r.queries.y = '2'; r.headers.X = {}; return r; }", req),
              HasSubstr("header \"X\""));
  EXPECT_EQ(req->uri(), "/a?x=1");
  EXPECT_FALSE(req->headers.contains("X"));
  // A header the engine would have to write with a line end in it (a field of the script's
  // making on the wire) is refused as a whole: the request keeps every header it had.
  for (const char* script : {"function onRequest(c, r) { r.headers['X-A'] = 'v\\r\\nSet-Cookie: sid=1'; return r; }",
                             "function onRequest(c, r) { r.headers['X-A'] = ['ok', 'v\\nX-B: 1']; return r; }",
                             "function onRequest(c, r) { r.headers['X-A\\r\\nX-B'] = '1'; return r; }",
                             "function onRequest(c, r) { r.headers['X-A'] = 'nul\\u0000'; return r; }"}) {
    auto clean = request("/a");
    EXPECT_THAT(requestFailure(script, clean), HasSubstr("Invalid header")) << script;
    EXPECT_EQ(clean->headers.toRawHeaders(), "Host: example.com\n") << script;
  }
  store->list.clear();
  add("function onResponse(c, q, r) { r.headers['Location'] = '/x\\r\\n\\r\\n<script>'; return r; }");
  auto asked = request("/a");
  auto answer = response(asked, "text/plain", toBytes("x"));
  EXPECT_THROW(runResponse(answer), std::exception);
  EXPECT_FALSE(answer->headers.contains("Location"));

  store->list.clear();
  add("function onRequest() { throw new Error('boom'); }");
  try {
    runRequest(request("/a"));
    FAIL();
  } catch (const ScriptError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Error: boom"));
  }
  auto lost = std::make_shared<ScriptItem>(true, "lost", "*", "\\scripts\\AbCdEfGh12345678.js");
  store->list = {lost};
  EXPECT_THROW(runRequest(request("/a")), std::runtime_error);
}

TEST_F(ScriptManagerTest, JsonTextResultIsDecoded) {
  add("function onRequest(c, r) { r.headers['X-T'] = 'text'; return JSON.stringify(r); }");
  auto req = request("/a");
  runRequest(req);
  EXPECT_EQ(req->headers.get("X-T"), "text");
}

TEST_F(ScriptManagerTest, SessionAndContextCarryAcrossRuns) {
  // Top-level const and class: every run has its own global scope, so the text runs each time.
  add(R"(const PREFIX = "t-";
         class Unused {}
         function onRequest(context, request) {
           context.session.count = (context.session.count || 0) + 1;
           context.token = PREFIX + context.session.count;
           request.headers["X-Context"] = [context.scriptName, context.os, context.deviceId].join(",");
           return request;
         }
         function onResponse(context, request, response) {
           response.body = String(context.token) + " " + context.session.count + " " + request.path;
           return response;
         })");
  auto first = request("/one");
  runRequest(first);
  auto second = request("/two");
  runRequest(second);
  EXPECT_EQ(store->session, Json::parse(R"({"count":2})"));
  EXPECT_THAT(*second->headers.get("X-Context"), HasSubstr("test,"));
  EXPECT_THAT(*second->headers.get("X-Context"), HasSubstr(",app-device-1"));
  // The response run sees the context its request's run returned, session included; the session
  // it returns replaces the store's.
  auto resp = runResponse(response(first, "text/plain", toBytes("x")));
  EXPECT_EQ(bytesText(resp->body), "t-1 1 /one");
  EXPECT_EQ(store->session, Json::parse(R"({"count":1})"));
  // A response whose request ran no script gets a fresh context with the store's session.
  auto unscripted = request("/three");
  EXPECT_EQ(bytesText(runResponse(response(unscripted, "text/plain", toBytes("x")))->body), "undefined 1 /three");

  store->list.clear();
  add("function onRequest(c, r) { c.session = null; return r; }");
  runRequest(request("/a"));
  EXPECT_EQ(store->session, Json::object());
}

TEST_F(ScriptManagerTest, AsyncScriptAwaitsTimersAndFetch) {
  LoopbackOrigin origin(io, [](const OriginRequest& r) {
    return OriginResponse{200, "OK", {}, "fetched " + r.target};
  });
  add(R"(async function onRequest(context, request) {
           await new Promise(r => setTimeout(r, 10));
           request.body = await fetch(request.headers["X-Origin"]).then(r => r.text());
           return request;
         })");
  auto req = request("/a");
  req->headers.add("X-Origin", origin.url("/data"));
  runRequest(req);
  EXPECT_EQ(bytesText(req->body), "fetched /data");
}

TEST_F(ScriptManagerTest, OverlappingRunsKeepTheirOwnRequest) {
  add(R"(async function onRequest(context) {
           await new Promise(r => setTimeout(r, Number(request.headers["X-Wait"])));
           request.headers["X-Seen"] = request.headers["X-Id"];
           return request;
         })");
  auto slow = request("/slow");
  slow->headers.add("X-Id", "slow");
  slow->headers.add("X-Wait", "40");
  auto fast = request("/fast");
  fast->headers.add("X-Id", "fast");
  fast->headers.add("X-Wait", "5");
  int done = 0;
  for (const auto& r : {slow, fast}) {
    asio::co_spawn(io, store->runScript(r), [&](std::exception_ptr e, std::shared_ptr<HttpRequest>) {
      EXPECT_FALSE(e);
      ++done;
    });
  }
  io.restart();
  while (done < 2) io.run_one();
  EXPECT_EQ(slow->headers.get("X-Seen"), "slow");
  EXPECT_EQ(fast->headers.get("X-Seen"), "fast");
}

// ---- response runs ----

TEST_F(ScriptManagerTest, ResponseRunsSeeBytesForMediaAndRewriteWhatChanged) {
  add(R"(function onResponse(context, request, response) {
           response.headers["X-Kind"] = Array.isArray(response.body) ? "bytes:" + response.body.length : typeof response.body;
           if (request.path === "/change") { response.body = "new"; response.statusCode = 404; }
           return response;
         })");
  auto imageRequest = request("/img");
  auto image = response(imageRequest, "image/png", Bytes{0x89, 'P', 'N', 'G'});
  image->headers.add("Content-Encoding", "gzip");
  runResponse(image);
  EXPECT_EQ(image->headers.get("X-Kind"), "bytes:4");
  EXPECT_EQ(image->body, (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(image->headers.get("Content-Encoding"), "gzip");  // body unchanged: its coding stays

  auto changeRequest = request("/change");
  auto changed = response(changeRequest, "text/html", toBytes("old"));
  changed->headers.add("Content-Encoding", "gzip");
  runResponse(changed);
  EXPECT_EQ(changed->headers.get("X-Kind"), "string");
  EXPECT_EQ(bytesText(changed->body), "new");
  EXPECT_FALSE(changed->headers.contains("Content-Encoding"));
  EXPECT_EQ(changed->status, HttpStatus::valueOf(404));
}

TEST_F(ScriptManagerTest, ResponseTextBodyIsEncodedByTheResponseCharset) {
  add("function onResponse(c, q, r) { r.body = 'é'; return r; }");
  auto req = request("/a");
  auto noCharset = response(req, "application/x-custom", toBytes("x"));
  runResponse(noCharset);
  EXPECT_EQ(bytesText(noCharset->body), "\xE9");
  auto utf8 = response(req, "text/plain; charset=utf-8", toBytes("x"));
  runResponse(utf8);
  EXPECT_EQ(bytesText(utf8->body), "\xC3\xA9");

  store->list.clear();
  add("function onResponse(c, q, r) { r.statusCode = '200'; return r; }");
  EXPECT_THROW(runResponse(response(req, "text/plain", toBytes("x"))), std::invalid_argument);
}

// ---- console ----

TEST_F(ScriptManagerTest, ConsoleLinesReachEveryHandlerWithTheirLevel) {
  std::vector<std::string> one;
  std::vector<std::string> two;
  ScriptManager::registerLogHandler({1, [&](const LogInfo& l) { one.push_back(l.level + ": " + l.output); }});
  ScriptManager::registerLogHandler({1, [&](const LogInfo& l) { one.push_back("again " + l.output); }});
  ScriptManager::registerLogHandler({2, [&](const LogInfo& l) { two.push_back(l.level); }});
  loop.run(store->jsRuntime().evaluate(
      R"(console.log("a", 1, null, true, {b: [1]}, []); console.warn("w"); console.error("e"))"));
  EXPECT_EQ(one, (std::vector<std::string>{"log: a 1 null true {\"b\":[1]} []", "warn: w", "error: e"}));
  EXPECT_EQ(two, (std::vector<std::string>{"log", "warn", "error"}));
}

TEST_F(ScriptManagerTest, ConsoleWindowsGetTheLineUntilASendFails) {
  std::vector<std::pair<int, Json>> sent;
  ScriptManager::setWindowSender(io.get_executor(),
                                 [&](int window, std::string method, Json argument) -> asio::awaitable<void> {
                                   EXPECT_EQ(method, "consoleLog");
                                   sent.emplace_back(window, std::move(argument));
                                   if (window == 2) throw std::runtime_error("window closed");
                                   co_return;
                                 });
  ScriptManager::registerConsoleLog(1);
  ScriptManager::registerConsoleLog(2);
  for (int i = 0; i < 2; ++i) loop.run(store->jsRuntime().evaluate("console.warn('line')"));
  io.restart();
  io.poll();
  ASSERT_EQ(sent.size(), 3u);  // window 2 got the first line only
  EXPECT_EQ(sent[0].first, 1);
  EXPECT_EQ(sent[0].second["level"], "warn");
  EXPECT_EQ(sent[0].second["output"], "line");
  EXPECT_TRUE(sent[0].second["time"].is_number_integer());
  EXPECT_EQ(sent[1].first, 2);
  EXPECT_EQ(sent[2].first, 1);
}

}  // namespace
