#include "network/http/h2/huffman.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/network/http/h2/h2_test_util.h"

using namespace lumiqo;
using h2test::hex;
using h2test::toHex;

TEST(Huffman, CodeIsCompleteAndPrefixFree) {
  // Every inner node has both children and every leaf holds exactly one symbol: the lengths
  // describe a complete prefix code, so every bit pattern decodes or runs into padding.
  auto tree = generateHuffmanTree(huffmanTable());
  std::vector<int> seen(257, 0);
  for (const auto& node : tree) {
    if (node.symbol >= 0) {
      EXPECT_EQ(node.child[0], -1);
      ++seen[node.symbol];
    } else {
      EXPECT_GE(node.child[0], 0);
      EXPECT_GE(node.child[1], 0);
    }
  }
  for (int s = 0; s < 257; ++s) EXPECT_EQ(seen[s], 1) << s;
  EXPECT_EQ(huffmanTable()[kHuffmanEos].code, 0x3fffffffu);
  EXPECT_EQ(huffmanTable()[kHuffmanEos].length, 30);
  EXPECT_EQ(huffmanTable()['a'].code, 0x3u);
  EXPECT_EQ(huffmanTable()['a'].length, 5);
  EXPECT_EQ(huffmanTable()[0].code, 0x1ff8u);
}

TEST(Huffman, TableMatchesIndependentImplementation) {
  if (!h2test::HpackPeer::available()) GTEST_SKIP() << "python3-hpack is not installed";
  std::istringstream lines(h2test::HpackPeer::run("huffman"));
  int symbol;
  std::uint64_t code;
  int length;
  int count = 0;
  while (lines >> symbol >> code >> length) {
    ASSERT_LT(symbol, 257);
    EXPECT_EQ(huffmanTable()[symbol].code, code) << "symbol " << symbol;
    EXPECT_EQ(huffmanTable()[symbol].length, length) << "symbol " << symbol;
    ++count;
  }
  EXPECT_EQ(count, 257);
}

TEST(Huffman, EncodesAndDecodesKnownStrings) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"no-cache", "a8eb10649cbf"},
      {"a", "1f"},
      {"", ""},
      {"www.example.com", "f1e3c2e5f23a6ba0ab90f4ff"},
      {"custom-key", "25a849e95ba97d7f"},
      {"custom-value", "25a849e95bb8e8b4bf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(HuffmanEncoder::shared().encode(asBytes(c.text))), c.encoded) << c.text;
    EXPECT_EQ(toString(HuffmanDecoder::shared().decode(hex(c.encoded))), c.text) << c.encoded;
    EXPECT_EQ(HuffmanEncoder::shared().encodedLength(asBytes(c.text)), c.encoded.size() / 2);
  }
}

TEST(Huffman, EveryOctetRoundTrips) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (int i = 255; i >= 0; --i) all.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(HuffmanDecoder::shared().decode(HuffmanEncoder::shared().encode(all)), all);
}

TEST(Huffman, RejectsBadPadding) {
  struct Case {
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {"ffffffff", "More than 7 bit padding is not allowed. Found entire EOS encoding"},
      {"1fff", "Incomplete encoding of a byte or more than 7 bit padding."},
      {"fe", "Incomplete encoding of a byte or more than 7 bit padding."},
      {"18", "Incomplete encoding of a byte."},
  };
  for (const auto& c : cases) {
    try {
      HuffmanDecoder::shared().decode(hex(c.input));
      ADD_FAILURE() << c.input << " decoded";
    } catch (const ParseException& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.input;
    }
  }
}
