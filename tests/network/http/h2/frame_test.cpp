#include "network/http/h2/frame.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/network/http/h2/h2_test_util.h"

using namespace lumiqo;
using h2test::hex;
using h2test::toHex;

TEST(Http2Frame, HeaderWireForm) {
  FrameHeader h{16384, FrameType::headers, 0x5, 1};
  EXPECT_EQ(toHex(h.encode()), "004000010500000001");
  EXPECT_EQ(toHex(FrameHeader::intToBytes(0x1234567, 3)), "234567");
  EXPECT_EQ(frameTypeToString(FrameType::windowUpdate), "FrameType.windowUpdate");
  EXPECT_EQ(Frame{h}.toJson().dump(), R"({"length":16384,"type":"headers","flags":5,"streamIdentifier":1})");

  // The reserved bit is read with the identifier and written back; the stream id drops it.
  ByteBuf buf(hex("000000 08 00 80000003 000000"));
  auto read = readFrameHeader(buf);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->streamIdentifier, 0x80000003u);
  EXPECT_EQ(read->streamId(), 3u);
  EXPECT_EQ(toHex(read->encode()), "000000080080000003");
}

TEST(Http2Frame, ReadsAcrossPartialInput) {
  Bytes wire = h2test::frame(FrameType::data, 0x1, 5, asBytes("hello"));
  ByteBuf buf;
  buf.add(ByteView(wire).first(5));
  EXPECT_FALSE(readFrameHeader(buf));
  EXPECT_EQ(buf.readerIndex(), 0u);
  buf.add(ByteView(wire).subspan(5, 6));  // header complete, 2 of 5 payload bytes
  auto h = readFrameHeader(buf);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->length, 5u);
  EXPECT_EQ(h->type, FrameType::data);
  EXPECT_FALSE(readFramePayload(buf, h->length));
  EXPECT_EQ(buf.readerIndex(), 9u);
  buf.add(ByteView(wire).subspan(11));
  auto payload = readFramePayload(buf, h->length);
  ASSERT_TRUE(payload);
  EXPECT_EQ(asChars(*payload), "hello");
}

TEST(Http2Frame, ConnectionPreface) {
  std::string preface(connectionPreface());
  ASSERT_EQ(preface.size(), 24u);
  struct Case {
    std::string bytes;
    PrefaceState state;
  };
  const Case cases[] = {
      {"", PrefaceState::incomplete},
      {"PRI * HTTP/2.0", PrefaceState::incomplete},
      {preface, PrefaceState::present},
      {preface + "\x00\x00\x00\x04", PrefaceState::present},
      {"PRI * HTTP/1.1\r\n", PrefaceState::absent},
      {preface.substr(0, 23) + "X", PrefaceState::absent},
      {std::string("\x00\x00\x00\x04\x01\x00\x00\x00\x00", 9), PrefaceState::absent},
  };
  for (const auto& c : cases) {
    ByteBuf buf(asBytes(c.bytes));
    EXPECT_EQ(checkConnectionPreface(buf), c.state) << c.bytes;
    EXPECT_EQ(buf.readerIndex(), 0u);
  }
}

TEST(Http2Frame, SettingsEntriesAndLengthErrors) {
  Bytes payload = hex("000300000064");
  FrameHeader h{6, FrameType::settings, 0, 0};
  auto entries = SettingHandler::readSettingsFrame(h, payload);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].identifier, 3);
  EXPECT_EQ(entries[0].value, 100u);

  FrameHeader ack{0, FrameType::settings, FrameFlag::ack, 0};
  EXPECT_TRUE(SettingHandler::readSettingsFrame(ack, {}).empty());
  for (std::uint8_t flags : {std::uint8_t{0}, FrameFlag::ack}) {
    FrameHeader bad{5, FrameType::settings, flags, 0};
    try {
      SettingHandler::readSettingsFrame(bad, hex("0001000010"));
      ADD_FAILURE() << "length 5 accepted";
    } catch (const ParseException& e) {
      EXPECT_STREQ(e.what(), "Invalid SETTINGS frame length");
    }
  }

  StreamSetting s;
  // Header table size, initial window, max frame size; an out-of-range frame size and an
  // unknown identifier change nothing.
  auto delta = SettingHandler::apply(s, {{1, 65536}, {4, 1000}, {5, 100}, {0x99, 7}});
  EXPECT_EQ(s.headerTableSize, 65536u);
  EXPECT_EQ(s.initialWindowSize, 1000u);
  EXPECT_EQ(s.maxFrameSize, 16384u);
  EXPECT_EQ(delta, 1000 - 65535);
  EXPECT_TRUE(s.received);
}
