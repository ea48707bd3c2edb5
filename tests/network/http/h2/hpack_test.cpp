#include "network/http/h2/hpack.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/network/http/h2/h2_test_util.h"

using namespace lumiqo;
using h2test::concat;
using h2test::hex;
using h2test::toHex;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields pairs(const std::vector<Header>& headers) {
  Fields out;
  for (const auto& h : headers) out.emplace_back(h.name, h.value);
  return out;
}

std::vector<Header> headers(const Fields& fields) {
  std::vector<Header> out;
  for (const auto& [n, v] : fields) out.emplace_back(n, v);
  return out;
}

// The dynamic table, newest first, with the table size.
struct TableState {
  Fields entries;
  std::size_t size;
};

void expectTable(const IndexTable& table, const TableState& want) {
  ASSERT_EQ(table.dynamicLength(), want.entries.size());
  for (std::size_t i = 0; i < want.entries.size(); ++i) {
    const Header& h = table[IndexTable::staticLength + 1 + i];
    EXPECT_EQ(h.name, want.entries[i].first) << "entry " << i;
    EXPECT_EQ(h.value, want.entries[i].second) << "entry " << i;
  }
  EXPECT_EQ(table.size(), want.size);
}

struct Step {
  std::string block;
  Fields fields;
  TableState table;
};

void runSequence(HPACKDecoder& decoder, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1));
    EXPECT_EQ(pairs(decoder.decode(hex(steps[i].block))), steps[i].fields);
    expectTable(decoder.table(), steps[i].table);
  }
}

const Fields kRequest1 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const Fields kRequest2 = {{":method", "GET"},
                          {":scheme", "http"},
                          {":path", "/"},
                          {":authority", "www.example.com"},
                          {"cache-control", "no-cache"}};
const Fields kRequest3 = {{":method", "GET"},
                          {":scheme", "https"},
                          {":path", "/index.html"},
                          {":authority", "www.example.com"},
                          {"custom-key", "custom-value"}};
