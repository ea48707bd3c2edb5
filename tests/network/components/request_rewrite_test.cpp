#include "network/components/request_rewrite.h"

#include <gtest/gtest.h>

#include "network/components/manager/script_manager.h"
#include "network/util/file_util.h"
#include "network/services/localizations.h"
#include "support/brotli_encode.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using namespace lumiqo;
namespace fs = std::filesystem;

namespace {

RewriteItem item(const std::string& json) { return RewriteItem::fromJson(Json::parse(json)); }

// A request for a full URL: origin form with its target for https, absolute form otherwise.
std::shared_ptr<HttpRequest> requestFor(const std::string& url) {
  if (url.starts_with("https://")) {
    auto parsed = Url::parse(url).value();
    std::string target = parsed.path + (parsed.query ? "?" + *parsed.query : "");
    auto r = std::make_shared<HttpRequest>(HttpMethod::get, target);
    r->hostAndPort = HostAndPort("https://", parsed.host, parsed.effectivePort());
    r->headers.set("Host", parsed.host);
    return r;
  }
  return std::make_shared<HttpRequest>(HttpMethod::get, url);
}

std::string text(const std::optional<Bytes>& body) { return body ? toString(*body) : "<none>"; }

}  // namespace

TEST(RewriteActions, RequestLineAndQuery) {
  struct Case {
    const char* url;
    std::string item;
    const char* target;  // the request's uri afterwards
  };
  const std::string base = "http://a.test/p?x=1&y=%41&x=3";
  const Case cases[] = {
      {"http://a.test/p?x=1",
       R"({"enabled":true,"type":"replaceRequestLine","values":{"path":"new path/ü","queryParam":"a=b c&d"}})",
       "http://a.test/new%20path/%C3%BC?a=b%20c&d"},
      {"https://a.test/p?x=1", R"({"enabled":true,"type":"replaceRequestLine","values":{"path":"v2"}})", "/v2?x=1"},
      {"https://a.test/p", R"({"enabled":true,"type":"replaceRequestLine","values":{"queryParam":""}})", "/p?"},
      {"http://a.test/p", R"({"enabled":true,"type":"addQueryParam","values":{"key":"z","value":"a b"}})",
       "http://a.test/p?z=a+b"},
      {"https://a.test/p?x=1&y=%41&x=3", R"({"enabled":true,"type":"addQueryParam","values":{"key":"x","value":"9"}})",
       "/p?x=9&y=%41"},
      {base.c_str(), R"({"enabled":true,"type":"addQueryParam","values":{"key":"flag"}})",
       "http://a.test/p?x=1&y=%41&x=3&flag"},
      {base.c_str(), R"({"enabled":true,"type":"removeQueryParam","values":{"key":"y"}})", "http://a.test/p?x=1&x=3"},
      {base.c_str(), R"({"enabled":true,"type":"removeQueryParam","values":{"key":"x","value":"^3$"}})",
       "http://a.test/p?x=1&y=%41"},
      {base.c_str(), R"({"enabled":true,"type":"removeQueryParam","values":{"key":"y","value":"B"}})", base.c_str()},
      {"http://a.test/p?x=1", R"({"enabled":true,"type":"removeQueryParam","values":{"key":"x","value":" "}})",
       "http://a.test/p?"},
      {"http://a.test/p", R"({"enabled":true,"type":"removeQueryParam","values":{"key":"x"}})", "http://a.test/p"},
      {base.c_str(), R"({"enabled":true,"type":"updateQueryParam","values":{"key":"^y=A$","value":"w=B c"}})",
       "http://a.test/p?x=1&w=B+c&x=3"},
      {base.c_str(), R"({"enabled":true,"type":"updateQueryParam","values":{"key":"x=","value":"k="}})",
       "http://a.test/p?k=1&y=%41&x=3"},
      {base.c_str(), R"({"enabled":true,"type":"updateQueryParam","values":{"key":" ","value":"k="}})", base.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + std::string(" ") + c.item);
    auto request = requestFor(c.url);
    auto action = item(c.item);
    if (action.type == RewriteType::replaceRequestLine)
      RequestRewriteInterceptor::replaceRequest(*request, action);
    else
      RequestRewriteInterceptor::updateRequest(*request, action);
    EXPECT_EQ(request->uri(), c.target);
  }
  // The parsed target follows the new uri.
  auto request = requestFor("https://a.test/p?x=1");
  EXPECT_EQ(request->domainPath(), "https://a.test/p");
  RequestRewriteInterceptor::replaceRequest(
      *request, item(R"({"enabled":true,"type":"replaceRequestLine","values":{"method":"POST","path":"/q"}})"));
  EXPECT_EQ(request->method, HttpMethod::post);
  EXPECT_EQ(request->domainPath(), "https://a.test/q");
  // A method text that names no method leaves the method.
  RequestRewriteInterceptor::replaceRequest(
      *request, item(R"({"enabled":true,"type":"replaceRequestLine","values":{"method":"get"}})"));
  EXPECT_EQ(request->method, HttpMethod::post);
  EXPECT_THROW(RequestRewriteInterceptor::updateRequest(*request, item(R"({"enabled":true,"type":"addQueryParam"})")),
               std::invalid_argument);
}

