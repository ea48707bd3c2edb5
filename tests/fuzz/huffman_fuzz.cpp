// The Huffman code of HPACK strings: whatever decodes is exactly what the encoder writes for the
// decoded bytes (the padding rules leave one valid encoding per string), and any bytes encode to
// a string that decodes back to them.
#include "base/errors.h"
#include "fuzz/fuzz_util.h"
#include "network/http/h2/huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumiqo;
  ByteView input(data, size);
  const HuffmanDecoder& decoder = HuffmanDecoder::shared();
  const HuffmanEncoder& encoder = HuffmanEncoder::shared();

  try {
    Bytes decoded = decoder.decode(input);
    Bytes again = encoder.encode(decoded);
    fuzz::require(again == Bytes(input.begin(), input.end()), "a decoded string encodes differently", toString(input),
                  toString(again));
  } catch (const ParseException&) {
    // Padding that is too long, not EOS's leading ones, or EOS itself.
  }

  Bytes encoded = encoder.encode(input);
  fuzz::require(encoded.size() == encoder.encodedLength(input), "encodedLength disagrees with encode",
                encoder.encodedLength(input), encoded.size());
  Bytes back = decoder.decode(encoded);
  fuzz::require(back == Bytes(input.begin(), input.end()), "an encoded string decodes differently", toString(input),
                toString(back));
  return 0;
}
