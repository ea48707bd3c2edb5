#include "network/http/h2/hpack.h"

#include "base/errors.h"
#include "network/http/h2/huffman.h"
#include "base/strings.h"

namespace lumiqo {

Header::Header(std::string_view name_, std::string_view value_) : name(toLowerAscii(name_)), value(value_) {}

std::string Header::toString() const { return "{name: " + name + ", value: " + value + "}"; }

// ---- IndexTable ----

const std::vector<Header>& IndexTable::staticTable() {
  static const std::vector<Header> table = {
      {"", ""},
      {":authority", ""},
      {":method", "GET"},
      {":method", "POST"},
      {":path", "/"},
      {":path", "/index.html"},
      {":scheme", "http"},
      {":scheme", "https"},
      {":status", "200"},
      {":status", "204"},
      {":status", "206"},
      {":status", "304"},
      {":status", "400"},
      {":status", "404"},
      {":status", "500"},
      {"accept-charset", ""},
      {"accept-encoding", "gzip, deflate"},
      {"accept-language", ""},
      {"accept-ranges", ""},
      {"accept", ""},
      {"access-control-allow-origin", ""},
      {"age", ""},
      {"allow", ""},
      {"authorization", ""},
      {"cache-control", ""},
      {"content-disposition", ""},
      {"content-encoding", ""},
      {"content-language", ""},
      {"content-length", ""},
      {"content-location", ""},
      {"content-range", ""},
      {"content-type", ""},
      {"cookie", ""},
      {"date", ""},
      {"etag", ""},
      {"expect", ""},
      {"expires", ""},
      {"from", ""},
      {"host", ""},
      {"if-match", ""},
      {"if-modified-since", ""},
      {"if-none-match", ""},
      {"if-range", ""},
      {"if-unmodified-since", ""},
      {"last-modified", ""},
      {"link", ""},
      {"location", ""},
      {"max-forwards", ""},
      {"proxy-authenticate", ""},
      {"proxy-authorization", ""},
      {"range", ""},
      {"referer", ""},
      {"refresh", ""},
      {"retry-after", ""},
      {"server", ""},
      {"set-cookie", ""},
      {"strict-transport-security", ""},
      {"transfer-encoding", ""},
      {"user-agent", ""},
      {"vary", ""},
      {"via", ""},
      {"www-authenticate", ""},
  };
  return table;
}

const Header& IndexTable::operator[](std::uint64_t index) const {
  if (index >= 1 && index <= staticLength) return staticTable()[index];
  if (index > staticLength && index - staticLength <= dynamic_.size()) return dynamic_[index - staticLength - 1];
  throw ParseException("Invalid index: " + std::to_string(index));
}

void IndexTable::add(Header header) {
  size_ += header.size();
  dynamic_.push_front(std::move(header));
  evict();
}

void IndexTable::setMaxSize(std::size_t maxSize) {
  maxSize_ = maxSize;
  evict();
}

void IndexTable::evict() {
  while (size_ > maxSize_ && !dynamic_.empty()) {
    size_ -= dynamic_.back().size();
    dynamic_.pop_back();
  }
}

std::optional<std::size_t> IndexTable::getIndex(std::string_view name, std::optional<std::string_view> value) const {
  const auto& st = staticTable();
  for (std::size_t i = 1; i <= staticLength; ++i) {
    if (st[i].name == name && (!value || st[i].value == *value)) return i;
  }
  for (std::size_t i = 0; i < dynamic_.size(); ++i) {
    if (dynamic_[i].name == name && (!value || dynamic_[i].value == *value)) return staticLength + 1 + i;
  }
  return std::nullopt;
}

// ---- HPACKDecoder ----

namespace {
[[noreturn]] void truncated() { throw ParseException("Header block ends inside a representation"); }
}  // namespace

std::uint32_t HPACKDecoder::decodeInteger(ByteView block, std::size_t& pos, int prefixBits) {
  if (pos >= block.size()) truncated();
  const std::uint32_t mask = (1u << prefixBits) - 1;
  std::uint64_t value = block[pos++] & mask;
  if (value < mask) return static_cast<std::uint32_t>(value);
  for (int shift = 0;; shift += 7) {
    if (pos >= block.size()) truncated();
    std::uint8_t b = block[pos++];
    // Beyond 2^32-1 no legitimate size, index or length exists; the shift check stops a long
    // run of continuation bytes before the value could wrap.
    if (shift > 28) throw ParseException("HPACK integer exceeds 2^32-1");
    value += static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (value > 0xffffffffu) throw ParseException("HPACK integer exceeds 2^32-1");
    if ((b & 0x80) == 0) return static_cast<std::uint32_t>(value);
  }
}

std::string HPACKDecoder::decodeString(ByteView block, std::size_t& pos) {
  if (pos >= block.size()) truncated();
  bool huffman = (block[pos] & 0x80) != 0;
  std::uint32_t length = decodeInteger(block, pos, 7);
  if (length > block.size() - pos) truncated();
  ByteView raw = block.subspan(pos, length);
  pos += length;
  if (!huffman) return std::string(asChars(raw));
  Bytes decoded = HuffmanDecoder::shared().decode(raw);
  return std::string(asChars(decoded));
}

Header HPACKDecoder::readHeaderField(ByteView block, std::size_t& pos, std::uint32_t index) {
  std::string name = index == 0 ? decodeString(block, pos) : table_[index].name;
  std::string value = decodeString(block, pos);
  return Header(name, value);
}

std::optional<Header> HPACKDecoder::decodeHeader(ByteView block, std::size_t& pos) {
  std::uint8_t first = block[pos];
  if (first & 0x80) {
    std::uint32_t index = decodeInteger(block, pos, 7);
    return table_[index];
  }
  if ((first & 0xc0) == 0x40) {
    std::uint32_t index = decodeInteger(block, pos, 6);
    Header h = readHeaderField(block, pos, index);
    table_.add(h);
    return h;
  }
  if ((first & 0xe0) == 0x20) {
    std::uint32_t size = decodeInteger(block, pos, 5);
    if (size > sizeLimit_) {
      throw ParseException("HPACK table size update to " + std::to_string(size) + " exceeds the limit of " +
                           std::to_string(sizeLimit_));
    }
    table_.setMaxSize(size);
    return std::nullopt;
  }
  // Literal never indexed (0001xxxx) or without indexing (0000xxxx).
  std::uint32_t index = decodeInteger(block, pos, 4);
  return readHeaderField(block, pos, index);
}

std::vector<Header> HPACKDecoder::decode(ByteView block) {
  std::vector<Header> out;
  std::size_t pos = 0;
  while (pos < block.size()) {
    if (auto h = decodeHeader(block, pos)) out.push_back(std::move(*h));
  }
  return out;
}

// ---- HPACKEncoder ----

void HPACKEncoder::encodeInteger(Bytes& out, int prefixBits, std::uint8_t firstByteBits, std::uint64_t value) {
  const std::uint64_t mask = (1u << prefixBits) - 1;
  if (value < mask) {
    out.push_back(static_cast<std::uint8_t>(firstByteBits | value));
    return;
  }
  out.push_back(static_cast<std::uint8_t>(firstByteBits | mask));
  std::uint64_t v = value - mask;
  while (v > 127) {
    out.push_back(static_cast<std::uint8_t>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void HPACKEncoder::encodeString(Bytes& out, std::string_view text) {
  ByteView raw = asBytes(text);
  const HuffmanEncoder& huffman = HuffmanEncoder::shared();
  std::size_t huffmanLength = huffman.encodedLength(raw);
  if (huffmanLength < raw.size()) {
    encodeInteger(out, 7, 0x80, huffmanLength);
    huffman.encodeTo(out, raw);
  } else {
    encodeInteger(out, 7, 0x00, raw.size());
    out.insert(out.end(), raw.begin(), raw.end());
  }
}

void HPACKEncoder::encodeHeader(Bytes& out, const Header& header) const {
  if (auto index = table_.getIndex(header.name, header.value)) {
    encodeInteger(out, 7, 0x80, *index);
    return;
  }
  if (auto index = table_.getIndex(header.name)) {
    encodeInteger(out, 4, 0x00, *index);
  } else {
    out.push_back(0x00);
    encodeString(out, header.name);
  }
  encodeString(out, header.value);
}

Bytes HPACKEncoder::encode(const std::vector<Header>& headers) const {
  Bytes out;
  for (const auto& h : headers) encodeHeader(out, h);
  return out;
}

}  // namespace lumiqo
