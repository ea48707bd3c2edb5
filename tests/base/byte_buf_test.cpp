#include "base/byte_buf.h"

#include <gtest/gtest.h>

using namespace lumiqo;

TEST(ByteBuf, ReadsViewsAndCompacts) {
  ByteBuf b;
  b.add(
      asBytes(std::string_view("\x00\x00\x01\x02"
                               "abcdef",
                               10)));
  EXPECT_EQ(b.readInt(), 0x102u);
  EXPECT_EQ(asChars(b.readBytes(2)), "ab");
  EXPECT_EQ(b.read(), 'c');
  EXPECT_EQ(b.readableBytes(), 3u);
  b.clearRead();
  EXPECT_EQ(b.readerIndex(), 0u);
  EXPECT_EQ(asChars(b.bytes()), "def");
  b.add(asBytes("gh"));
  EXPECT_EQ(asChars(b.readAvailableBytes()), "defgh");
  EXPECT_THROW(b.readBytes(1), std::out_of_range);
  b.clear();
  EXPECT_FALSE(b.isReadable());
}

TEST(ByteBuf, GrowsByDoubling) {
  ByteBuf b;
  b.add(asBytes("a"));
  EXPECT_EQ(b.capacity(), 1u);
  b.add(asBytes("bc"));
  EXPECT_EQ(b.capacity(), 3u);
  b.add(asBytes("d"));
  EXPECT_EQ(b.capacity(), 6u);
  b.add(Bytes(20, 'x'));
  EXPECT_EQ(b.capacity(), 24u);
  EXPECT_EQ(b.writerIndex(), 24u);
}

// A connection between messages must hold no receive storage.
TEST(ByteBuf, GivesItsStorageBackOnceEmptied) {
  ByteBuf b;
  b.add(Bytes(700, 'x'));
  b.readBytes(300);
  b.clearRead();
  EXPECT_EQ(b.readableBytes(), 400u);
  EXPECT_GE(b.capacity(), 400u);
  b.readAvailableBytes();
  b.clearRead();
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_FALSE(b.isReadable());

  b.add(asBytes("next"));
  EXPECT_EQ(asChars(b.readable()), "next");
  b.clear();
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.writerIndex(), 0u);
}
