// Frames recorded from a byte stream do not depend on how the stream was cut into chunks.
#include <sstream>

#include "fuzz/fuzz_util.h"
#include "network/http/websocket_decoder.h"

namespace {

std::string record(lumiqo::WebSocketDecoder& decoder, lumiqo::ByteView bytes, const std::vector<std::size_t>& cuts) {
  std::ostringstream os;
  std::size_t from = 0;
  std::vector<std::size_t> points = cuts;
  points.push_back(bytes.size());
  for (std::size_t to : points) {
    for (const auto& f : decoder.feed(bytes.subspan(from, to - from))) {
      os << f.opcode << ":" << f.payloadData.size() << ":" << lumiqo::toString(f.payloadData) << "\n";
    }
    from = to;
  }
  os << (decoder.stopped() ? "stopped" : "running") << " " << decoder.buffered();
  return os.str();
}

}  // namespace

// Input: a flag byte (bit 0: no context takeover, bit 1: a small recording limit), two seed bytes
// for the chunks, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumiqo;
  if (size < 3) return 0;
  const bool noContextTakeover = (data[0] & 1) != 0;
  const std::size_t limit = (data[0] & 2) != 0 ? 64 : WebSocketDecoder::kDefaultMaxPayload;
  const std::uint32_t seed = data[1] | (std::uint32_t{data[2]} << 8);
  ByteView stream(data + 3, size - 3);
  WebSocketDecoder whole(noContextTakeover, limit);
  std::string expected = record(whole, stream, {});
  WebSocketDecoder split(noContextTakeover, limit);
  std::string got = record(split, stream, fuzz::randomCuts(seed, stream.size()));
  fuzz::require(got == expected, "chunked stream recorded differently", expected, got);
  return 0;
}