TEST(RewriteActions, Headers) {
  struct Case {
    std::string item;
    const char* headers;  // the raw header lines afterwards
  };
  const Case cases[] = {
      {R"({"enabled":true,"type":"updateHeader","values":{"key":"domain=old","value":"Domain=new"}})",
       "Host: a.test\ncontent-type: text/plain\nSet-Cookie: a=1; Domain=new\nSet-Cookie: b=2; Domain=new\nX-Keep: yes\n"},
      {R"({"enabled":true,"type":"updateHeader","values":{"key":"^content-type","value":"Content-Type"}})",
       "Host: a.test\nSet-Cookie: a=1; Domain=old\nSet-Cookie: b=2; Domain=old\nX-Keep: yes\nContent-Type: text/plain\n"},
      {R"({"enabled":true,"type":"updateHeader","values":{"key":"^X-Keep: yes","value":"X-New:  no "}})",
       "Host: a.test\ncontent-type: text/plain\nSet-Cookie: a=1; Domain=old\nSet-Cookie: b=2; Domain=old\nX-New: no\n"},
      {R"({"enabled":true,"type":"updateHeader","values":{"key":"^set-cookie: a","value":"Cookie2: a"}})",
       "Host: a.test\ncontent-type: text/plain\nX-Keep: yes\nCookie2: a=1; Domain=old\nSet-Cookie: b=2; Domain=old\n"},
      {R"({"enabled":true,"type":"updateHeader","values":{"key":"^nothing","value":"x"}})",
       "Host: a.test\ncontent-type: text/plain\nSet-Cookie: a=1; Domain=old\nSet-Cookie: b=2; Domain=old\nX-Keep: yes\n"},
      {R"({"enabled":true,"type":"removeHeader","values":{"key":"set-cookie","value":"  "}})",
       "Host: a.test\ncontent-type: text/plain\nX-Keep: yes\n"},
      {R"({"enabled":true,"type":"removeHeader","values":{"key":"Set-Cookie","value":"b=2"}})",
       "Host: a.test\ncontent-type: text/plain\nSet-Cookie: a=1; Domain=old\nSet-Cookie: b=2; Domain=old\nX-Keep: yes\n"},
      {R"({"enabled":true,"type":"removeHeader","values":{"key":"Set-Cookie","value":"a=\\d"}})",
       "Host: a.test\ncontent-type: text/plain\nX-Keep: yes\n"},
      {R"({"enabled":true,"type":"addHeader","values":{"key":"x-keep"}})",
       "Host: a.test\ncontent-type: text/plain\nSet-Cookie: a=1; Domain=old\nSet-Cookie: b=2; Domain=old\nx-keep: \n"},
      {R"({"enabled":true,"type":"replaceResponseHeader","values":{"headers":{"X-A":"1","Content-Type":"text/html"}}})",
       "Host: a.test\nSet-Cookie: a=1; Domain=old\nSet-Cookie: b=2; Domain=old\nX-Keep: yes\nX-A: 1\nContent-Type: text/html\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    HttpResponse response(HttpStatus::valueOf(200));
    response.headers.add("Host", "a.test");
    response.headers.add("content-type", "text/plain");
    response.headers.add("Set-Cookie", "a=1; Domain=old");
    response.headers.add("Set-Cookie", "b=2; Domain=old");
    response.headers.add("X-Keep", "yes");
    auto action = item(c.item);
    if (action.type == RewriteType::replaceResponseHeader)
      RequestRewriteInterceptor::replaceResponse(response, action);
    else
      RequestRewriteInterceptor::updateMessage(response, action);
    EXPECT_EQ(response.headers.toRawHeaders(), c.headers);
  }
}

TEST(RewriteActions, BodiesFollowTheMessageCharset) {
  TempDir dir;
  files::writeAtomic(dir / "body.bin", std::string("\x00\xFF"
                                                   "file",
                                                   6));
  const std::string bodyFile = (dir / "body.bin").string();
  struct Case {
    bool request;
    const char* contentType;  // "" for none
    const char* contentEncoding;
    Bytes body;
    std::string item;
    std::string expected;
    bool encodingKept;
  };
  const Case cases[] = {
      {false, "application/json; charset=utf-8", "", toBytes("{}"),
       R"({"enabled":true,"type":"replaceResponseBody","values":{"body":"中文"}})", "中文", false},
      {false, "text/plain; charset=ISO-8859-1", "", toBytes("x"),
       R"({"enabled":true,"type":"replaceResponseBody","values":{"body":"é"}})", "\xE9", false},
      {false, "application/javascript", "", toBytes("x"),
       R"({"enabled":true,"type":"replaceResponseBody","values":{"body":"é"}})", "\xE9", false},
      {true, "application/javascript", "", toBytes("x"),
       R"({"enabled":true,"type":"replaceRequestBody","values":{"body":"é"}})", "é", false},
      {false, "", "", toBytes("x"),
       R"({"enabled":true,"type":"replaceResponseBody","values":{"bodyType":"file","bodyFile":")" + bodyFile + R"("}})",
       std::string("\x00\xFF"
                   "file",
                   6),
       false},
      {false, "", "", toBytes("x"), R"({"enabled":true,"type":"replaceResponseBody","values":{"bodyType":"file"}})",
       "x", true},
      // a replaced body is sent plain unless the encoder compresses it again (gzip)
      {false, "text/plain", "br", brotliEncodeForTest("abc"),
       R"({"enabled":true,"type":"replaceResponseBody","values":{"body":"new"}})", "new", false},
      {false, "text/plain", "gzip", toBytes("abc"),
       R"({"enabled":true,"type":"replaceResponseBody","values":{"body":"new"}})", "new", true},
      // updateBody: "$1" only, per match; bytes outside the matches pass unchanged
      {false, "text/plain", "", toBytes("a1b22"),
       R"j({"enabled":true,"type":"updateBody","values":{"key":"(\\d+)","value":"N$1$2"}})j", "aN1$2bN22$2", false},
      {false, "text/plain", "", toBytes("a1"),
       R"j({"enabled":true,"type":"updateBody","values":{"key":"(x)?(\\d)","value":"[$1]"}})j", "a[]", false},
      {false, "text/plain", "", toBytes("a1"),
       R"({"enabled":true,"type":"updateBody","values":{"key":"\\d","value":"$1"}})", "a$1", false},
      {false, "text/plain; charset=iso-8859-1", "", toBytes("\xE9 1"),
       R"({"enabled":true,"type":"updateBody","values":{"key":"\\d","value":"N"}})", "\xE9 N", false},
      {false, "text/plain; charset=utf-8", "",
       toBytes("\xFF"
               "1"),
       R"({"enabled":true,"type":"updateBody","values":{"key":"\\d","value":"N"}})",
       "\xFF"
       "N",
       false},
      {false, "text/plain", "br", brotliEncodeForTest("abc"),
       R"({"enabled":true,"type":"updateBody","values":{"key":"b","value":"X"}})", "aXc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item + " on " + c.contentType);
    std::shared_ptr<HttpMessage> message;
    if (c.request)
      message = std::make_shared<HttpRequest>(HttpMethod::post, "http://a.test/");
    else
      message = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
    if (*c.contentType) message->headers.set("Content-Type", c.contentType);
    if (*c.contentEncoding) message->headers.set("Content-Encoding", c.contentEncoding);
    message->body = c.body;
    auto action = item(c.item);
    if (action.type == RewriteType::updateBody)
      RequestRewriteInterceptor::updateMessage(*message, action);
    else
      RequestRewriteInterceptor::replaceHttpMessage(*message, action);
    EXPECT_EQ(text(message->body), c.expected);
    if (c.expected != toString(c.body)) {
      EXPECT_EQ(message->headers.get("Content-Length"), std::to_string(c.expected.size()));
    }
    EXPECT_EQ(message->headers.contains("Content-Encoding"), c.encodingKept && *c.contentEncoding);
  }
  HttpResponse unreadable(HttpStatus::valueOf(200));
  EXPECT_THROW(RequestRewriteInterceptor::replaceHttpMessage(
                   unreadable, item(R"({"enabled":true,"type":"replaceResponseBody","values":{"bodyType":"file",)"
                                    R"("bodyFile":")" +
                                    (dir / "missing").string() + R"("}})")),
               std::runtime_error);
}

