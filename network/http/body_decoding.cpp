#include "network/http/body_decoding.h"

#include <algorithm>

#include "base/compress.h"
#include "base/worker_pool.h"
#include "network/http/http_message.h"

namespace lumiqo {

std::size_t decodeCap(std::size_t wireSize) {
  return std::min(kMaxDecodedBody, std::max(kMinDecodedBody, wireSize * kDecodedPerWireByte));
}

DecodedBody decodeBody(ByteView wire, const std::vector<std::string>& transferCodings, bool gzipContent,
                       std::size_t cap, bool mayBeCut) {
  DecodedBody out;
  Bytes current(wire.begin(), wire.end());
  auto step = [&](const std::string& coding) {
    compress::Partial part =
        coding == "deflate" ? compress::deflateDecodePrefix(current, cap) : compress::gzipDecodePrefix(current, cap);
    if (part.capped || (!part.complete && mayBeCut))
      out.truncated = true;
    else if (!part.complete)
      throw compress::CompressError("unexpected end of compressed data");
    current = std::move(part.out);
  };
  try {
    for (auto it = transferCodings.rbegin(); it != transferCodings.rend(); ++it) step(*it);
    if (gzipContent && !current.empty()) step("gzip");
  } catch (const compress::CompressError&) {
    out.failed = true;
    return out;
  }
  out.body = std::move(current);
  return out;
}

bool needsDecoding(const HttpMessage& message) {
  return message.body && !message.body->empty() && !message.wireBody &&
         (message.bodyStillEncoded || !message.transferCodings.empty());
}

asio::awaitable<void> decodeOffLoop(HttpMessage& message, bool mayBeCut) {
  if (!needsDecoding(message)) co_return;
  // The worker gets the bytes and gives them back with the decoded form: it touches no engine
  // object.
  struct Job {
    Bytes wire;
    std::vector<std::string> codings;
    bool gzip;
    bool mayBeCut;
  };
  struct Done {
    Bytes wire;
    DecodedBody decoded;
  };
  Job job{std::move(*message.body), message.transferCodings, message.headers.isGzip(), mayBeCut};
  auto work = [job = std::move(job)]() mutable {
    DecodedBody decoded = decodeBody(job.wire, job.codings, job.gzip, decodeCap(job.wire.size()), job.mayBeCut);
    return Done{std::move(job.wire), std::move(decoded)};
  };
  Done done = co_await runOnWorker(std::move(work));
  if (done.decoded.failed) {
    // It goes on as it came and is reported as it came; it is not tried again.
    message.wireBody = done.wire;
    message.wireGzip = message.headers.isGzip();
    message.body = std::move(done.wire);
    message.bodyStillEncoded = true;
    co_return;
  }
  message.wireBody = std::move(done.wire);
  message.wireGzip = message.headers.isGzip();
  message.body = std::move(done.decoded.body);
  message.bodyStillEncoded = false;
  message.truncated = message.truncated || done.decoded.truncated;
}

}  // namespace lumiqo
