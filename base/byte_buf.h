// The receive buffer of a channel: a growable byte array with a read and a write index.
// Decoders read views of it; the bytes of a message under way stay in it until the message is
// complete, so a connection can still be switched to a raw relay from the message's first byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace lumiqo {

class ByteBuf {
 public:
  ByteBuf() = default;
  explicit ByteBuf(ByteView bytes);

  void add(ByteView bytes);
  std::uint8_t get(std::size_t index) const { return buffer_[index]; }
  std::uint8_t read() { return buffer_[readerIndex_++]; }
  std::uint32_t readInt();
  ByteView readBytes(std::size_t count);
  ByteView readAvailableBytes() { return readBytes(readableBytes()); }
  void skipBytes(std::size_t count) { readerIndex_ += count; }
  // Every byte up to writerIndex, read ones included.
  ByteView bytes() const { return ByteView(buffer_.data(), writerIndex_); }
  // The readable bytes, from readerIndex to writerIndex.
  ByteView readable() const { return ByteView(buffer_.data() + readerIndex_, writerIndex_ - readerIndex_); }
  // Drops every byte and gives the storage back.
  void clear();
  // Drops the bytes before readerIndex, keeping the unread ones at the start. An emptied buffer
  // gives its storage back, so a connection between messages holds none.
  void clearRead();

  std::size_t readerIndex() const { return readerIndex_; }
  std::size_t writerIndex() const { return writerIndex_; }
  void setReaderIndex(std::size_t index) { readerIndex_ = index; }
  std::size_t readableBytes() const { return writerIndex_ - readerIndex_; }
  bool isReadable() const { return writerIndex_ > readerIndex_; }
  std::size_t capacity() const { return buffer_.size(); }

 private:
  void ensureCapacity(std::size_t needed);

  std::vector<std::uint8_t> buffer_;
  std::size_t readerIndex_ = 0;
  std::size_t writerIndex_ = 0;
};

}  // namespace lumiqo
