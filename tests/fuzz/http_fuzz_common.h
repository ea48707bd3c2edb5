// Properties the HTTP/1.1 decoders must hold for any input: the result does not depend on how
// the bytes were split, and every decoded message encodes to bytes that decode to the same
// message and encode again to the same bytes.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "fuzz/fuzz_util.h"
#include "network/http/codec_test_util.h"

namespace fuzz {

using namespace lumiqo;

// An absent body and an empty one are the same on the wire.
inline std::string bodyText(const HttpMessage& m) { return m.body ? toString(*m.body) : ""; }

// `makeDecoder(i)` gives a decoder for the whole input (i < 0) or for re-reading message i;
// `linkRequest(m, i)` links message i to the request it answers (responses only).
inline void checkHttp(std::string_view input, std::uint32_t seed, bool end,
                      const std::function<std::unique_ptr<Codec>(int)>& makeDecoder,
                      const std::function<std::unique_ptr<Codec>()>& makeEncoder,
                      const std::function<void(HttpMessage&, int)>& linkRequest) {
  auto whole = makeDecoder(-1);
  codec_test::Outcome expected = codec_test::runWhole(*whole, input, end);
  auto split = makeDecoder(-1);
  codec_test::Outcome got = codec_test::run(*split, input, randomCuts(seed, input.size()), end);
  require(got == expected, "split input decoded differently", expected, got);

  // Collect the messages themselves for the round trip.
  auto decoder = makeDecoder(-1);
  ByteBuf buffer(asBytes(input));
  std::vector<std::shared_ptr<HttpMessage>> messages;
  try {
    while (true) {
      DecoderResult r = decoder->decode(buffer);
      if (!r.isDone && end) r = decoder->decodeEnd(buffer);
      if (!r.isDone) break;
      messages.push_back(r.message);
    }
  } catch (const ProxyException&) {
  }

  for (std::size_t i = 0; i < messages.size(); ++i) {
    HttpMessage& m = *messages[i];
    linkRequest(m, static_cast<int>(i));
    std::string before = bodyText(m);
    Bytes wire;
    try {
      wire = makeEncoder()->encode(m);
    } catch (const ProxyException&) {
      continue;  // a length the encoder cannot write fails the write
    }
    // The encoder's own headers may take the head past the decoder's limit.
    std::string_view text = asChars(wire);
    if (text.find("\r\n\r\n") + 4 > kMaxHeaderBlockLength) continue;

    auto peer = makeDecoder(static_cast<int>(i));
    ByteBuf received(wire);
    DecoderResult back;
    try {
      back = peer->decode(received);
    } catch (const ProxyException& e) {
      require(false, "encoded message does not decode", toString(wire), e.what());
    }
    require(back.isDone, "encoded message is incomplete", toString(wire), "not done");
    require(back.wireSize == wire.size(), "encoded message has surplus bytes", wire.size(), back.wireSize);
    require(bodyText(*back.message) == before, "body changed in the round trip", before, bodyText(*back.message));
    linkRequest(*back.message, static_cast<int>(i));
    Bytes again = makeEncoder()->encode(*back.message);
    require(again == wire, "encoding is not stable", toString(wire), toString(again));
  }
}

}  // namespace fuzz
