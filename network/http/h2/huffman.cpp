#include "network/http/h2/huffman.h"

#include <array>

#include "base/errors.h"

namespace lumiqo {

namespace {

// Code lengths in bits of the HPACK Huffman code, by symbol (256 is end-of-string). The code is
// canonical: codes of one length follow each other in symbol order, and each length starts
// where the shorter ones ended, shifted left. The codes are derived from these lengths below.
constexpr std::array<std::uint8_t, 257> kCodeLengths = {
    // 0-31: control characters
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 30, 28, 28, 28, 28, 28, 28,
    28, 28, 28,
    // 32-63: ' ' ! " # $ % & ' ( ) * + , - . / 0-9 : ; < = > ?
    6, 10, 10, 12, 13, 6, 8, 11, 10, 10, 8, 11, 8, 6, 6, 6, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 7, 8, 15, 6, 12, 10,
    // 64-95: @ A-Z [ \ ] ^ _
    13, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 7, 8, 13, 19, 13, 14, 6,
    // 96-127: ` a-z { | } ~ DEL
    15, 5, 6, 5, 6, 5, 6, 6, 6, 5, 7, 7, 6, 6, 6, 5, 6, 7, 6, 5, 5, 6, 7, 7, 7, 7, 7, 15, 11, 14, 13, 28,
    // 128-255
    20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23, 24, 24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22,
    23, 23, 24, 22, 21, 20, 22, 22, 23, 23, 21, 23, 22, 22, 24, 21, 22, 23, 23, 21, 21, 22, 21, 23, 22, 23, 23, 20, 22,
    22, 22, 23, 22, 22, 23, 26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26, 27, 27, 26, 24, 25, 19, 21, 26, 27, 27, 26, 27,
    24, 21, 21, 26, 26, 28, 27, 27, 27, 20, 24, 20, 21, 22, 21, 21, 23, 22, 22, 25, 25, 24, 24, 26, 23, 26, 27, 26, 26,
    27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26,
    // end of string
    30};

std::vector<EncodedHuffmanValue> buildCanonicalTable() {
  std::vector<EncodedHuffmanValue> table(kCodeLengths.size());
  std::uint32_t code = 0;
  for (std::uint8_t length = 1; length <= 30; ++length) {
    for (std::size_t symbol = 0; symbol < kCodeLengths.size(); ++symbol) {
      if (kCodeLengths[symbol] != length) continue;
      table[symbol] = {code++, length};
    }
    code <<= 1;
  }
  return table;
}

constexpr const char* kEosFound = "More than 7 bit padding is not allowed. Found entire EOS encoding";
constexpr const char* kTooMuchPadding = "Incomplete encoding of a byte or more than 7 bit padding.";
constexpr const char* kIncomplete = "Incomplete encoding of a byte.";

}  // namespace

const std::vector<EncodedHuffmanValue>& huffmanTable() {
  static const std::vector<EncodedHuffmanValue> table = buildCanonicalTable();
  return table;
}

std::vector<HuffmanTreeNode> generateHuffmanTree(const std::vector<EncodedHuffmanValue>& table) {
  std::vector<HuffmanTreeNode> tree(1);
  for (std::size_t symbol = 0; symbol < table.size(); ++symbol) {
    const auto& value = table[symbol];
    int node = 0;
    for (int bit = value.length - 1; bit >= 0; --bit) {
      int b = (value.code >> bit) & 1;
      if (tree[node].child[b] < 0) {
        tree[node].child[b] = static_cast<int>(tree.size());
        tree.emplace_back();
      }
      node = tree[node].child[b];
    }
    tree[node].symbol = static_cast<int>(symbol);
  }
  return tree;
}

HuffmanDecoder::HuffmanDecoder(const std::vector<EncodedHuffmanValue>& table) : tree_(generateHuffmanTree(table)) {}

const HuffmanDecoder& HuffmanDecoder::shared() {
  static const HuffmanDecoder decoder;
  return decoder;
}

Bytes HuffmanDecoder::decode(ByteView bytes) const {
  Bytes out;
  out.reserve(bytes.size() * 8 / 5);
  int node = 0;
  int bitsSinceSymbol = 0;
  for (std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      node = tree_[node].child[(byte >> bit) & 1];
      if (node < 0) throw ParseException(kIncomplete);  // only with a table that is not complete
      int symbol = tree_[node].symbol;
      if (symbol < 0) {
        ++bitsSinceSymbol;
        continue;
      }
      if (symbol == kHuffmanEos) throw ParseException(kEosFound);
      out.push_back(static_cast<std::uint8_t>(symbol));
      node = 0;
      bitsSinceSymbol = 0;
    }
  }
  if (node != 0) {
    if (bitsSinceSymbol > 7) throw ParseException(kTooMuchPadding);
    // The padding must be the first bits of EOS, which is all ones.
    while (tree_[node].symbol < 0) {
      node = tree_[node].child[1];
      if (node < 0) throw ParseException(kIncomplete);
    }
    if (tree_[node].symbol != kHuffmanEos) throw ParseException(kIncomplete);
  }
  return out;
}

const HuffmanEncoder& HuffmanEncoder::shared() {
  static const HuffmanEncoder encoder;
  return encoder;
}

std::size_t HuffmanEncoder::encodedLength(ByteView bytes) const {
  std::uint64_t bits = 0;
  for (std::uint8_t b : bytes) bits += table_[b].length;
  return static_cast<std::size_t>((bits + 7) / 8);
}

void HuffmanEncoder::encodeTo(Bytes& out, ByteView bytes) const {
  // Bits collect in a 64-bit accumulator and leave it a byte at a time.
  std::uint64_t acc = 0;
  int pending = 0;
  for (std::uint8_t b : bytes) {
    const auto& value = table_[b];
    acc = (acc << value.length) | value.code;
    pending += value.length;
    while (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> pending));
    }
  }
  if (pending > 0) {
    // Pad with the leading one bits of EOS.
    out.push_back(static_cast<std::uint8_t>((acc << (8 - pending)) | (0xffu >> pending)));
  }
}

Bytes HuffmanEncoder::encode(ByteView bytes) const {
  Bytes out;
  out.reserve(encodedLength(bytes));
  encodeTo(out, bytes);
  return out;
}

}  // namespace lumiqo
