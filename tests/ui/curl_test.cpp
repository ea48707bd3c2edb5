#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "ui/utils/curl.h"

using namespace lumiqo;

namespace {

struct Expected {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  std::string body;
};

std::vector<std::pair<std::string, std::vector<std::string>>> headersOf(const HttpRequest& request) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& entry : request.headers.entries()) out.emplace_back(entry.name, entry.values);
  return out;
}

TEST(CurlParse, ReadsCommandsAsBrowsersCopyThem) {
  struct Case {
    const char* name;
    std::string command;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"four lines with a JSON body",
       "curl 'https://api.example.test/v1/items' \\\n"
       "  -H 'accept: application/json' \\\n"
       "  -H 'content-type: application/json' \\\n"
       "  --data-raw '{\"name\":\"x\",\"n\":1}'",
       {"POST",
        "https://api.example.test/v1/items",
        {{"accept", {"application/json"}}, {"content-type", {"application/json"}}},
        "{\"name\":\"x\",\"n\":1}"}},
      {"a data value over three lines",
       "curl 'https://a.test/p' \\\n  --data-raw '{\n  \"a\": 1,\n  \"b\": 2\n}'",
       {"POST", "https://a.test/p", {}, "{\n\"a\": 1,\n\"b\": 2\n}"}},
      {"%20 in the address", "curl 'https://a.test/a%20b?q=%E4%B8%AD'", {"GET", "https://a.test/a b?q=中", {}, ""}},
      {"-X in lower case", "curl 'https://a.test/' \\\n  -X 'put'", {"PUT", "https://a.test/", {}, ""}},
      {"--request", "curl 'https://a.test/' \\\n  --request DELETE", {"DELETE", "https://a.test/", {}, ""}},
      {"a data option after a header on one line",
       "curl 'https://a.test/' \\\n  -H 'x-one: 1' -d 'abc'",
       {"POST", "https://a.test/", {{"x-one", {"1"}}}, "abc"}},
      {"an escaped quote inside a header",
       "curl 'https://a.test/' \\\n  -H 'x-say: it\\'s'",
       {"GET", "https://a.test/", {{"x-say", {"it\\'s"}}}, ""}},
      {"a header without a colon",
       "curl 'https://a.test/' \\\n  -H 'nothing-here' \\\n  --header 'b: 2'",
       {"GET", "https://a.test/", {{"b", {"2"}}}, ""}},
      {"a repeated header",
       "curl 'https://a.test/' \\\n  -H 'cookie: a=1' \\\n  -H 'cookie: b=2'",
       {"GET", "https://a.test/", {{"cookie", {"a=1", "b=2"}}}, ""}},
      {"a bad percent sequence is kept", "curl 'https://a.test/%zz%20'", {"GET", "https://a.test/%zz%20", {}, ""}},
      {"a body with GET becomes POST",
       "curl 'https://a.test/' \\\n  -X GET \\\n  --data 'k=v'",
       {"POST", "https://a.test/", {}, "k=v"}},
      {"the address on a line of its own",
       "curl \\\n  'https://a.test/later' \\\n  -H 'a: 1'",
       {"GET", "https://a.test/later", {{"a", {"1"}}}, ""}},
      {"an empty data value", "curl 'https://a.test/' \\\n  --data-raw ''", {"GET", "https://a.test/", {}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<HttpRequest> request = curl::parseCurl(c.command);
    EXPECT_EQ(methodText(request->method), c.expected.method);
    EXPECT_EQ(request->uri(), c.expected.url);
    EXPECT_EQ(headersOf(*request), c.expected.headers);
    EXPECT_EQ(toString(request->body.value_or(Bytes{})), c.expected.body);
  }
}

TEST(CurlParse, AMethodThatIsNoneFails) {
  EXPECT_THROW(curl::parseCurl("curl 'https://a.test/' \\\n  -X 'FETCH'"), std::invalid_argument);
}

TEST(CurlParse, HelpersFindQuotesAndSplitHeaders) {
  EXPECT_EQ(curl::endIndex("'abc"), 0);
  EXPECT_EQ(curl::endIndex("ab'c"), 2);
  EXPECT_EQ(curl::endIndex("a\\'b'c"), 4);
  EXPECT_EQ(curl::endIndex("abc"), -1);
  EXPECT_EQ(curl::endIndex(""), -1);
  EXPECT_EQ(curl::split(" Name : a: b "), std::make_pair(std::string("Name"), std::string("a: b")));
  EXPECT_EQ(curl::split("x:"), std::make_pair(std::string("x"), std::string()));
  EXPECT_FALSE(curl::split("no colon"));
  EXPECT_EQ(curl::decodeUriComponent("a%2Bb+c%e4%b8%ad"), std::optional<std::string>("a+b+c中"));
  EXPECT_FALSE(curl::decodeUriComponent("%4"));
  EXPECT_FALSE(curl::decodeUriComponent("%C3"));  // no UTF-8
}

}  // namespace
