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

// What a decoder made of data that may stop early (a stream cut short, the first part of a body)
// or decode to more than `cap`: the bytes decoded, at most `cap`; `complete` when the data held
// the whole compressed stream to its end and nothing after it; `capped` when decoding stopped at
// the cap. Fails with CompressError only where the data is not of the format.
struct Partial {
  Bytes out;
  bool complete = false;
  bool capped = false;
};
Partial gzipDecodePrefix(ByteView data, std::size_t cap);
// zlib-wrapped deflate, else raw deflate (as deflateDecode).
Partial deflateDecodePrefix(ByteView data, std::size_t cap);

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
