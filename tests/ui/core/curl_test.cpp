#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "ui/core/curl.h"

using namespace lumiqo;

namespace {

using Words = std::vector<std::string>;

TEST(CurlWords, ReadsTheShellsQuoting) {
  struct Case {
    const char* name;
    std::string text;
    Words words;
  };
  const std::vector<Case> cases = {
      {"single quotes keep everything", R"(curl 'a "b" \n $x')", {"curl", R"(a "b" \n $x)"}},
      {"double quotes escape only $ ` \" \\", R"(curl "a \"b\" \$x \n \\ \`")", {"curl", R"(a "b" $x \n \ `)"}},
      {"$'…' escapes", R"(curl $'l1\nl2\t\'q\' \x41\101\u00e9\U0001F600 \\')", {"curl", "l1\nl2\t'q' AAé😀 \\"}},
      {"backslash-newline joins lines", "curl \\\n  -H 'a: 1' \\\r\n  'u'", {"curl", "-H", "a: 1", "u"}},
      {"quotes join into one word", R"(curl a'b'"c"$'d')", {"curl", "abcd"}},
      {"an empty word", "curl -d '' u", {"curl", "-d", "", "u"}},
      {"a caret inside single quotes is plain", R"(curl 'a^"b' ^x)", {"curl", R"(a^"b)", "^x"}},
      {"cmd form: carets and continuations",
       "curl ^\"http://h/?a=1^&b=2^\" ^\n  -H ^\"x: ^\\^\"q^\\^\"^\"",
       {"curl", "http://h/?a=1&b=2", "-H", "x: \"q\""}},
      {"cmd form: a caret and two line breaks is one line break",
       "curl ^\"a^\n\nb^\" ^\n -d x",
       {"curl", "a\nb", "-d", "x"}},
      {"cmd form: backslashes before a quote", "curl ^\"a\\\\\\\\^\" b\\c ^", {"curl", "a\\\\", "b\\c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(curl::splitWords(c.text), c.words);
  }
  EXPECT_TRUE(curl::isWindowsForm("curl ^\"u^\""));
  EXPECT_TRUE(curl::isWindowsForm("curl u ^\n -k"));
  EXPECT_FALSE(curl::isWindowsForm("curl 'a^\"b' \\\n -k"));
  EXPECT_FALSE(curl::isWindowsForm("curl \"a^\\\"b\""));
}

TEST(CurlParse, ReadsOptionsAsCurlDoes) {
  struct Case {
    const char* name;
    std::string command;
    std::string method, url, body;
    std::vector<std::pair<std::string, std::string>> someHeaders;
  };
  const std::vector<Case> cases = {
      {"a JSON body over several lines",
       "curl 'https://a.test/p' \\\n  --data-raw '{\n  \"a\": 1\n}'",
       "POST",
       "https://a.test/p",
       "{\n  \"a\": 1\n}",
       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "*/*"}}},
      {"the URL stays as written",
       "curl 'https://a.test/a%20b?q=a%26b'",
       "GET",
       "https://a.test/a%20b?q=a%26b",
       "",
       {}},
      {"-X in lower case", "curl 'https://a.test/' -X 'put'", "PUT", "https://a.test/", "", {}},
      {"-X GET with data stays GET", "curl 'https://a.test/' -X GET --data 'k=v'", "GET", "https://a.test/", "k=v", {}},
      {"several data joined with &",
       "curl u.test -d a=1 --data-raw @b --data-urlencode 'c=d e'",
       "POST",
       "http://u.test",
       "a=1&@b&c=d+e",
       {}},
      {"-G moves the data into the query",
       "curl 'http://a.test/p?x=1' -G -d a=1",
       "GET",
       "http://a.test/p?x=1&a=1",
       "",
       {}},
      {"-I is HEAD", "curl -I http://a.test/", "HEAD", "http://a.test/", "", {}},
      {"-u is Basic",
       "curl -u user:pass http://a.test/",
       "GET",
       "http://a.test/",
       "",
       {{"Authorization", "Basic dXNlcjpwYXNz"}}},
      {"a -H header replaces curl's own",
       "curl http://a.test/ -H 'accept: text/html' -A x",
       "GET",
       "http://a.test/",
       "",
       {{"accept", "text/html"}, {"User-Agent", "x"}}},
      {"--compressed asks for encodings",
       "curl --compressed http://a.test/",
       "GET",
       "http://a.test/",
       "",
       {{"Accept-Encoding", "deflate, gzip, br"}}},
      {"the first address counts, --url too",
       "curl --url http://first.test/ http://second.test/",
       "GET",
       "http://first.test/",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<HttpRequest> request = curl::parseCurl(c.command);
    EXPECT_EQ(methodText(request->method), c.method);
    EXPECT_EQ(request->uri(), c.url);
    EXPECT_EQ(toString(request->body.value_or(Bytes{})), c.body);
    for (const auto& [name, value] : c.someHeaders) EXPECT_EQ(request->headers.get(name), value) << name;
  }
}

TEST(CurlParse, RefusesWhatItCannotHonourWithItsReason) {
  using Reason = curl::ImportError::Reason;
  const std::vector<std::pair<std::string, Reason>> cases = {
      {"wget http://a.test/", Reason::notCurl},
      {"curl -k", Reason::noUrl},
      {"curl file:///etc/passwd", Reason::notHttp},
      {"curl 'http://a.test/", Reason::unclosedQuote},
      {"curl http://a.test/ -H", Reason::missingValue},
      {"curl http://a.test/ --upload-file x", Reason::unknownOption},
      {"curl http://a.test/ -d @file", Reason::fileNotRead},
      {"curl http://a.test/ --data-urlencode 'n@file'", Reason::fileNotRead},
      {"curl http://a.test/ -F 'f=@file'", Reason::fileNotRead},
      {"curl http://a.test/ -b cookies.txt", Reason::fileNotRead},
      {"curl http://a.test/ -X FETCH", Reason::badMethod},
      {"curl http://a.test/ -F a=1 -d b", Reason::formAndData},
  };
  for (const auto& [command, reason] : cases) {
    SCOPED_TRACE(command);
    try {
      curl::parseCurl(command);
      ADD_FAILURE() << "converted";
    } catch (const curl::ImportError& e) {
      EXPECT_EQ(e.reason(), reason) << e.what();
    }
  }
  EXPECT_THROW(curl::parseCurl("curl 'https://a.test/' -X 'FETCH'"), std::invalid_argument);
}

TEST(CurlParse, HelpersSplitHeadersAndDecode) {
  EXPECT_EQ(curl::split(" Name : a: b "), std::make_pair(std::string("Name"), std::string("a: b")));
  EXPECT_EQ(curl::split("x:"), std::make_pair(std::string("x"), std::string()));
  EXPECT_FALSE(curl::split("no colon"));
  EXPECT_EQ(curl::decodeUriComponent("a%2Bb+c%e4%b8%ad"), std::optional<std::string>("a+b+c中"));
  EXPECT_FALSE(curl::decodeUriComponent("%4"));
  EXPECT_FALSE(curl::decodeUriComponent("%C3"));  // no UTF-8
}

}  // namespace