TEST(RewriteActions, ResponseStatus) {
  HttpResponse response(HttpStatus::valueOf(200));
  RequestRewriteInterceptor::replaceResponse(
      response, item(R"({"enabled":true,"type":"replaceResponseStatus","values":{"statusCode":404}})"));
  EXPECT_EQ(response.status, (HttpStatus{404, "Not Found"}));
  RequestRewriteInterceptor::replaceResponse(
      response, item(R"({"enabled":true,"type":"replaceResponseStatus","values":{"statusCode":299}})"));
  EXPECT_EQ(response.status, (HttpStatus{299, ""}));
  RequestRewriteInterceptor::replaceResponse(response, item(R"({"enabled":true,"type":"replaceResponseStatus"})"));
  EXPECT_EQ(response.status.code, 299);
}

namespace {

// A rewrite store in a temporary settings folder, with its stage.
struct RewriteFixture {
  TempDir dir;
  std::unique_ptr<RequestRewriteManager> slot;
  RequestRewriteInterceptor stage{
      [this]() -> RequestRewriteManager& { return RequestRewriteManager::instanceIn(slot, dir.path()); }};

  RequestRewriteManager& store() { return RequestRewriteManager::instanceIn(slot, dir.path()); }
  void add(RuleType type, const std::string& url, const std::vector<std::string>& items, bool enabled = true) {
    RewriteItems list;
    for (const auto& i : items) list.push_back(item(i));
    auto r = std::make_shared<RequestRewriteRule>(type, url, enabled);
    store().addRule(r, std::move(list));
  }
};

const std::string kBodyFirst = R"({"enabled":true,"type":"replaceResponseBody","values":{"body":"first"}})";
const std::string kBodySecond = R"({"enabled":true,"type":"replaceResponseBody","values":{"body":"second"}})";

}  // namespace

