#include "network/http/body_decoding.h"

#include <gtest/gtest.h>

#include "base/compress.h"
#include "network/http/http_message.h"
#include "support/loop.h"

using namespace lumiqo;

namespace {
Bytes gz(std::string_view text) { return compress::gzipEncode(asBytes(text)); }
}  // namespace

TEST(BodyDecoding, CodingsAreUndoneInTurnUpToTheCap) {
  const Bytes text = toBytes("decoded text");
  const Bytes zipped = compress::gzipEncode(text);
  const Bytes twice = compress::gzipEncode(zipped);
  const Bytes bomb = compress::gzipEncode(Bytes(8u << 20, 'b'));
  const Bytes cut(zipped.begin(), zipped.end() - 6);
  struct Case {
    const char* name;
    Bytes wire;
    std::vector<std::string> codings;
    bool gzip;
    bool mayBeCut;
    std::string body;
    bool truncated;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"content coding", zipped, {}, true, false, "decoded text", false, false},
      {"transfer coding", zipped, {"gzip"}, false, false, "decoded text", false, false},
      {"deflate transfer coding",
       compress::deflateRawEncode(text),
       {"deflate"},
       false,
       false,
       "decoded text",
       false,
       false},
      {"both, transfer coding first", twice, {"gzip"}, true, false, "decoded text", false, false},
      {"nothing to undo", text, {}, false, false, "decoded text", false, false},
      {"the first part of a stream", cut, {}, true, true, "", true, false},
      {"a complete body that ends early", cut, {}, true, false, "", false, true},
      {"not gzip", text, {}, true, false, "", false, true},
  };
  for (const auto& c : cases) {
    DecodedBody got = decodeBody(c.wire, c.codings, c.gzip, decodeCap(c.wire.size()), c.mayBeCut);
    if (!c.body.empty()) EXPECT_EQ(toString(got.body), c.body) << c.name;
    EXPECT_EQ(got.truncated, c.truncated) << c.name;
    EXPECT_EQ(got.failed, c.failed) << c.name;
  }
  DecodedBody capped = decodeBody(bomb, {}, true, decodeCap(bomb.size()), false);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.body.size(), decodeCap(bomb.size()));
  EXPECT_EQ(decodeCap(100), kMinDecodedBody);
  EXPECT_EQ(decodeCap(100'000), 10'000'000u);
  EXPECT_EQ(decodeCap(1u << 30), kMaxDecodedBody);
}

TEST(BodyDecoding, AMessageKeepsItsWireFormBesideTheDecodedBody) {
  TestLoop loop;
  HttpResponse response(HttpStatus::valueOf(200));
  response.headers.add("Content-Encoding", "gzip");
  response.body = gz("readable");
  response.bodyStillEncoded = true;
  const Bytes wire = *response.body;
  ASSERT_TRUE(needsDecoding(response));
  loop.run(decodeOffLoop(response));
  EXPECT_EQ(toString(*response.body), "readable");
  EXPECT_EQ(response.wireBody, wire);
  EXPECT_FALSE(response.bodyStillEncoded);
  EXPECT_FALSE(response.truncated);
  EXPECT_FALSE(needsDecoding(response)) << "decoded once";

  // One that does not decode stays as it came, marked so, and is not tried again.
  HttpResponse broken(HttpStatus::valueOf(200));
  broken.headers.add("Content-Encoding", "gzip");
  broken.body = toBytes("not gzip");
  broken.bodyStillEncoded = true;
  loop.run(decodeOffLoop(broken));
  EXPECT_EQ(toString(*broken.body), "not gzip");
  EXPECT_TRUE(broken.bodyStillEncoded);
  EXPECT_FALSE(needsDecoding(broken));
}
