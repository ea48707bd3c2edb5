// The HTTP/2 frame layer: the nine-byte frame header, the frame types and flags, reading frames
// out of a channel's receive buffer, writing them, the client connection preface and SETTINGS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/http/http_message.h"
#include "base/byte_buf.h"
#include "base/bytes.h"

namespace lumiqo {

// The position is the type code on the wire. Codes of 10 and above are frame types this engine
// does not know; they are carried in a FrameType value all the same and passed on unchanged.
enum class FrameType : std::uint8_t {
  data = 0,
  headers = 1,
  priority = 2,
  rstStream = 3,
  settings = 4,
  pushPromise = 5,
  ping = 6,
  goaway = 7,
  windowUpdate = 8,
  continuation = 9,
};

// "headers"; "unknown" for codes without a name.
std::string_view frameTypeName(FrameType type);
// "FrameType.headers".
std::string frameTypeToString(FrameType type);
bool isKnownFrameType(FrameType type);

namespace FrameFlag {
inline constexpr std::uint8_t endStream = 0x1;   // DATA, HEADERS
inline constexpr std::uint8_t ack = 0x1;         // SETTINGS, PING
inline constexpr std::uint8_t endHeaders = 0x4;  // HEADERS, PUSH_PROMISE, CONTINUATION
inline constexpr std::uint8_t padded = 0x8;      // DATA, HEADERS, PUSH_PROMISE
inline constexpr std::uint8_t priority = 0x20;   // HEADERS
}  // namespace FrameFlag

// Error codes of RST_STREAM and GOAWAY that the engine writes itself.
namespace Http2Error {
inline constexpr std::uint32_t refusedStream = 0x7;
}

inline constexpr std::size_t kFrameHeaderSize = 9;
inline constexpr std::size_t kConnectionPrefaceSize = 24;
// The 24 bytes every client connection begins with.
std::string_view connectionPreface();

struct FrameHeader {
  std::uint32_t length = 0;  // payload bytes, 24 bits
  FrameType type = FrameType::data;
  std::uint8_t flags = 0;
  std::uint32_t streamIdentifier = 0;  // the 32 bits as read: the reserved bit is kept

  bool hasFlag(std::uint8_t flag) const { return (flags & flag) != 0; }
  // The stream identifier without the reserved bit.
  std::uint32_t streamId() const { return streamIdentifier & 0x7fffffffu; }
  // The nine header bytes in wire order.
  Bytes encode() const;
  void encodeTo(Bytes& out) const;
  // `count` bytes of `value`, most significant first; higher bits are dropped.
  static Bytes intToBytes(std::uint64_t value, std::size_t count);
};

struct Frame {
  FrameHeader header;
  // {"length", "type" (the type's name), "flags", "streamIdentifier"}.
  Json toJson() const;
};
// The frames the codec turns into messages.
struct HeadersFrame : Frame {};
struct DataFrame : Frame {};

// Nothing, consuming nothing, while fewer than 9 bytes are readable; otherwise consumes 9 bytes.
std::optional<FrameHeader> readFrameHeader(ByteBuf& buffer);
// The next `length` bytes, or nothing (consuming nothing) while fewer are readable.
std::optional<ByteView> readFramePayload(ByteBuf& buffer, std::size_t length);
// Appends a frame whose length is the payload's size.
void writeFrame(Bytes& out, FrameType type, std::uint8_t flags, std::uint32_t streamIdentifier, ByteView payload);

enum class PrefaceState { absent, incomplete, present };
// Whether the readable bytes begin with the client connection preface; `incomplete` while what
// is readable is a proper prefix of it. Consumes nothing.
PrefaceState checkConnectionPreface(const ByteBuf& buffer);

// One endpoint's advertised settings, as far as the engine needs them to write to that endpoint
// and to check what is written to it.
struct StreamSetting {
  static constexpr std::uint16_t headerTableSizeId = 0x1;
  static constexpr std::uint16_t initialWindowSizeId = 0x4;
  static constexpr std::uint16_t maxFrameSizeId = 0x5;

  std::uint32_t headerTableSize = 4096;
  std::uint32_t initialWindowSize = 65535;
  std::uint32_t maxFrameSize = 16384;
  bool received = false;  // a SETTINGS frame without ACK has arrived
};

struct SettingEntry {
  std::uint16_t identifier = 0;
  std::uint32_t value = 0;
};

namespace SettingHandler {
// The entries of a SETTINGS frame; none for an acknowledgement. Fails with "Invalid SETTINGS
// frame length" when the length is not a multiple of 6 (also for an acknowledgement).
std::vector<SettingEntry> readSettingsFrame(const FrameHeader& header, ByteView payload);
// Applies the entries to a settings record; unknown identifiers and out-of-range values change
// nothing. Returns the change of the initial window size (new minus old).
std::int64_t apply(StreamSetting& setting, const std::vector<SettingEntry>& entries);
}  // namespace SettingHandler

}  // namespace lumiqo
