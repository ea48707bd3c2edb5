#include "network/http/websocket_decoder.h"

#include <algorithm>

#include "base/logger.h"
#include "base/strings.h"

namespace lumiqo {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    auto at = text.find(separator);
    out.push_back(trimView(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

constexpr int kContinuation = 0;
constexpr int kFirstControl = 8;

}  // namespace

PerMessageDeflate PerMessageDeflate::parse(std::string_view value) {
  PerMessageDeflate result;
  for (std::string_view extension : split(value, ',')) {
    auto params = split(extension, ';');
    if (toLowerAscii(params[0]) != "permessage-deflate") continue;
    // A 101 answer names the one accepted offer; only the first is read.
    result.enabled = true;
    for (std::size_t i = 1; i < params.size(); ++i) {
      std::string key = toLowerAscii(trimView(params[i].substr(0, params[i].find('='))));
      if (key == "client_no_context_takeover") result.clientNoContextTakeover = true;
      if (key == "server_no_context_takeover") result.serverNoContextTakeover = true;
    }
    break;
  }
  return result;
}

WebSocketDecoder::WebSocketDecoder(bool noContextTakeover, std::size_t maxPayload)
    : noContextTakeover_(noContextTakeover), maxPayload_(maxPayload) {}

WebSocketDecoder::~WebSocketDecoder() = default;

std::vector<WebSocketFrame> WebSocketDecoder::feed(ByteView chunk) {
  std::vector<WebSocketFrame> out;
  if (stopped_) return out;
  if (start_ == pending_.size() && skipRemaining_ > 0) {
    // Passing over an oversized payload: its bytes are never held.
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skipRemaining_, chunk.size()));
    skipRemaining_ -= n;
    chunk = chunk.subspan(n);
  }
  pending_.insert(pending_.end(), chunk.begin(), chunk.end());

  while (!stopped_) {
    const std::size_t available = pending_.size() - start_;
    if (skipRemaining_ > 0) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skipRemaining_, available));
      start_ += n;
      skipRemaining_ -= n;
      if (skipRemaining_ > 0) break;
      continue;
    }
    if (available == 0) break;
    std::size_t used = decodeFrame(ByteView(pending_.data() + start_, available), out);
    if (used == 0) break;
    start_ += used;
  }

  if (stopped_ || start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  } else if (start_ > 0 && start_ >= pending_.size() / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return out;
}

std::size_t WebSocketDecoder::decodeFrame(ByteView data, std::vector<WebSocketFrame>& out) {
  if (data.size() < 2) return 0;
  const bool fin = (data[0] & 0x80) != 0;
  const bool rsv1 = (data[0] & 0x40) != 0;
  const int opcode = data[0] & 0x0f;
  const bool masked = (data[1] & 0x80) != 0;
  const int code = data[1] & 0x7f;

  std::size_t header = 2;
  std::uint64_t length = static_cast<std::uint64_t>(code);
  if (code == 126) {
    if (data.size() < 4) return 0;
    length = (static_cast<std::uint64_t>(data[2]) << 8) | data[3];
    header = 4;
  } else if (code == 127) {
    if (data.size() < 10) return 0;
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | data[static_cast<std::size_t>(i)];
    header = 10;
    if ((length >> 63) != 0) {
      logError("WebSocket frame decode error: 64-bit payload length with the top bit set; recording stops");
      stopped_ = true;
      return 0;
    }
  }
  if (masked) header += 4;
  if (data.size() < header) return 0;

  if (length > maxPayload_) {
    logError("WebSocket frame decode error: payload of {} bytes exceeds the recording limit; not recorded", length);
    if (opcode < kFirstControl) {
      if (opcode != kContinuation) messageCompressed_ = rsv1;
      // Part of the message is missing: it cannot be inflated, and the stream's window is lost.
      messageFailed_ = true;
      if (messageCompressed_) resetInflater();
    }
    skipRemaining_ = length;
    return header;
  }
  if (data.size() - header < length) return 0;

  auto bytes = data.subspan(header, static_cast<std::size_t>(length));
  Bytes payload(bytes.begin(), bytes.end());
  if (masked) {
    const std::uint8_t* key = data.data() + header - 4;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= key[i % 4];
  }
  out.emplace_back(opcode, payloadOf(opcode, fin, rsv1, std::move(payload)));
  return header + static_cast<std::size_t>(length);
}

Bytes WebSocketDecoder::payloadOf(int opcode, bool fin, bool rsv1, Bytes payload) {
  if (opcode >= kFirstControl) return payload;  // control frames are never compressed
  if (opcode != kContinuation) {
    // A new message. One that left an earlier compressed message unfinished leaves the stream
    // in the middle of a block.
    if (inflaterDirty_) resetInflater();
    messageCompressed_ = rsv1;
    messageFailed_ = false;
    messageInflated_ = 0;
  }
  if (!messageCompressed_ || messageFailed_) return payload;

  Bytes result;
  try {
    if (!inflater_) inflater_ = std::make_unique<compress::RawInflater>();
    auto room = [&] {
      std::size_t used = messageInflated_ + result.size();
      if (used >= compress::kDefaultOutputCap) throw compress::CompressError("decoded size exceeds limit");
      return compress::kDefaultOutputCap - used;
    };
    result = inflater_->inflate(payload, room());
    inflaterDirty_ = true;
    if (fin) {
      // The sender removed this tail from every message (RFC 7692).
      static constexpr std::uint8_t kTail[4] = {0x00, 0x00, 0xff, 0xff};
      Bytes rest = inflater_->inflate(ByteView(kTail, 4), room());
      result.insert(result.end(), rest.begin(), rest.end());
      inflaterDirty_ = false;
      if (noContextTakeover_) resetInflater();
    }
    messageInflated_ += result.size();
    return result;
  } catch (const compress::CompressError& e) {
    logError("WebSocket frame decode error: inflate failed: {}", e.what());
    messageFailed_ = true;
    resetInflater();
    return payload;
  }
}

void WebSocketDecoder::resetInflater() {
  if (inflater_) inflater_->reset();
  inflaterDirty_ = false;
}

}  // namespace lumiqo
