// The JSON views' index against the JSON library: the same texts read, the same stop reported,
// the same values found (kinds, keys, strings, numbers as the library prints them).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/widgets/json_index_model.h"
#include "ui/widgets/json_text.h"

using namespace lumiqo::ui::widgets;

namespace {

// The value the index holds at `i`, rebuilt from its entries alone.
Json rebuilt(const JsonIndex& index, std::uint32_t i) {
  switch (index[i].kind) {
    case JsonIndex::Kind::null: return nullptr;
    case JsonIndex::Kind::boolean: return index[i].truth;
    case JsonIndex::Kind::string: return index.stringOf(i);
    case JsonIndex::Kind::integer:
    case JsonIndex::Kind::floating: {
      Json number = Json::parse(index.textOf(i));
      EXPECT_EQ(number.is_number_float(), index[i].kind == JsonIndex::Kind::floating) << index.textOf(i);
      return number;
    }
    case JsonIndex::Kind::array: {
      Json out = Json::array();
      for (std::uint32_t child : index.childrenOf(i)) out.push_back(rebuilt(index, child));
      EXPECT_EQ(out.size(), index[i].count);
      return out;
    }
    case JsonIndex::Kind::object: {
      Json out = Json::object();
      const auto children = index.childrenOf(i);
      // Repeated keys stand as often as they come; the library keeps the last value.
      for (std::uint32_t child : children) out[index.keyOf(child)] = rebuilt(index, child);
      EXPECT_EQ(children.size(), index[i].count);
      return out;
    }
  }
  return nullptr;
}

// Reads `text` both ways and expects the same outcome.
void expectAgreement(const std::string& text) {
  SCOPED_TRACE(testing::PrintToString(text));
  std::optional<std::size_t> libraryStop;
  Json library;
  try {
    library = Json::parse(text);
  } catch (const Json::parse_error& e) {
    libraryStop = e.byte > 0 ? e.byte - 1 : 0;
  } catch (const Json::out_of_range&) {
    libraryStop = 0;  // a number beyond the double range: refused, the byte is the index's own
  }
  try {
    auto index = JsonIndex::read(std::make_shared<const std::string>(text));
    ASSERT_FALSE(libraryStop) << "the library stops at byte " << *libraryStop;
    EXPECT_EQ(rebuilt(*index, 0), library);
    EXPECT_EQ(index->size() > 0 ? (*index)[0].end : 0u, index->size()) << "the top value holds all the others";
  } catch (const JsonIndex::Failure& failure) {
    ASSERT_TRUE(libraryStop) << "the library reads it; the index stops at byte " << failure.byte;
    if (*libraryStop > 0) {
      EXPECT_EQ(failure.byte, *libraryStop);
    }
  }
}

TEST(JsonIndex, ReadsWhatTheJsonLibraryReads) {
  const std::vector<std::string> texts = {
      // Values and blanks.
      "null",
      " true ",
      "false",
      "0",
      "-0",
      "12",
      "-3.5e+2",
      "1E2",
      "0.000001",
      "\"\"",
      "[]",
      "{}",
      " [ ] ",
      "{ }",
      "\t\r\n[1 ,2\n, 3]\n",
      R"({"a":{"b":[1,{"c":null}]},"d":"e"})",
      R"([[[[]]],[{}],{"x":[]}])",
      "\xEF\xBB\xBF{\"bom\":1}",
      // Strings: escapes, surrogate pairs, UTF-8.
      R"(["\" \\ \/ \b \f \n \r \t"])",
      R"(["\u0041\u00e9\u4E2D\ud83d\ude00"])",
      R"({"k\u0000ey":"\u0000"})",
      "[\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"]",
      // Numbers at the edges of 64 bits and of doubles.
      "[9223372036854775807,-9223372036854775808,18446744073709551615]",
      "[18446744073709551616,-9223372036854775809,123456789012345678901234567890]",
      "[1e-400,-1e-400,5e-324]",
      "[1.7976931348623157e308]",
      R"({"a":1,"a":2})",
      // Not JSON.
      "",
      " ",
      "nul",
      "nulll",
      "True",
      "[1,]",
      "[,1]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1,}",
      "[1 2]",
      "01",
      "-",
      "-a",
      "1.",
      ".5",
      "1e",
      "1e+",
      "+1",
      "[1]x",
      "[1] [2]",
      "[",
      "{",
      "[\"abc",
      "\"\\x\"",
      "\"\\u12G4\"",
      "\"\\ud800\"",
      "\"\\ud800\\u0041\"",
      "\"\\udc00\"",
      "\"tab\there\"",
      std::string("\"nul\0\"", 6),
      "\"\xC0\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xE4\xB8\"",
      "\"\x80\"",
      "\xEF\xBB",
      "\xEF\xBB\xBF",
      "[1e400]",
      "[-1e999]",
      "{\"a\":[1,{\"b\":2]}",
  };
  for (const std::string& text : texts) expectAgreement(text);
}

// Texts a byte away from JSON, made at random (with a fixed seed): the index and the library never
// disagree on one.
TEST(JsonIndex, AgreesWithTheLibraryOnNearMisses) {
  const std::string sample =
      R"({"id": 12, "name": "caf\u00e9 \"x\"", "tags": ["a", "b\n"], "ok": true, "no": false, "none": null,)"
      R"( "n": [-0.5e-3, 1E+2, 0, 18446744073709551616], "o": {"k": {}, "l": []}})";
  const std::string alphabet = "{}[]:,\"\\ nutrfalse0123456789.-+eEbu\x01\xC3\xA9\xFF";
  std::mt19937 random(51);
  for (int round = 0; round < 4000; ++round) {
    std::string text = sample;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          if (at < text.size()) text[at] = c;
          break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default:
          if (at < text.size()) text.erase(at, 1);
          break;
      }
    }
    expectAgreement(text);
    if (HasFailure()) break;
  }
}

// A number's text in the views is the library's, whatever form the body wrote it in.
TEST(JsonIndex, NumbersReadAsTheLibraryPrintsThem) {
  for (const char* number :
       {"0", "-0", "10", "1.0", "1e2", "1E-2", "-0.25", "1.5e300", "1e-400", "5e-324", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "0.1", "123456789.123456789"}) {
    SCOPED_TRACE(number);
    auto index = JsonIndex::read(std::make_shared<const std::string>(std::string("[") + number + "]"));
    EXPECT_EQ(jsonNumberText(*index, 1), Json::parse(number).dump());
  }
}

// Nesting of any depth reads without recursion; every level knows where it ends.
TEST(JsonIndex, AValueNestedAHundredThousandDeep) {
  constexpr std::uint32_t depth = 100000;
  auto index = JsonIndex::read(std::make_shared<const std::string>(std::string(depth, '[') + std::string(depth, ']')));
  ASSERT_EQ(index->size(), depth);
  for (std::uint32_t level : {0u, 1u, depth / 2, depth - 1}) {
    EXPECT_EQ((*index)[level].end, depth);
    EXPECT_EQ((*index)[level].count, level + 1 < depth ? 1u : 0u);
    EXPECT_EQ((*index)[level].parent, level == 0 ? JsonIndex::kNone : level - 1);
  }
  EXPECT_EQ(index->textOf(depth - 1), "[]");
  EXPECT_THROW(
      JsonIndex::read(std::make_shared<const std::string>(std::string(depth, '[') + std::string(depth - 1, ']'))),
      JsonIndex::Failure);
}

}  // namespace
