#include "network/http/http_headers.h"

#include <algorithm>
#include <functional>
#include <random>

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
      {{"chunked"}, true}, {{" Chunked"}, true}, {{"gzip, chunked"}, true},   {{"chunked, gzip"}, false},
      {{"gzip"}, false},   {{}, false},          {{"gzip", "chunked"}, true}, {{"chunked "}, true},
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

// Every kind of change made while an Undo lives is taken back: the block is again entry for entry
// (names in their spelling, values, order) what it was, whatever came in between.
TEST(HttpHeaders, UndoTakesBackEveryChange) {
  auto original = [] {
    HttpHeaders h;
    h.add("Host", "a.test");
    h.add("Connection", "keep-alive");
    h.add("Accept", "x");
    h.add("Accept", "y");
    h.add("Content-Length", "5");
    return h;
  };
  struct Case {
    const char* what;
    std::function<void(HttpHeaders&)> change;
  };
  const Case cases[] = {
      {"nothing", [](HttpHeaders&) {}},
      {"remove", [](HttpHeaders& h) { h.remove("Connection"); }},
      {"remove first and last",
       [](HttpHeaders& h) {
         h.remove("Host");
         h.remove("content-length");
       }},
      {"add new", [](HttpHeaders& h) { h.add("X-New", "1"); }},
      {"add to an entry", [](HttpHeaders& h) { h.add("Accept", "z"); }},
      {"add in another spelling", [](HttpHeaders& h) { h.add("accept", "z"); }},
      {"set same spelling", [](HttpHeaders& h) { h.set("Host", "b.test"); }},
      {"set other spelling", [](HttpHeaders& h) { h.set("HOST", "b.test"); }},
      {"set new", [](HttpHeaders& h) { h.set("Via", "1.1 p"); }},
      {"live list", [](HttpHeaders& h) { h.getList("Content-Length")->assign(1, "7"); }},
      {"addValues",
       [](HttpHeaders& h) {
         h.addValues("Accept", {"p", "q"});
         h.addValues("X-B", {"1"});
       }},
      {"clear",
       [](HttpHeaders& h) {
         h.clear();
         h.add("Only", "1");
       }},
      {"assign",
       [](HttpHeaders& h) {
         HttpHeaders other;
         other.add("Other", "1");
         h = other;
         h.add("More", "2");
       }},
      {"move assign",
       [](HttpHeaders& h) {
         HttpHeaders other;
         other.add("Other", "1");
         h = std::move(other);
       }},
      {"next leg mix",
       [](HttpHeaders& h) {
         h.remove("Connection");
         h.remove("Keep-Alive");
         h.add("Connection", "close");
         h.set("Host", "a.test");
         h.remove("Transfer-Encoding");
         h.getList("Content-Length")->assign(1, "0");
         h.remove("Accept");
         h.add("TE", "trailers");
       }},
  };
  const HttpHeaders expected = original();
  for (const auto& c : cases) {
    HttpHeaders h = original();
    {
      HttpHeaders::Undo undo(h);
      c.change(h);
    }
    EXPECT_EQ(h.toString(), expected.toString()) << c.what;
    EXPECT_EQ(names(h), names(expected)) << c.what;
    // Changes after the Undo ended stay: nothing records them any more.
    h.remove("Host");
    EXPECT_FALSE(h.contains("Host")) << c.what;
  }
}

TEST(HttpHeaders, UndoNestsAndCopiesRecordNothing) {
  HttpHeaders h;
  h.add("A", "1");
  HttpHeaders copy;
  {
    HttpHeaders::Undo outer(h);
    h.add("B", "2");
    {
      HttpHeaders::Undo inner(h);
      h.remove("A");
      h.set("B", "3");
    }
    EXPECT_EQ(h.toString(), "HttpHeaders{{A: [1], B: [2]}}");
    copy = h;
    h.add("C", "4");
  }
  EXPECT_EQ(h.toString(), "HttpHeaders{{A: [1]}}");
  // The copy taken while the Undo lived is a block of its own.
  EXPECT_EQ(copy.toString(), "HttpHeaders{{A: [1], B: [2]}}");
  copy.remove("A");
  EXPECT_EQ(copy.toString(), "HttpHeaders{{B: [2]}}");
}

TEST(HeaderFieldCheck, RefusesWhatWouldEndAFieldOrTheHeadEarly) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string value;
    bool writable;
  };
  const Case cases[] = {
      {"X-Token", "abc", true},
      {"X-Token", "", true},
      {"X-Token", "a\tb \xE4\xB8\xAD", true},  // tabs and text beyond ASCII stay values
      {"!#$%&'*+-.^_`|~09azAZ", "v", true},
      {"X-Token", "a\r\nSet-Cookie: sid=1", false},
      {"X-Token", "a\nb", false},
      {"X-Token", "a\rb", false},
      {"X-Token", "a\0b"s, false},
      {"", "v", false},
      {"X Token", "v", false},
      {"X-Token:", "v", false},
      {"X-Token\r\nSet-Cookie", "v", false},
      {"X-\0"s, "v", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name) + " " + ::testing::PrintToString(c.value));
    EXPECT_EQ(isValidHeaderName(c.name) && isValidHeaderValue(c.value), c.writable);
    EXPECT_EQ(!headerFieldError(c.name, c.value).has_value(), c.writable);
  }
  // The reason says where, without the value, which may be a secret; a name's control characters
  // are shown, so that it can be read in a dialog or a log.
  EXPECT_EQ(headerFieldError("X-A", "secret\r\nb"), "Invalid header value of X-A: a carriage return at character 7");
  EXPECT_EQ(headerFieldError("X-A", "ab\nc"), "Invalid header value of X-A: a line feed at character 3");
  EXPECT_EQ(headerFieldError("X\nA", "v"), R"(Invalid header name: "X\x0aA")");
}

