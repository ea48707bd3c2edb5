// The Huffman code of HPACK string literals: the code table, the decoding tree, the encoder and
// the decoder with its checks of the padding at the end of a string.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace lumiqo {

struct EncodedHuffmanValue {
  std::uint32_t code = 0;   // right-aligned; the most significant of the `length` bits goes first
  std::uint8_t length = 0;  // bits
};

inline constexpr int kHuffmanEos = 256;

// 257 codes indexed by symbol: the byte values, then the end-of-string symbol.
const std::vector<EncodedHuffmanValue>& huffmanTable();

// A node of the decoding tree, kept in one array; children are indices into it, -1 when absent.
struct HuffmanTreeNode {
  int symbol = -1;  // leaves only
  int child[2] = {-1, -1};
};

// Builds the decoding tree for a code table; element 0 is the root.
std::vector<HuffmanTreeNode> generateHuffmanTree(const std::vector<EncodedHuffmanValue>& table);

class HuffmanDecoder {
 public:
  explicit HuffmanDecoder(const std::vector<EncodedHuffmanValue>& table = huffmanTable());
  // Fails with a ParseException carrying one of the three padding texts.
  Bytes decode(ByteView bytes) const;
  // The program's shared decoder.
  static const HuffmanDecoder& shared();

 private:
  std::vector<HuffmanTreeNode> tree_;
};

class HuffmanEncoder {
 public:
  explicit HuffmanEncoder(const std::vector<EncodedHuffmanValue>& table = huffmanTable()) : table_(table) {}
  Bytes encode(ByteView bytes) const;
  void encodeTo(Bytes& out, ByteView bytes) const;
  // The encoded size in bytes, without encoding.
  std::size_t encodedLength(ByteView bytes) const;
  static const HuffmanEncoder& shared();

 private:
  const std::vector<EncodedHuffmanValue>& table_;
};

}  // namespace lumiqo