TEST(RewriteStage, FirstApplicableRuleActsAlone) {
  RewriteFixture f;
  f.add(RuleType::responseUpdate, "https://a.test", {R"({"enabled":true,"type":"addHeader","values":{"key":"X-Off"}})"},
        false);
  f.add(RuleType::requestUpdate, "https://a.test", {R"({"enabled":true,"type":"addHeader","values":{"key":"X-Req"}})"});
  f.add(RuleType::responseReplace, "https://a.test/*?v=1",
        {R"({"enabled":false,"type":"replaceResponseBody","values":{"body":"disabled item"}})", kBodyFirst});
  f.add(RuleType::responseReplace, "https://a.test/api", {kBodySecond});
  EXPECT_EQ(f.stage.priority(), 0);

  auto request = requestFor("https://a.test/api?v=1");
  request = TestLoop().run(f.stage.onRequest(request));
  EXPECT_EQ(request->headers.get("X-Req"), "");  // a response rule listed earlier does not hide it
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->body = toBytes("original");
  response = TestLoop().run(f.stage.onResponse(request, response));
  EXPECT_EQ(text(response->body), "first");
  EXPECT_FALSE(response->headers.contains("X-Off"));

  // Without "?v=1" the wildcard rule does not match; the next one does.
  auto other = requestFor("https://a.test/api/x");
  auto second = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  EXPECT_EQ(text(TestLoop().run(f.stage.onResponse(other, second))->body), "second");
  // A disabled store changes nothing.
  f.store().enabled = false;
  auto third = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  EXPECT_EQ(TestLoop().run(f.stage.onResponse(other, third))->body, std::nullopt);
}

