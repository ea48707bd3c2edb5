#include "network/util/tls.h"

namespace lumiqo {

namespace {

constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kMaxRecordLength = 16384 + 2048;
// A ClientHello larger than this is not waited for.
constexpr std::size_t kMaxClientHello = 65536;

// Bounds-checked reads over the body of a ClientHello.
class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  bool skip(std::size_t n) {
    if (data_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  bool u8(std::size_t& out) {
    if (data_.size() - pos_ < 1) return false;
    out = data_[pos_++];
    return true;
  }
  bool u16(std::size_t& out) {
    if (data_.size() - pos_ < 2) return false;
    out = (static_cast<std::size_t>(data_[pos_]) << 8) | data_[pos_ + 1];
    pos_ += 2;
    return true;
  }
  // A sub-reader over the next n bytes.
  bool take(std::size_t n, Reader& out) {
    if (data_.size() - pos_ < n) return false;
    out = Reader(data_.subspan(pos_, n));
    pos_ += n;
    return true;
  }
  std::size_t remaining() const { return data_.size() - pos_; }
  ByteView rest() const { return data_.subspan(pos_); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

bool versionByteOk(std::uint8_t minor) { return minor <= 3; }

// The body of the first extension of `type` in a ClientHello body, or nothing.
std::optional<Reader> findExtension(ByteView hello, std::size_t wanted) {
  Reader r(hello);
  std::size_t n = 0;
  if (!r.skip(2 + 32)) return std::nullopt;          // client version, random
  if (!r.u8(n) || !r.skip(n)) return std::nullopt;   // session id
  if (!r.u16(n) || !r.skip(n)) return std::nullopt;  // cipher suites
  if (!r.u8(n) || !r.skip(n)) return std::nullopt;   // compression methods
  Reader extensions(ByteView{});
  if (!r.u16(n) || !r.take(n, extensions)) return std::nullopt;
  while (extensions.remaining() >= 4) {
    std::size_t type = 0;
    std::size_t length = 0;
    Reader ext(ByteView{});
    if (!extensions.u16(type) || !extensions.u16(length) || !extensions.take(length, ext)) return std::nullopt;
    if (type == wanted) return ext;
  }
  return std::nullopt;
}

std::optional<std::string> serverName(ByteView hello) {
  auto ext = findExtension(hello, 0);
  if (!ext) return std::nullopt;
  // server_name: a list whose first entry must be a host name.
  std::size_t n = 0;
  Reader list(ByteView{});
  std::size_t entryType = 0;
  Reader name(ByteView{});
  if (!ext->u16(n) || !ext->take(n, list)) return std::nullopt;
  if (!list.u8(entryType) || entryType != 0) return std::nullopt;
  if (!list.u16(n) || !list.take(n, name) || n == 0) return std::nullopt;
  return latin1ToUtf8(name.rest());
}

std::vector<std::string> applicationProtocols(ByteView hello) {
  std::vector<std::string> out;
  auto ext = findExtension(hello, 16);  // application_layer_protocol_negotiation
  if (!ext) return out;
  std::size_t n = 0;
  Reader list(ByteView{});
  if (!ext->u16(n) || !ext->take(n, list)) return out;
  while (list.remaining() > 0) {
    std::size_t length = 0;
    Reader name(ByteView{});
    if (!list.u8(length) || !list.take(length, name)) break;
    out.push_back(toString(name.rest()));
  }
  return out;
}

// The ClientHello handshake message of the first records (it may span several), without its
// 4-byte header; needMore while it is incomplete.
TlsAnswer clientHelloBody(ByteView bytes, Bytes& handshake, std::size_t& bodyLength) {
  TlsAnswer hello = TLS::isTLSClientHello(bytes);
  if (hello != TlsAnswer::yes) return hello;
  std::size_t needed = 0;  // the whole handshake message, header included, once known
  std::size_t offset = 0;
  while (true) {
    if (bytes.size() - offset < kRecordHeader) return TlsAnswer::needMore;
    if (bytes[offset] != 22 || bytes[offset + 1] != 3) return TlsAnswer::no;
    std::size_t recordLength = (static_cast<std::size_t>(bytes[offset + 3]) << 8) | bytes[offset + 4];
    if (recordLength == 0 || recordLength > kMaxRecordLength) return TlsAnswer::no;
    std::size_t available = std::min(recordLength, bytes.size() - offset - kRecordHeader);
    auto fragment = bytes.subspan(offset + kRecordHeader, available);
    handshake.insert(handshake.end(), fragment.begin(), fragment.end());
    if (needed == 0 && handshake.size() >= 4) {
      needed = 4 + ((static_cast<std::size_t>(handshake[1]) << 16) | (static_cast<std::size_t>(handshake[2]) << 8) |
                    handshake[3]);
      if (needed > kMaxClientHello) return TlsAnswer::no;
    }
    if (needed != 0 && handshake.size() >= needed) break;
    if (available < recordLength) return TlsAnswer::needMore;
    offset += kRecordHeader + recordLength;
  }
  bodyLength = needed - 4;
  return TlsAnswer::yes;
}

}  // namespace

TlsAnswer TLS::isTLSClientHello(ByteView bytes) {
  struct Check {
    std::size_t index;
    bool (*ok)(std::uint8_t);
  };
  static constexpr Check kChecks[] = {
      {0, [](std::uint8_t b) { return b == 22; }}, {1, [](std::uint8_t b) { return b == 3; }}, {2, versionByteOk},
      {5, [](std::uint8_t b) { return b == 1; }},  {9, [](std::uint8_t b) { return b == 3; }}, {10, versionByteOk},
  };
  for (const Check& c : kChecks) {
    if (c.index < bytes.size() && !c.ok(bytes[c.index])) return TlsAnswer::no;
  }
  return bytes.size() >= 43 ? TlsAnswer::yes : TlsAnswer::needMore;
}

TLS::Domain TLS::getDomain(ByteView bytes) {
  Bytes handshake;
  std::size_t length = 0;
  TlsAnswer answer = clientHelloBody(bytes, handshake, length);
  if (answer != TlsAnswer::yes) return {answer, std::nullopt};
  auto name = serverName(ByteView(handshake).subspan(4, length));
  if (!name) return {};
  return {TlsAnswer::yes, std::move(name)};
}

std::vector<std::string> TLS::getApplicationProtocols(ByteView bytes) {
  Bytes handshake;
  std::size_t length = 0;
  if (clientHelloBody(bytes, handshake, length) != TlsAnswer::yes) return {};
  return applicationProtocols(ByteView(handshake).subspan(4, length));
}

}  // namespace lumiqo
