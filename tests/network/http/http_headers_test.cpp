#include "network/http/http_headers.h"

#include <gtest/gtest.h>

#include "base/strings.h"

using namespace lumiqo;

namespace {
std::vector<std::string> names(const HttpHeaders& h) {
  std::vector<std::string> out;
  h.forEach([&](const std::string& n, const auto&) { out.push_back(n); });
  return out;
}
using Names = std::vector<std::string>;
using Values = std::vector<std::string>;
}  // namespace

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsWrittenSpelling) {
  HttpHeaders h;
  h.add("Content-Type", "a");
  EXPECT_EQ(h.get("content-type"), "a");
  EXPECT_EQ(h.toJson().dump(), R"({"Content-Type":["a"]})");
}

TEST(HttpHeaders, RespellingMovesEntryToTheEnd) {
  HttpHeaders h;
  h.add("X-A", "1");
  h.add("Y", "2");
  h.add("x-a", "3");
  EXPECT_EQ(names(h), (Names{"Y", "x-a"}));
  EXPECT_EQ(*h.getList("X-A"), (Values{"1", "3"}));
}

TEST(HttpHeaders, SetKeepsPlaceOnlyForTheSameSpelling) {
  struct Case {
    const char* setName;
    Names expected;
  };
  for (const Case& c : {Case{"X-A", {"X-A", "Y"}}, Case{"x-a", {"Y", "x-a"}}}) {
    HttpHeaders h;
    h.add("X-A", "1");
    h.add("X-A", "2");
    h.add("Y", "2");
    h.set(c.setName, "9");
    EXPECT_EQ(names(h), c.expected) << c.setName;
    EXPECT_EQ(*h.getList("x-a"), (Values{"9"}));
  }
}

TEST(HttpHeaders, RemoveReportsWhetherTheNameExisted) {
  HttpHeaders h;
  h.add("Host", "a");
  h.add("Host", "b");
  EXPECT_TRUE(h.remove("HOST"));
  EXPECT_FALSE(h.contains("host"));
  EXPECT_FALSE(h.remove("HOST"));
}

TEST(HttpHeaders, TextForms) {
  HttpHeaders h;
  h.add("A", "1");
  h.add("A", "2");
  h.add("B", "x");
  EXPECT_EQ(h.toRawHeaders(), "A: 1\nA: 2\nB: x\n");
  auto m = h.toMap();
  EXPECT_EQ(m["A"], "1;2");
  EXPECT_EQ(h.toString(), "HttpHeaders{{A: [1, 2], B: [x]}}");
}

TEST(HttpHeaders, FromJsonTakesTextFormsAndRejectsNonLists) {
  auto h = HttpHeaders::fromJson(nlohmann::ordered_json::parse(R"({"A":["1",2],"b":[]})"));
  EXPECT_EQ(*h.getList("A"), (Values{"1", "2"}));
  EXPECT_FALSE(h.contains("b"));  // an empty list adds nothing
  h.addValues("c", {});
  EXPECT_TRUE(h.contains("c"));
  EXPECT_EQ(h.get("c"), std::nullopt);  // present but without values
  EXPECT_THROW(HttpHeaders::fromJson(nlohmann::ordered_json::parse(R"({"A":"1"})")), nlohmann::json::type_error);
  EXPECT_THROW(HttpHeaders::fromJson(nlohmann::ordered_json::parse(R"([1])")), nlohmann::json::type_error);
}

TEST(HttpHeaders, IsChunkedLooksAtTheLastCoding) {
  struct Case {
    std::vector<std::string> values;
    bool chunked;
  };
  const Case cases[] = {
      {{"chunked"}, true},        {{" Chunked"}, true},       {{"gzip, chunked"}, true},
      {{"chunked, gzip"}, false}, {{"gzip"}, false},          {{}, false},
      {{"gzip", "chunked"}, true}, {{"chunked "}, true},
  };
  for (const auto& c : cases) {
    HttpHeaders h;
    if (!c.values.empty()) h.addValues("Transfer-Encoding", c.values);
    EXPECT_EQ(h.isChunked(), c.chunked) << (c.values.empty() ? "<none>" : c.values.front());
  }
}

TEST(HttpHeaders, ContentLengthAndTypedAccessors) {
  HttpHeaders h;
  EXPECT_EQ(h.contentLength(), 0);
  EXPECT_EQ(h.contentType(), "");
  EXPECT_EQ(h.contentEncoding(), std::nullopt);
  h.set("content-length", " 42 ");
  EXPECT_EQ(h.contentLength(), 42);
  h.set("Content-Length", "4x");
  EXPECT_THROW(h.contentLength(), FormatException);
  h.add("Content-Encoding", "GZIP");
  EXPECT_TRUE(h.isGzip());
}

TEST(HttpHeaders, AddAllCopiesValueByValueAndToleratesNull) {
  HttpHeaders a, b;
  a.add("X", "1");
  a.add("X", "2");
  b.add("x", "0");
  b.addAll(&a);
  b.addAll(nullptr);
  EXPECT_EQ(names(b), (Names{"X"}));
  EXPECT_EQ(*b.getList("X"), (Values{"0", "1", "2"}));
}
