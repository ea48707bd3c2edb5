// gzip, zlib and raw deflate in both directions and Brotli decoding. Every decoder stops with an
// error once its output would pass a cap (64 MiB unless told otherwise), so a small compressed
// body cannot expand without bound.
#pragma once

#include <memory>
#include <stdexcept>

#include "base/bytes.h"

namespace lumiqo::compress {

inline constexpr std::size_t kDefaultOutputCap = 64u * 1024u * 1024u;

class CompressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes a whole gzip body: every member must be complete with a matching checksum and no
// bytes may follow the last member.
Bytes gzipDecode(ByteView data, std::size_t cap = kDefaultOutputCap);
Bytes gzipEncode(ByteView data);

// zlib-wrapped deflate ("deflate" content coding); raw deflate is accepted as well, since many
// servers send it under that name.
Bytes deflateDecode(ByteView data, std::size_t cap = kDefaultOutputCap);
Bytes deflateRawDecode(ByteView data, std::size_t cap = kDefaultOutputCap);
Bytes deflateRawEncode(ByteView data);

Bytes brotliDecode(ByteView data, std::size_t cap = kDefaultOutputCap);

// A raw-deflate inflater that keeps its window between calls (WebSocket permessage-deflate with
// context takeover). Each call inflates one message's bytes; the caller appends 00 00 FF FF.
class RawInflater {
 public:
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  Bytes inflate(ByteView data, std::size_t cap = kDefaultOutputCap);
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumiqo::compress
