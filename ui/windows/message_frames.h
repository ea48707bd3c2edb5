// The frames of the window messages between processes: a 4-byte big-endian length, then that many
// bytes of compact UTF-8 JSON (an object, keys in the order written).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace lumiqo::ui::windows::frames {

using Json = nlohmann::ordered_json;

// The longest frame body either side sends or takes.
inline constexpr std::size_t kMaxFrame = 64u * 1024u * 1024u;

class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The frame of one message; FrameError when its text is longer than kMaxFrame.
QByteArray encode(const Json& message);

// Splits received bytes into messages.
class Reader {
 public:
  explicit Reader(std::size_t limit = kMaxFrame) : limit_(limit) {}
  void setLimit(std::size_t limit) { limit_ = limit; }
  void append(const QByteArray& bytes);
  // The next whole message, or nothing until more bytes came. FrameError for a length above the
  // limit, a body that is not JSON, or JSON that is not an object; the reader is unusable then.
  std::optional<Json> next();
  std::size_t buffered() const { return static_cast<std::size_t>(buffer_.size()) - offset_; }

 private:
  std::size_t limit_;
  QByteArray buffer_;
  std::size_t offset_ = 0;
};

}  // namespace lumiqo::ui::windows::frames
