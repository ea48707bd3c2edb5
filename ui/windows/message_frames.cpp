#include "ui/windows/message_frames.h"

#include <cstdint>
#include <string>

namespace lumiqo::ui::windows::frames {

QByteArray encode(const Json& message) {
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMaxFrame)
    throw FrameError("a window message of " + std::to_string(text.size()) + " bytes is too long");
  const auto length = static_cast<std::uint32_t>(text.size());
  QByteArray frame;
  frame.reserve(static_cast<qsizetype>(text.size() + 4));
  frame.append(static_cast<char>((length >> 24) & 0xFF));
  frame.append(static_cast<char>((length >> 16) & 0xFF));
  frame.append(static_cast<char>((length >> 8) & 0xFF));
  frame.append(static_cast<char>(length & 0xFF));
  frame.append(text.data(), static_cast<qsizetype>(text.size()));
  return frame;
}

void Reader::append(const QByteArray& bytes) {
  // Consumed bytes are dropped before the buffer grows much.
  if (offset_ > 0 && offset_ * 2 > static_cast<std::size_t>(buffer_.size())) {
    buffer_.remove(0, static_cast<qsizetype>(offset_));
    offset_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Json> Reader::next() {
  if (buffered() < 4) return std::nullopt;
  const auto* head = reinterpret_cast<const unsigned char*>(buffer_.constData() + offset_);
  const std::size_t length =
      (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) | (std::size_t(head[2]) << 8) | std::size_t(head[3]);
  if (length > limit_) throw FrameError("a window message of " + std::to_string(length) + " bytes is too long");
  if (buffered() < 4 + length) return std::nullopt;
  const char* body = buffer_.constData() + offset_ + 4;
  offset_ += 4 + length;
  Json message = Json::parse(body, body + length, nullptr, false);
  if (message.is_discarded()) throw FrameError("a window message is not JSON");
  if (!message.is_object()) throw FrameError("a window message is not a JSON object");
  if (offset_ == static_cast<std::size_t>(buffer_.size())) {
    buffer_.clear();
    offset_ = 0;
  }
  return message;
}

}  // namespace lumiqo::ui::windows::frames
