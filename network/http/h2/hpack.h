// HPACK header compression: header fields, the static and dynamic index table, the decoder that
// turns a header block into fields and the encoder that writes fields from the static table and
// literals. Names and values are octet strings (0-255), the way the header model carries bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace lumiqo {

struct Header {
  std::string name;  // always lower case
  std::string value;

  Header() = default;
  Header(std::string_view name, std::string_view value);
  std::string toString() const;  // "{name: n, value: v}"
  bool operator==(const Header&) const = default;
  // Table size of an entry: name and value lengths plus 32.
  std::size_t size() const { return name.size() + value.size() + 32; }
};

class IndexTable {
 public:
  static constexpr std::size_t staticLength = 61;

  // Position 0 is an empty entry, 1 to 61 the HPACK static table.
  static const std::vector<Header>& staticTable();

  explicit IndexTable(std::size_t maxSize = 4096) : maxSize_(maxSize) {}

  // The entry at an HPACK index (static 1-61, then dynamic, newest first). Fails with
  // "Invalid index: <index>" for 0 and any index beyond the dynamic entries.
  const Header& operator[](std::uint64_t index) const;
  // Enters a field as the newest dynamic entry and evicts the oldest until the size fits.
  void add(Header header);
  void setMaxSize(std::size_t maxSize);
  // The first index whose name (and value, when given) matches.
  std::optional<std::size_t> getIndex(std::string_view name,
                                      std::optional<std::string_view> value = std::nullopt) const;

  std::size_t maxSize() const { return maxSize_; }
  std::size_t size() const { return size_; }
  std::size_t dynamicLength() const { return dynamic_.size(); }

 private:
  void evict();

  std::deque<Header> dynamic_;
  std::size_t maxSize_;
  std::size_t size_ = 0;
};

class HPACKDecoder {
 public:
  // `sizeLimit`: the largest table size the encoding side may switch to (what the decoding side
  // advertised as its header table size).
  explicit HPACKDecoder(std::uint32_t sizeLimit = 4096) : table_(4096), sizeLimit_(sizeLimit) {}

  // The fields of one complete header block. A failure leaves the entries added before it.
  std::vector<Header> decode(ByteView block);

  void setSizeLimit(std::uint32_t limit) { sizeLimit_ = limit; }
  std::uint32_t sizeLimit() const { return sizeLimit_; }
  IndexTable& table() { return table_; }
  const IndexTable& table() const { return table_; }

  // Integer representation with an N-bit prefix starting at `pos`; values above 2^32-1 fail.
  static std::uint32_t decodeInteger(ByteView block, std::size_t& pos, int prefixBits);
  // String literal starting at `pos`, Huffman-decoded when its H bit is set.
  static std::string decodeString(ByteView block, std::size_t& pos);

 private:
  std::optional<Header> decodeHeader(ByteView block, std::size_t& pos);
  Header readHeaderField(ByteView block, std::size_t& pos, std::uint32_t index);

  IndexTable table_;
  std::uint32_t sizeLimit_;
};

// Writes indexed fields for exact static matches and literals without indexing otherwise; its
// dynamic table stays empty, so what it writes depends on nothing but the fields.
class HPACKEncoder {
 public:
  Bytes encode(const std::vector<Header>& headers) const;
  void encodeHeader(Bytes& out, const Header& header) const;
  static void encodeString(Bytes& out, std::string_view text);
  static void encodeInteger(Bytes& out, int prefixBits, std::uint8_t firstByteBits, std::uint64_t value);

 private:
  IndexTable table_;
};

}  // namespace lumiqo
