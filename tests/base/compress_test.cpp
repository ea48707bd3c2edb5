#include "base/compress.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "support/brotli_encode.h"

using namespace lumiqo;
using namespace lumiqo::compress;

namespace {
Bytes sample(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7919) % 251);
  return b;
}
}  // namespace

TEST(Compress, RoundTrips) {
  for (std::size_t n : {0u, 1u, 1000u, 300000u}) {
    Bytes data = sample(n);
    EXPECT_EQ(gzipDecode(gzipEncode(data)), data) << n;
    EXPECT_EQ(deflateRawDecode(deflateRawEncode(data)), data) << n;
    EXPECT_EQ(deflateDecode(deflateRawEncode(data)), data) << n;  // raw under the "deflate" name
  }
}

TEST(Compress, GzipNeedsEveryMemberCompleteAndNothingAfter) {
  Bytes a = gzipEncode(toBytes("hello "));
  Bytes b = gzipEncode(toBytes("world"));
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(toString(gzipDecode(both)), "hello world");

  Bytes truncated(a.begin(), a.end() - 4);  // checksum cut off
  EXPECT_THROW(gzipDecode(truncated), CompressError);
  Bytes badCrc = a;
  badCrc[badCrc.size() - 6] ^= 0xFF;
  EXPECT_THROW(gzipDecode(badCrc), CompressError);
  Bytes middle(a.begin() + 10, a.end());  // a range out of the middle (a 206 answer)
  EXPECT_THROW(gzipDecode(middle), CompressError);
  EXPECT_THROW(gzipDecode(toBytes("plain text")), CompressError);
}

TEST(Compress, DecodersStopAtTheirCap) {
  Bytes zeros(1u << 20, 0);
  Bytes gz = gzipEncode(zeros);
  EXPECT_THROW(gzipDecode(gz, 1000), CompressError);
  EXPECT_EQ(gzipDecode(gz, zeros.size()).size(), zeros.size());
  Bytes raw = deflateRawEncode(zeros);
  EXPECT_THROW(deflateRawDecode(raw, 1000), CompressError);
  Bytes br = brotliEncodeForTest(std::string(1u << 20, 'a'));
  EXPECT_THROW(brotliDecode(br, 1000), CompressError);
  EXPECT_EQ(brotliDecode(br).size(), 1u << 20);
}

TEST(Compress, BrotliErrors) {
  Bytes br = brotliEncodeForTest("some text to compress");
  EXPECT_EQ(toString(brotliDecode(br)), "some text to compress");
  Bytes cut(br.begin(), br.end() - 2);
  EXPECT_THROW(brotliDecode(cut), CompressError);
  Bytes extra = br;
  extra.push_back(0);
  EXPECT_THROW(brotliDecode(extra), CompressError);
}

TEST(Compress, RawInflaterKeepsItsWindowAcrossMessages) {
  // Two messages compressed with one deflate stream and a sync flush each, as permessage-deflate
  // with context takeover sends them; the second refers back to the first.
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  auto compressMessage = [&](std::string_view text) {
    Bytes out(1024);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_SYNC_FLUSH);
    out.resize(out.size() - zs.avail_out);
    out.resize(out.size() - 4);  // the sender strips 00 00 FF FF
    return out;
  };
  Bytes m1 = compressMessage("a repeated phrase, a repeated phrase");
  Bytes m2 = compressMessage("a repeated phrase, a repeated phrase");
  deflateEnd(&zs);

  RawInflater inflater;
  const Bytes tail = {0x00, 0x00, 0xFF, 0xFF};
  auto feed = [&](Bytes m) {
    m.insert(m.end(), tail.begin(), tail.end());
    return toString(inflater.inflate(m));
  };
  EXPECT_EQ(feed(m1), "a repeated phrase, a repeated phrase");
  EXPECT_LT(m2.size(), m1.size());
  EXPECT_EQ(feed(m2), "a repeated phrase, a repeated phrase");

  RawInflater fresh;  // without the first message's window the second cannot be read
  Bytes m2t = m2;
  m2t.insert(m2t.end(), tail.begin(), tail.end());
  EXPECT_THROW(fresh.inflate(m2t), CompressError);
}

TEST(Compress, PrefixesDecodeAsFarAsTheyGo) {
  const Bytes data = sample(300000);
  const Bytes zipped = gzipEncode(data);
  struct Case {
    const char* name;
    Bytes input;
    std::size_t cap;
    std::size_t outAtLeast;  // the prefix decodes to at least this much of `data`
    bool complete;
    bool capped;
  };
  Bytes twoMembers = zipped;
  twoMembers.insert(twoMembers.end(), zipped.begin(), zipped.end());
  const std::vector<Case> cases = {
      {"whole", zipped, 1 << 20, data.size(), true, false},
      {"first half", Bytes(zipped.begin(), zipped.begin() + static_cast<std::ptrdiff_t>(zipped.size() / 2)), 1 << 20,
       data.size() / 4, false, false},
      {"stopped at the cap", zipped, 1000, 1000, false, true},
      {"two members", twoMembers, 1 << 20, data.size(), true, false},
      {"nothing", Bytes{}, 1 << 20, 0, false, false},
  };
  for (const auto& c : cases) {
    Partial got = gzipDecodePrefix(c.input, c.cap);
    EXPECT_GE(got.out.size(), c.outAtLeast) << c.name;
    EXPECT_LE(got.out.size(), c.cap) << c.name;
    const std::size_t common = std::min(got.out.size(), data.size());
    EXPECT_TRUE(std::equal(got.out.begin(), got.out.begin() + static_cast<std::ptrdiff_t>(common), data.begin()))
        << c.name;
    EXPECT_EQ(got.complete, c.complete) << c.name;
    EXPECT_EQ(got.capped, c.capped) << c.name;
  }
  // A bomb stops at its cap at once, whatever it would grow to.
  const Bytes bomb = gzipEncode(Bytes(64u << 20, 0));
  Partial capped = gzipDecodePrefix(bomb, 100 * bomb.size());
  EXPECT_EQ(capped.out.size(), 100 * bomb.size());
  EXPECT_TRUE(capped.capped);
  // Not the format at all: a failure; deflate takes zlib and raw alike.
  EXPECT_THROW(gzipDecodePrefix(toBytes("plain text, not gzip"), 1000), CompressError);
  EXPECT_EQ(deflateDecodePrefix(deflateRawEncode(data), 1 << 20).out, data);
}