TEST(RewriteStage, AMessageTheRuleChangedIsMarkedWithTheRule) {
  RewriteFixture f;
  auto named = std::make_shared<RequestRewriteRule>(RuleType::responseUpdate, "https://a.test/api", true, "Ids");
  f.store().addRule(named, {item(R"({"enabled":true,"type":"updateBody","values":{"key":"\\d+","value":"N"}})")});
  f.add(RuleType::requestReplace, "https://a.test/api",
        {R"({"enabled":true,"type":"replaceRequestLine","values":{"method":"POST"}})"});
  struct Case {
    const char* what;
    std::string body;
    std::string marked;
  };
  const Case cases[] = {
      {"digits replaced", "id 42", "Ids"},
      {"nothing matched: the body is as it came", "no digits", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = TestLoop().run(f.stage.onRequest(requestFor("https://a.test/api")));
    EXPECT_EQ(request->rewrittenBy, "https://a.test/api") << "a rule without a name is named by its URL";
    auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
    response->body = toBytes(c.body);
    response = TestLoop().run(f.stage.onResponse(request, response));
    EXPECT_EQ(response->rewrittenBy, c.marked);
    EXPECT_EQ(response->detachedCopy()->rewrittenBy, c.marked) << "snapshots keep the mark";
  }
  // A request no rule applies to is not marked.
  EXPECT_EQ(TestLoop().run(f.stage.onRequest(requestFor("https://b.test/")))->rewrittenBy, "");
}

TEST(RewriteStage, AFailingRuleLeavesTheExchangeAsItCameAndIsReported) {
  std::vector<LogInfo> lines;
  ScriptManager::registerLogHandler({43, [&lines](const LogInfo& info) { lines.push_back(info); }});
  Localizations::setChosenLanguage([] { return std::optional<std::string>("en"); });

  RewriteFixture f;
  // Actions before the failing one change the message first; all of them are undone.
  f.add(RuleType::responseUpdate, "https://a.test",
        {R"({"enabled":true,"type":"addHeader","values":{"key":"X-Done"}})",
         R"({"enabled":true,"type":"updateBody","values":{"key":"o","value":"0"}})",
         R"({"enabled":true,"type":"updateBody","values":{"key":"(","value":"x"}})"});
  auto rule = std::make_shared<RequestRewriteRule>(RuleType::requestReplace, "https://a.test", true, "Pin the API");
  f.store().addRule(
      rule,
      {item(R"({"enabled":true,"type":"replaceRequestLine","values":{"method":"POST","path":"/v2"}})"),
       item(R"({"enabled":true,"type":"replaceRequestHeader","values":{"headers":{"X-A":"1"}}})"),
       item(
           R"({"enabled":true,"type":"replaceRequestBody","values":{"bodyType":"file","bodyFile":"/no/such/file"}})")});

  auto request = requestFor("https://a.test/p?q=1");
  request->body = toBytes("sent");
  request = TestLoop().run(f.stage.onRequest(request));
  EXPECT_EQ(request->method, HttpMethod::get);
  EXPECT_EQ(request->uri(), "/p?q=1");
  EXPECT_EQ(request->domainPath(), "https://a.test/p");
  EXPECT_FALSE(request->headers.contains("X-A"));
  EXPECT_EQ(text(request->body), "sent");

  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(201));
  response->headers.set("Content-Encoding", "gzip");
  response->headers.setContentLength(4);
  response->body = toBytes("body");
  response->bodyStillEncoded = true;
  response = TestLoop().run(f.stage.onResponse(request, response));
  EXPECT_EQ(response->status.code, 201);
  EXPECT_EQ(text(response->body), "body");
  EXPECT_TRUE(response->bodyStillEncoded);
  EXPECT_EQ(response->headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(response->headers.get("Content-Length"), "4");
  EXPECT_FALSE(response->headers.contains("X-Done"));

  // Each failure is one error line naming the rule (its pattern when it has no name) and the URL.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "error");
  EXPECT_EQ(lines[0].output,
            "Rewrite rule \"Pin the API\" failed on https://a.test/p?q=1: Cannot read body file /no/such/file");
  EXPECT_TRUE(
      lines[1].output.starts_with("Rewrite rule \"https://a.test\" failed on https://a.test/p?q=1: "
                                  "Invalid regular expression: /(/"))
      << lines[1].output;

  // Rules that cannot be read change nothing either; the reason is told.
  lines.clear();
  RequestRewriteInterceptor broken([]() -> RequestRewriteManager& { throw std::runtime_error("rules unreadable"); });
  auto plain = requestFor("https://a.test/");
  EXPECT_EQ(TestLoop().run(broken.onRequest(plain)), plain);
  auto answered = TestLoop().run(broken.onResponse(request, std::make_shared<HttpResponse>(HttpStatus::valueOf(200))));
  EXPECT_EQ(answered->body, std::nullopt);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].output, "Rewrite rules failed on https://a.test/: rules unreadable");

  // In Chinese.
  Localizations::setChosenLanguage([] { return std::optional<std::string>("zh"); });
  EXPECT_EQ(RewriteRuleError::failureText("R", "https://a.test/", "x"), "重写规则 \"R\" 执行出错 https://a.test/: x");
  Localizations::setChosenLanguage(nullptr);
  ScriptManager::removeLogHandler(43);
}