const TableState kRequestTable1 = {{{":authority", "www.example.com"}}, 57};
const TableState kRequestTable2 = {{{"cache-control", "no-cache"}, {":authority", "www.example.com"}}, 110};
const TableState kRequestTable3 = {
    {{"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}}, 164};

const std::string kDate1 = "Mon, 21 Oct 2013 20:13:21 GMT";
const std::string kDate2 = "Mon, 21 Oct 2013 20:13:22 GMT";
const std::string kLocation = "https://www.example.com";
const std::string kCookie = "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1";
const Fields kResponse1 = {{":status", "302"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLocation}};
const Fields kResponse2 = {{":status", "307"}, {"cache-control", "private"}, {"date", kDate1}, {"location", kLocation}};
const Fields kResponse3 = {{":status", "200"},      {"cache-control", "private"}, {"date", kDate2},
                           {"location", kLocation}, {"content-encoding", "gzip"}, {"set-cookie", kCookie}};
const TableState kResponseTable1 = {
    {{"location", kLocation}, {"date", kDate1}, {"cache-control", "private"}, {":status", "302"}}, 222};
const TableState kResponseTable2 = {
    {{":status", "307"}, {"location", kLocation}, {"date", kDate1}, {"cache-control", "private"}}, 222};
const TableState kResponseTable3 = {{{"set-cookie", kCookie}, {"content-encoding", "gzip"}, {"date", kDate2}}, 215};

}  // namespace

TEST(Hpack, IntegerRepresentations) {
  struct Case {
    std::uint64_t value;
    int prefix;
    std::string bytes;
  };
  const Case cases[] = {
      {10, 5, "0a"}, {1337, 5, "1f9a0a"}, {42, 8, "2a"}, {31, 5, "1f00"}, {0xffffffffu, 7, "7f80ffffff0f"},
  };
  for (const auto& c : cases) {
    Bytes out;
    HPACKEncoder::encodeInteger(out, c.prefix, 0, c.value);
    EXPECT_EQ(toHex(out), c.bytes) << c.value;
    Bytes in = hex(c.bytes);
    std::size_t pos = 0;
    EXPECT_EQ(HPACKDecoder::decodeInteger(in, pos, c.prefix), c.value);
    EXPECT_EQ(pos, in.size());
  }
  // 2^32 and a run of continuation bytes are refused, as is an integer cut short.
  for (const char* bad : {"7f81ffffff0f", "7fffffffffffffffffff01", "7f9a"}) {
    Bytes in = hex(bad);
    std::size_t pos = 0;
    EXPECT_THROW(HPACKDecoder::decodeInteger(in, pos, 7), ParseException) << bad;
  }
}

TEST(Hpack, StaticTableMatchesIndependentImplementation) {
  const auto& table = IndexTable::staticTable();
  ASSERT_EQ(table.size(), 62u);
  EXPECT_EQ(table[2], Header(":method", "GET"));
  EXPECT_EQ(table[16], Header("accept-encoding", "gzip, deflate"));
  EXPECT_EQ(table[61], Header("www-authenticate", ""));
  if (!h2test::HpackPeer::available()) GTEST_SKIP() << "python3-hpack is not installed";
  auto json = nlohmann::json::parse(h2test::HpackPeer::run("static"));
  ASSERT_EQ(json.size(), 61u);
  for (std::size_t i = 0; i < 61; ++i) {
    EXPECT_EQ(table[i + 1].name, json[i][0].get<std::string>()) << i + 1;
    EXPECT_EQ(table[i + 1].value, json[i][1].get<std::string>()) << i + 1;
  }
}

TEST(Hpack, SingleRepresentations) {
  const std::vector<Step> cases = {
      {"400a637573746f6d2d6b65790d637573746f6d2d686561646572",
       {{"custom-key", "custom-header"}},
       {{{"custom-key", "custom-header"}}, 55}},
      {"040c2f73616d706c652f70617468", {{":path", "/sample/path"}}, {{}, 0}},
      {"100870617373776f726406736563726574", {{"password", "secret"}}, {{}, 0}},
      {"82", {{":method", "GET"}}, {{}, 0}},
  };
  for (const auto& c : cases) {
    HPACKDecoder decoder;
    runSequence(decoder, {c});
  }
}

TEST(Hpack, RequestSequences) {
  HPACKDecoder plain;
  runSequence(plain, {
                         {"828684410f7777772e6578616d706c652e636f6d", kRequest1, kRequestTable1},
                         {"828684be58086e6f2d6361636865", kRequest2, kRequestTable2},
                         {"828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565", kRequest3, kRequestTable3},
                     });
  HPACKDecoder huffman;
  runSequence(huffman, {
                           {"828684418cf1e3c2e5f23a6ba0ab90f4ff", kRequest1, kRequestTable1},
                           {"828684be5886a8eb10649cbf", kRequest2, kRequestTable2},
                           {"828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf", kRequest3, kRequestTable3},
                       });
}

TEST(Hpack, ResponseSequencesWithSmallTable) {
  HPACKDecoder plain;
  plain.table().setMaxSize(256);
  runSequence(plain, {
                         {"4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120474d54"
                          "6e1768747470733a2f2f7777772e6578616d706c652e636f6d",
                          kResponse1, kResponseTable1},
                         {"4803333037c1c0bf", kResponse2, kResponseTable2},
                         {"88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738666f6f3d"
                          "4153444a4b48514b425a584f5157454f50495541585157454f49553b206d61782d6167653d333630303b207665"
                          "7273696f6e3d31",
                          kResponse3, kResponseTable3},
                     });
  HPACKDecoder huffman;
  huffman.table().setMaxSize(256);
  runSequence(huffman,
              {
                  {"488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b"
                   "97c8e9ae82ae43d3",
                   kResponse1, kResponseTable1},
                  {"4883640effc1c0bf", kResponse2, kResponseTable2},
                  {"88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335df"
                   "dfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
                   kResponse3, kResponseTable3},
              });
}

TEST(Hpack, DecodesTableUpkeep) {
  HPACKDecoder decoder;
  // A literal with incremental indexing, then its index.
  EXPECT_EQ(pairs(decoder.decode(concat({hex("4007"), toBytes("x-trace"), hex("03"), toBytes("abc"), hex("be")}))),
            (Fields{{"x-trace", "abc"}, {"x-trace", "abc"}}));
  expectTable(decoder.table(), {{{"x-trace", "abc"}}, 42});
  // The newer of two entries is 62; a literal name is lower-cased.
  decoder.decode(concat({hex("400c"), toBytes("Content-Type"), hex("01"), toBytes("a")}));
  EXPECT_EQ(decoder.table()[62], Header("content-type", "a"));
  EXPECT_EQ(decoder.table()[63], Header("x-trace", "abc"));
  // A size update to 0 empties the table; a later indexed literal is decoded but not kept.
  EXPECT_EQ(pairs(decoder.decode(concat({hex("2040"), hex("01"), toBytes("n"), hex("01"), toBytes("v")}))),
            (Fields{{"n", "v"}}));
  EXPECT_EQ(decoder.table().dynamicLength(), 0u);
  // Back up to the limit the receiving side advertised, but not beyond it.
  decoder.decode(hex("3fe11f"));  // 4096
  EXPECT_EQ(decoder.table().maxSize(), 4096u);
  EXPECT_THROW(decoder.decode(hex("3fe21f")), ParseException);  // 4097
  decoder.setSizeLimit(65536);
  decoder.decode(hex("3fe1ff03"));  // 65536
  EXPECT_EQ(decoder.table().maxSize(), 65536u);
}

TEST(Hpack, DecodingErrors) {
  struct Case {
    std::string block;
    std::string error;
  };
  const Case cases[] = {
      {"80", "Invalid index: 0"},
      {"be", "Invalid index: 62"},
      {"7f0200", "Invalid index: 65"},
      {"0003616263", ""},  // value missing
      {"0085", ""},        // Huffman name cut short
      {"008118", "Incomplete encoding of a byte."},
  };
  for (const auto& c : cases) {
    HPACKDecoder decoder;
    try {
      decoder.decode(hex(c.block));
      ADD_FAILURE() << c.block << " decoded";
    } catch (const ParseException& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.block;
      }
    }
  }
}

TEST(Hpack, EncoderChoices) {
  struct Case {
    std::string name;
    std::string value;
    std::string bytes;
  };
  const Case cases[] = {
      {":method", "GET", "82"},
      {":path", "/", "84"},
      {":status", "200", "88"},
      {"accept-encoding", "gzip, deflate", "90"},
      {"accept-encoding", "br", "0f01026272"},
      {"cache-control", "no-cache", "0f0986a8eb10649cbf"},
      {"custom-key", "custom-value", "008825a849e95ba97d7f8925a849e95bb8e8b4bf"},
      {"custom-key", "", "008825a849e95ba97d7f00"},
      {"Content-Type", "a",
       "0f1001"
       "61"},
  };
  HPACKEncoder encoder;
  for (const auto& c : cases) {
    Bytes out;
    encoder.encodeHeader(out, Header(c.name, c.value));
    EXPECT_EQ(toHex(out), c.bytes) << c.name << ": " << c.value;
  }
}

TEST(Hpack, OctetsAboveAsciiRoundTrip) {
  std::string value;
  for (int i = 0; i < 256; ++i) value.push_back(static_cast<char>(i));
  const std::vector<Header> fields = {{"x-bin", value}, {"x-latin", "caf\xe9"}, {"x-empty", ""}};
  HPACKEncoder encoder;
  HPACKDecoder decoder;
  EXPECT_EQ(decoder.decode(encoder.encode(fields)), fields);
}

TEST(Hpack, CrossCheckedWithIndependentImplementation) {
  if (!h2test::HpackPeer::available()) GTEST_SKIP() << "python3-hpack is not installed";
  std::string binary = "caf\xe9 \x01\x7f\xff";
  const std::vector<Fields> blocks = {
      {{":method", "GET"},
       {":scheme", "https"},
       {":path", "/video/seg-1.ts?x=1"},
       {":authority", "media.test:8443"},
       {"user-agent", "lumiqo-test/1.0"},
       {"cookie", "a=1"},
       {"cookie", "b=2"},
       {"x-bin", binary}},
      {{":method", "GET"},
       {":scheme", "https"},
       {":path", "/video/seg-2.ts?x=1"},
       {":authority", "media.test:8443"},
       {"user-agent", "lumiqo-test/1.0"},
       {"accept-encoding", "gzip, deflate"},
       {"x-bin", binary}},
      {{":status", "206"}, {"content-range", "bytes 0-99/1000"}, {"x-long", std::string(300, 'v')}},
  };

  // Ours -> theirs: every block of our encoder decodes to the same fields.
  HPACKEncoder encoder;
  std::vector<Bytes> ours;
  for (const auto& b : blocks) ours.push_back(encoder.encode(headers(b)));
  EXPECT_EQ(h2test::HpackPeer::decode(ours), blocks);

  // Theirs -> ours: indexed fields and incremental indexing, one table across the blocks.
  std::vector<Bytes> theirs = h2test::HpackPeer::encode(blocks);
  ASSERT_EQ(theirs.size(), blocks.size());
  EXPECT_LT(theirs[1].size(), theirs[0].size());  // the second block leans on the table
  HPACKDecoder decoder;
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(pairs(decoder.decode(theirs[i])), blocks[i]) << i;
  EXPECT_GT(decoder.table().dynamicLength(), 0u);
}
