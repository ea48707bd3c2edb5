#include "network/http/h2/frame.h"

#include <array>

#include "base/errors.h"

namespace lumiqo {

namespace {
constexpr std::array<std::string_view, 10> kTypeNames = {"data",         "headers",     "priority", "rstStream",
                                                         "settings",     "pushPromise", "ping",     "goaway",
                                                         "windowUpdate", "continuation"};
}  // namespace

std::string_view frameTypeName(FrameType type) {
  auto code = static_cast<std::size_t>(type);
  return code < kTypeNames.size() ? kTypeNames[code] : std::string_view("unknown");
}

std::string frameTypeToString(FrameType type) { return "FrameType." + std::string(frameTypeName(type)); }

bool isKnownFrameType(FrameType type) { return static_cast<std::size_t>(type) < kTypeNames.size(); }

std::string_view connectionPreface() {
  static constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  return kPreface;
}

Bytes FrameHeader::intToBytes(std::uint64_t value, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[count - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

void FrameHeader::encodeTo(Bytes& out) const {
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(flags);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(streamIdentifier >> shift));
}

Bytes FrameHeader::encode() const {
  Bytes out;
  out.reserve(kFrameHeaderSize);
  encodeTo(out);
  return out;
}

Json Frame::toJson() const {
  return Json{{"length", header.length},
              {"type", std::string(frameTypeName(header.type))},
              {"flags", header.flags},
              {"streamIdentifier", header.streamIdentifier}};
}

std::optional<FrameHeader> readFrameHeader(ByteBuf& buffer) {
  if (buffer.readableBytes() < kFrameHeaderSize) return std::nullopt;
  FrameHeader h;
  h.length = static_cast<std::uint32_t>(buffer.read()) << 16;
  h.length |= static_cast<std::uint32_t>(buffer.read()) << 8;
  h.length |= buffer.read();
  h.type = static_cast<FrameType>(buffer.read());
  h.flags = buffer.read();
  h.streamIdentifier = buffer.readInt();
  return h;
}

std::optional<ByteView> readFramePayload(ByteBuf& buffer, std::size_t length) {
  if (buffer.readableBytes() < length) return std::nullopt;
  return buffer.readBytes(length);
}

void writeFrame(Bytes& out, FrameType type, std::uint8_t flags, std::uint32_t streamIdentifier, ByteView payload) {
  FrameHeader h{static_cast<std::uint32_t>(payload.size()), type, flags, streamIdentifier};
  h.encodeTo(out);
  out.insert(out.end(), payload.begin(), payload.end());
}

PrefaceState checkConnectionPreface(const ByteBuf& buffer) {
  ByteView readable = buffer.readable();
  std::string_view preface = connectionPreface();
  std::size_t n = std::min(readable.size(), preface.size());
  if (asChars(readable.first(n)) != preface.substr(0, n)) return PrefaceState::absent;
  return n == preface.size() ? PrefaceState::present : PrefaceState::incomplete;
}

namespace SettingHandler {

std::vector<SettingEntry> readSettingsFrame(const FrameHeader& header, ByteView payload) {
  if (header.length % 6 != 0 || payload.size() != header.length) {
    throw ParseException("Invalid SETTINGS frame length");
  }
  std::vector<SettingEntry> entries;
  if (header.hasFlag(FrameFlag::ack)) return entries;
  for (std::size_t i = 0; i < payload.size(); i += 6) {
    SettingEntry e;
    e.identifier = static_cast<std::uint16_t>((payload[i] << 8) | payload[i + 1]);
    e.value = (static_cast<std::uint32_t>(payload[i + 2]) << 24) | (static_cast<std::uint32_t>(payload[i + 3]) << 16) |
              (static_cast<std::uint32_t>(payload[i + 4]) << 8) | payload[i + 5];
    entries.push_back(e);
  }
  return entries;
}

std::int64_t apply(StreamSetting& setting, const std::vector<SettingEntry>& entries) {
  std::int64_t before = setting.initialWindowSize;
  for (const auto& e : entries) {
    switch (e.identifier) {
      case StreamSetting::headerTableSizeId: setting.headerTableSize = e.value; break;
      case StreamSetting::initialWindowSizeId:
        if (e.value <= 0x7fffffffu) setting.initialWindowSize = e.value;
        break;
      case StreamSetting::maxFrameSizeId:
        if (e.value >= 16384 && e.value <= 0xffffff) setting.maxFrameSize = e.value;
        break;
      default: break;
    }
  }
  setting.received = true;
  return static_cast<std::int64_t>(setting.initialWindowSize) - before;
}

}  // namespace SettingHandler

}  // namespace lumiqo
