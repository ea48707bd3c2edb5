#include "base/compress.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <string>
#include <utility>

namespace lumiqo::compress {

namespace {

constexpr std::size_t kStep = 64 * 1024;

// What one inflation made of its input: the output (at most `cap` bytes), whether it stopped at
// the cap, whether the stream ended, and whether input was left after its end.
struct Inflated {
  Partial partial;
  bool ended = false;
  bool trailing = false;
};

// Inflates with the given window bits until the stream ends, the input is used up or the output
// reaches `cap`. With `allMembers`, gzip members are decoded one after the other until the input
// is used up. Data zlib cannot read fails.
Inflated inflateUpTo(ByteView data, int windowBits, std::size_t cap, bool allMembers) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) throw CompressError("inflateInit failed");
  struct Guard {
    z_stream* z;
    ~Guard() { inflateEnd(z); }
  } guard{&zs};

  Inflated result;
  Bytes& out = result.partial.out;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  while (true) {
    if (out.size() >= cap) {
      result.partial.capped = true;
      break;
    }
    std::size_t room = std::min(kStep, cap - out.size());
    std::size_t before = out.size();
    out.resize(before + room);
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(before + (room - zs.avail_out));
    if (rc == Z_STREAM_END) {
      if (allMembers && zs.avail_in > 0) {
        if (inflateReset(&zs) != Z_OK) throw CompressError("inflateReset failed");
        continue;
      }
      result.ended = true;
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended before the stream did
    if (rc != Z_OK) throw CompressError(zs.msg ? zs.msg : "invalid compressed data");
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  result.trailing = zs.avail_in != 0;
  result.partial.complete = result.ended && !result.trailing;
  return result;
}

// Fails unless the stream ends cleanly at the end of the input and within the cap.
Bytes inflateWith(ByteView data, int windowBits, std::size_t cap, bool allMembers) {
  Inflated result = inflateUpTo(data, windowBits, cap, allMembers);
  if (result.partial.capped) throw CompressError("decoded size exceeds limit");
  if (!result.ended) throw CompressError("unexpected end of compressed data");
  if (result.trailing) throw CompressError("trailing bytes after compressed data");
  return std::move(result.partial.out);
}

// As inflateWith, but what the data and the cap allow is a result, not a failure.
Partial inflatePrefix(ByteView data, int windowBits, std::size_t cap, bool allMembers) {
  return inflateUpTo(data, windowBits, cap, allMembers).partial;
}

Bytes deflateWith(ByteView data, int windowBits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw CompressError("deflateInit failed");
  }
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw CompressError("deflate failed");
  return out;
}

}  // namespace

Bytes gzipDecode(ByteView data, std::size_t cap) { return inflateWith(data, 16 + MAX_WBITS, cap, true); }
Bytes gzipEncode(ByteView data) { return deflateWith(data, 16 + MAX_WBITS); }

Bytes deflateDecode(ByteView data, std::size_t cap) {
  try {
    return inflateWith(data, MAX_WBITS, cap, false);
  } catch (const CompressError&) {
    return inflateWith(data, -MAX_WBITS, cap, false);
  }
}

Partial gzipDecodePrefix(ByteView data, std::size_t cap) { return inflatePrefix(data, 16 + MAX_WBITS, cap, true); }

Partial deflateDecodePrefix(ByteView data, std::size_t cap) {
  try {
    return inflatePrefix(data, MAX_WBITS, cap, false);
  } catch (const CompressError&) {
    return inflatePrefix(data, -MAX_WBITS, cap, false);
  }
}

Bytes deflateRawDecode(ByteView data, std::size_t cap) { return inflateWith(data, -MAX_WBITS, cap, false); }
Bytes deflateRawEncode(ByteView data) { return deflateWith(data, -MAX_WBITS); }

Bytes brotliDecode(ByteView data, std::size_t cap) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) throw CompressError("brotli decoder unavailable");
  struct Guard {
    BrotliDecoderState* s;
    ~Guard() { BrotliDecoderDestroyInstance(s); }
  } guard{st};
  Bytes out;
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  while (true) {
    if (out.size() >= cap) throw CompressError("decoded size exceeds limit");
    std::size_t room = std::min(kStep, cap - out.size());
    std::size_t before = out.size();
    out.resize(before + room);
    std::uint8_t* next_out = out.data() + before;
    std::size_t avail_out = room;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(before + (room - avail_out));
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) throw CompressError("trailing bytes after brotli data");
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) {
      throw CompressError(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st)));
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) throw CompressError("unexpected end of brotli data");
    // NEEDS_MORE_OUTPUT: loop
  }
}

struct RawInflater::State {
  z_stream zs{};
  bool ready = false;
};

RawInflater::RawInflater() : state_(std::make_unique<State>()) {
  if (inflateInit2(&state_->zs, -MAX_WBITS) != Z_OK) throw CompressError("inflateInit failed");
  state_->ready = true;
}

RawInflater::~RawInflater() {
  if (state_ && state_->ready) inflateEnd(&state_->zs);
}

void RawInflater::reset() { inflateReset(&state_->zs); }

Bytes RawInflater::inflate(ByteView data, std::size_t cap) {
  z_stream& zs = state_->zs;
  Bytes out;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  while (zs.avail_in > 0) {
    if (out.size() >= cap) throw CompressError("decoded size exceeds limit");
    std::size_t room = std::min(kStep, cap - out.size());
    std::size_t before = out.size();
    out.resize(before + room);
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(room);
    int rc = ::inflate(&zs, Z_SYNC_FLUSH);
    out.resize(before + (room - zs.avail_out));
    if (rc == Z_STREAM_END) {
      inflateReset(&zs);  // a final block ends the stream; the next message starts a new one
      continue;
    }
    if (rc == Z_BUF_ERROR) {
      if (zs.avail_out != 0) break;
      continue;
    }
    if (rc != Z_OK) throw CompressError(zs.msg ? zs.msg : "invalid deflate data");
  }
  // drain anything still buffered inside zlib
  while (true) {
    if (out.size() >= cap) throw CompressError("decoded size exceeds limit");
    std::size_t room = std::min(kStep, cap - out.size());
    std::size_t before = out.size();
    out.resize(before + room);
    zs.next_out = out.data() + before;
    zs.avail_out = static_cast<uInt>(room);
    int rc = ::inflate(&zs, Z_SYNC_FLUSH);
    out.resize(before + (room - zs.avail_out));
    if (rc == Z_BUF_ERROR || zs.avail_out != 0) break;
    if (rc != Z_OK && rc != Z_STREAM_END) throw CompressError(zs.msg ? zs.msg : "invalid deflate data");
  }
  return out;
}

}  // namespace lumiqo::compress
