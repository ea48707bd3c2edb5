#include "base/byte_buf.h"

#include <cstring>
#include <stdexcept>

namespace lumiqo {

ByteBuf::ByteBuf(ByteView bytes) : buffer_(bytes.begin(), bytes.end()), writerIndex_(bytes.size()) {}

void ByteBuf::ensureCapacity(std::size_t needed) {
  std::size_t cap = buffer_.size();
  if (cap >= needed) return;
  std::size_t next = cap > 1 ? cap * 2 : needed;
  while (next < needed) next *= 2;
  buffer_.resize(next);
}

void ByteBuf::add(ByteView bytes) {
  if (bytes.empty()) return;
  ensureCapacity(writerIndex_ + bytes.size());
  std::memcpy(buffer_.data() + writerIndex_, bytes.data(), bytes.size());
  writerIndex_ += bytes.size();
}

std::uint32_t ByteBuf::readInt() {
  if (readableBytes() < 4) throw std::out_of_range("ByteBuf::readInt past the written bytes");
  std::uint32_t v = (static_cast<std::uint32_t>(buffer_[readerIndex_]) << 24) |
                    (static_cast<std::uint32_t>(buffer_[readerIndex_ + 1]) << 16) |
                    (static_cast<std::uint32_t>(buffer_[readerIndex_ + 2]) << 8) |
                    static_cast<std::uint32_t>(buffer_[readerIndex_ + 3]);
  readerIndex_ += 4;
  return v;
}

ByteView ByteBuf::readBytes(std::size_t count) {
  if (count > readableBytes()) throw std::out_of_range("ByteBuf::readBytes past the written bytes");
  ByteView v(buffer_.data() + readerIndex_, count);
  readerIndex_ += count;
  return v;
}

void ByteBuf::clear() {
  std::vector<std::uint8_t>().swap(buffer_);
  readerIndex_ = writerIndex_ = 0;
}

void ByteBuf::clearRead() {
  if (readerIndex_ == writerIndex_) {
    clear();
    return;
  }
  if (readerIndex_ == 0) return;
  std::size_t remaining = writerIndex_ - readerIndex_;
  if (remaining > 0) std::memmove(buffer_.data(), buffer_.data() + readerIndex_, remaining);
  writerIndex_ = remaining;
  readerIndex_ = 0;
}

}  // namespace lumiqo