TEST(RewriteStage, RedirectLookup) {
  RewriteFixture f;
  f.add(RuleType::redirect, "https://a.test/old/*",
        {R"({"enabled":false,"type":"redirect","values":{"redirectUrl":"https://nope.test/*"}})",
         R"({"enabled":true,"type":"redirect","values":{"redirectUrl":"https://b.test/new/*"}})"});
  f.add(RuleType::redirect, "https://c.test/x",
        {R"({"enabled":true,"type":"redirect","values":{"redirectUrl":"https://d.test/*"}})"});
  f.add(RuleType::redirect, "https://e.test", {});
  f.add(RuleType::requestReplace, "https://f.test",
        {R"({"enabled":true,"type":"redirect","values":{"redirectUrl":"https://g.test"}})"});
  struct Case {
    const char* domainPath;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"https://a.test/old/x/y.mp4", "https://b.test/new/x/y.mp4"},
      {"https://c.test/x/z", "https://d.test/*"},  // the rule has no "*": the target stays as written
      {"https://e.test/", std::nullopt},           // a rule without items
      {"https://f.test/", std::nullopt},           // only redirect rules redirect
      {"https://other.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TestLoop().run(f.stage.getRedirectRule(c.domainPath)), c.target) << c.domainPath;
  }
}

TEST(RewriteStage, RedirectLookupRetriesAFailedFirstLoad) {
  RewriteFixture f;
  files::writeAtomic(f.dir / "request_rewrite.json", "not json");
  EXPECT_ANY_THROW(TestLoop().run(f.stage.getRedirectRule("https://a.test/x")));
  // Once the file is sound, the next lookup loads it.
  files::writeAtomic(f.dir / "rewrite" / "AAAAAAAAAAAAAAAA.json",
                     R"([{"enabled":true,"type":"redirect","values":{"redirectUrl":"https://b.test/"}}])");
  files::writeAtomic(f.dir / "request_rewrite.json",
                     R"({"enabled":true,"rules":[{"name":null,"enabled":true,"url":"https://a.test","type":"redirect",)"
                     R"("rewritePath":"\\rewrite\\AAAAAAAAAAAAAAAA.json"}]})");
  EXPECT_EQ(TestLoop().run(f.stage.getRedirectRule("https://a.test/x")), "https://b.test/");
}