// A block of many names keeps an index beside its ordered list: every change must leave lookups
// answering as a scan of the list does. A plain list is the reference the block is checked against.
TEST(HttpHeaders, LongBlocksAnswerLookupsAsTheirOrderedListSays) {
  struct Reference {
    std::vector<std::pair<std::string, Values>> entries;
    Values* find(std::string_view name) {
      for (auto& e : entries) {
        if (equalsIgnoreCase(e.first, name)) return &e.second;
      }
      return nullptr;
    }
  };
  std::mt19937 random(7);
  HttpHeaders h;
  Reference ref;
  auto nameOf = [&](int n) {
    std::string name = "X-Name-" + std::to_string(n);
    if (random() % 3 == 0) name = toLowerAscii(name);
    return name;
  };
  for (int step = 0; step < 4000; ++step) {
    const int n = static_cast<int>(random() % 60);
    const std::string name = nameOf(n);
    const std::string value = std::to_string(step);
    switch (random() % 5) {
      case 0:
      case 1: {
        h.add(name, value);
        auto it = std::find_if(ref.entries.begin(), ref.entries.end(),
                               [&](const auto& e) { return equalsIgnoreCase(e.first, name); });
        if (it != ref.entries.end() && it->first == name) {
          it->second.push_back(value);  // the same spelling keeps its place
        } else {
          // Another spelling moves the entry to the end under the new one.
          Values values = it != ref.entries.end() ? it->second : Values{};
          if (it != ref.entries.end()) ref.entries.erase(it);
          values.push_back(value);
          ref.entries.emplace_back(name, values);
        }
        break;
      }
      case 2:
        h.set(name, value);
        if (auto it = std::find_if(ref.entries.begin(), ref.entries.end(),
                                   [&](const auto& e) { return equalsIgnoreCase(e.first, name); });
            it != ref.entries.end() && it->first == name) {
          it->second = {value};
        } else {
          std::erase_if(ref.entries, [&](const auto& e) { return equalsIgnoreCase(e.first, name); });
          ref.entries.emplace_back(name, Values{value});
        }
        break;
      case 3:
        EXPECT_EQ(h.remove(name), ref.find(name) != nullptr);
        std::erase_if(ref.entries, [&](const auto& e) { return equalsIgnoreCase(e.first, name); });
        break;
      case 4: {
        // A wire view's changes are taken back whole.
        HttpHeaders::Undo undo(h);
        h.remove(nameOf(static_cast<int>(random() % 60)));
        h.set(nameOf(static_cast<int>(random() % 60)), "wire");
        h.add("Connection", "close");
        break;
      }
    }
    if (step % 50 == 0 || step > 3900) {
      ASSERT_EQ(h.entries().size(), ref.entries.size()) << step;
      for (int k = 0; k < 60; ++k) {
        const std::string asked = "x-NAME-" + std::to_string(k);
        Values* want = ref.find(asked);
        const HeaderValues* got = h.getList(asked);
        ASSERT_EQ(got != nullptr, want != nullptr) << step << " " << asked;
        if (want) {
          ASSERT_EQ(*got, *want) << step << " " << asked;
        }
      }
      for (std::size_t i = 0; i < ref.entries.size(); ++i) ASSERT_EQ(h.entries()[i].name, ref.entries[i].first) << step;
    }
  }
  // Copies and moves answer as well.
  HttpHeaders copy = h;
  HttpHeaders moved = std::move(copy);
  for (const auto& [name, values] : ref.entries) EXPECT_EQ(*moved.getList(name), values);
}

// One value is kept inline; a second moves them all into a list, and shrinking back to one
// brings the value inline again. Every step reads as a plain list of values.
TEST(HeaderValues, GrowsIntoAListAndBackWithoutLosingOrder) {
  using Values = std::vector<std::string>;
  HeaderValues v;
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.begin(), v.end());
  const std::string longValue(100, 'x');  // beyond any inline string storage
  struct Step {
    const char* what;
    std::function<void(HeaderValues&)> change;
    Values expected;
  };
  const std::vector<Step> steps = {
      {"first", [&](HeaderValues& h) { h.push_back(longValue); }, {longValue}},
      {"second", [](HeaderValues& h) { h.push_back("b"); }, {longValue, "b"}},
      {"appended range",
       [](HeaderValues& h) {
         Values more{"c", "d"};
         h.insert(h.end(), more.begin(), more.end());
       },
       {longValue, "b", "c", "d"}},
      {"shrunk to one", [](HeaderValues& h) { h.resize(1); }, {longValue}},
      {"grown again", [](HeaderValues& h) { h.push_back("e"); }, {longValue, "e"}},
      {"assigned", [](HeaderValues& h) { h.assign(1, "only"); }, {"only"}},
      {"cleared", [](HeaderValues& h) { h.clear(); }, {}},
      {"after clear", [](HeaderValues& h) { h.push_back("z"); }, {"z"}},
  };
  for (const auto& step : steps) {
    step.change(v);
    EXPECT_EQ(v, step.expected) << step.what;
    EXPECT_EQ(v.size(), step.expected.size()) << step.what;
    EXPECT_EQ(Values(v.begin(), v.end()), step.expected) << step.what;
    if (!v.empty()) EXPECT_EQ(v.back(), step.expected.back()) << step.what;
    HeaderValues copied = v;
    EXPECT_EQ(copied, v) << step.what;
    HeaderValues moved = std::move(copied);
    EXPECT_EQ(moved, v) << step.what;
    EXPECT_TRUE(copied.empty()) << step.what << ": a moved-from list is empty";  // NOLINT(bugprone-use-after-move)
  }
}
