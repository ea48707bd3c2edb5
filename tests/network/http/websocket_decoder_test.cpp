#include "network/http/websocket_decoder.h"

#include "network/handler.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <optional>

using namespace lumiqo;

namespace {

using Key = std::array<std::uint8_t, 4>;

std::string frame(int opcode, std::string_view payload, bool fin = true, bool rsv1 = false,
                  std::optional<Key> key = std::nullopt) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | opcode));
  const char mask = key ? static_cast<char>(0x80) : 0;
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(mask | payload.size()));
  } else if (payload.size() < 65536) {
    out.push_back(static_cast<char>(mask | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    out.push_back(static_cast<char>(mask | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
  }
  if (key) {
    out.append(reinterpret_cast<const char*>(key->data()), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ (*key)[i % 4]));
  } else {
    out.append(payload);
  }
  return out;
}

// A permessage-deflate sender: one raw deflate stream, each message flushed and its 00 00 FF FF
// tail removed.
class Deflater {
 public:
  explicit Deflater(bool contextTakeover = true) : takeover_(contextTakeover) {
    deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  }
  ~Deflater() { deflateEnd(&zs_); }
  std::string message(std::string_view text) {
    std::vector<Bytef> buffer(text.size() + 64);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs_.avail_in = static_cast<uInt>(text.size());
    zs_.next_out = buffer.data();
    zs_.avail_out = static_cast<uInt>(buffer.size());
    deflate(&zs_, Z_SYNC_FLUSH);
    std::string out(reinterpret_cast<const char*>(buffer.data()), buffer.size() - zs_.avail_out);
    EXPECT_EQ(out.substr(out.size() - 4), std::string("\0\0\xff\xff", 4));
    out.resize(out.size() - 4);
    if (!takeover_) deflateReset(&zs_);
    return out;
  }

 private:
  z_stream zs_{};
  bool takeover_;
};

struct Rec {
  int opcode;
  std::string payload;
  bool operator==(const Rec&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rec& r) { return os << r.opcode << ":" << r.payload; }

std::vector<Rec> feedAll(WebSocketDecoder& d, const std::vector<std::string>& chunks) {
  std::vector<Rec> out;
  for (const auto& c : chunks) {
    for (auto& f : d.feed(asBytes(c))) out.push_back({f.opcode, toString(f.payloadData)});
  }
  return out;
}

std::vector<std::string> cut(const std::string& s, std::vector<std::size_t> at) {
  std::vector<std::string> out;
  std::size_t from = 0;
  at.push_back(s.size());
  for (auto to : at) {
    out.push_back(s.substr(from, to - from));
    from = to;
  }
  return out;
}

}  // namespace

TEST(WebSocketDecoder, MaskedClientTextFrame) {
  WebSocketDecoder d;
  const std::string wire("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
  EXPECT_EQ(feedAll(d, {wire}), (std::vector<Rec>{{1, "Hello"}}));
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(WebSocketDecoder, FramesComeOutWholeHoweverTheChunksFall) {
  const std::string big(300, 'b');
  const std::string huge(70000, 'h');
  const std::string wire = frame(1, "first") + frame(2, big) + frame(9, "ping", true, false, Key{1, 2, 3, 4}) +
                           frame(1, "frag-", false) + frame(0, "ment") + frame(2, huge) + frame(8, "\x03\xe8");
  const std::vector<Rec> expected = {{1, "first"}, {2, big},  {9, "ping"},    {1, "frag-"},
                                     {0, "ment"},  {2, huge}, {8, "\x03\xe8"}};

  WebSocketDecoder whole;
  EXPECT_EQ(feedAll(whole, {wire}), expected);
  for (std::size_t at = 1; at < wire.size(); at += (at < 400 ? 1 : 997)) {
    WebSocketDecoder d;
    ASSERT_EQ(feedAll(d, cut(wire, {at})), expected) << "cut at " << at;
    EXPECT_EQ(d.buffered(), 0u);
  }
  WebSocketDecoder bytewise;
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < 600; ++i) every.push_back(i);
  EXPECT_EQ(feedAll(bytewise, cut(wire, every)), expected);
}

TEST(WebSocketDecoder, MalformedLengthStopsRecording) {
  WebSocketDecoder d;
  std::string bad("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x01", 10);
  EXPECT_EQ(feedAll(d, {frame(1, "before") + bad, frame(1, "after")}), (std::vector<Rec>{{1, "before"}}));
  EXPECT_TRUE(d.stopped());
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(WebSocketDecoder, OversizedFramesArePassedOverInStep) {
  const std::string wire = frame(1, "small") + frame(2, std::string(500, 'x')) + frame(1, "next");
  for (std::vector<std::size_t> at : {std::vector<std::size_t>{}, {9}, {20, 300, 511}}) {
    WebSocketDecoder d(false, 100);
    EXPECT_EQ(feedAll(d, cut(wire, at)), (std::vector<Rec>{{1, "small"}, {1, "next"}}));
    EXPECT_LE(d.buffered(), 100u);
  }
}

TEST(WebSocketDecoder, PermessageDeflateKeepsItsWindowAcrossMessages) {
  const std::string text = "the same sentence, said twice over the same connection";
  Deflater sender;
  std::string first = sender.message(text);
  std::string second = sender.message(text);  // mostly a back-reference into the first message
  ASSERT_LT(second.size(), first.size());
  WebSocketDecoder d;
  EXPECT_EQ(feedAll(d, {frame(1, first, true, true), frame(1, second, true, true)}),
            (std::vector<Rec>{{1, text}, {1, text}}));
}

TEST(WebSocketDecoder, NoContextTakeoverStartsEveryMessageAfresh) {
  const std::string text = "repeated text repeated text";
  Deflater sender(false);
  std::string first = sender.message(text);
  std::string second = sender.message(text);
  WebSocketDecoder d(true);
  EXPECT_EQ(feedAll(d, {frame(1, first, true, true), frame(1, second, true, true)}),
            (std::vector<Rec>{{1, text}, {1, text}}));
}

TEST(WebSocketDecoder, CompressedMessageAcrossContinuationFrames) {
  Deflater sender;
  const std::string text = "a compressed message sent in three fragments";
  std::string z = sender.message(text);
  const std::size_t a = z.size() / 3;
  const std::size_t b = 2 * z.size() / 3;
  WebSocketDecoder d;
  auto got = feedAll(d, {frame(1, z.substr(0, a), false, true) + frame(9, "ping") + frame(0, z.substr(a, b - a), false),
                         frame(0, z.substr(b), true, false, Key{9, 8, 7, 6})});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], (Rec{9, "ping"}));
  EXPECT_EQ(got[0].payload + got[2].payload + got[3].payload, text);
  // The stream is still usable for the next message.
  std::string next = sender.message("and one more");
  EXPECT_EQ(feedAll(d, {frame(1, next, true, true)}), (std::vector<Rec>{{1, "and one more"}}));
}

TEST(WebSocketDecoder, InvalidDeflateDataIsRecordedAsReceived) {
  WebSocketDecoder d;
  const std::string junk("\xff\xfe\xfd\xfc", 4);
  EXPECT_EQ(feedAll(d, {frame(1, junk, true, true), frame(1, "plain")}), (std::vector<Rec>{{1, junk}, {1, "plain"}}));
}

TEST(WebSocketDecoder, ExtensionNegotiation) {
  struct Case {
    const char* value;
    PerMessageDeflate expected;
  };
  std::vector<Case> cases = {
      {"", {false, false, false}},
      {"permessage-deflate", {true, false, false}},
      {"permessage-deflate; client_no_context_takeover", {true, true, false}},
      {"Permessage-Deflate ; Server_No_Context_Takeover ; client_max_window_bits=10", {true, false, true}},
      {"x-webkit-deflate-frame, permessage-deflate; server_no_context_takeover; client_no_context_takeover",
       {true, true, true}},
      {"other; client_no_context_takeover", {false, false, false}},
  };
  for (const auto& c : cases) {
    PerMessageDeflate got = PerMessageDeflate::parse(c.value);
    EXPECT_EQ(got.enabled, c.expected.enabled) << c.value;
    EXPECT_EQ(got.clientNoContextTakeover, c.expected.clientNoContextTakeover) << c.value;
    EXPECT_EQ(got.serverNoContextTakeover, c.expected.serverNoContextTakeover) << c.value;
  }
}

TEST(WebSocketRecording, TheFrameListStaysWithinItsBudget) {
  // (payload size, frames sent): many tiny ones pass the count, a few large ones the bytes.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {{2, 50'000}, {1u << 20, 40}};
  for (const auto& [size, count] : cases) {
    SCOPED_TRACE(size);
    HttpRequest message(HttpMethod::get, "/ws");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Bytes payload(size, static_cast<std::uint8_t>(i));
      keepFrame(message, WebSocketFrame(1, std::move(payload)), kept);
      ASSERT_LE(message.frames.size(), kMaxKeptFrames);
      ASSERT_LE(kept, kMaxKeptFrameBytes);
    }
    // Every frame is kept or counted as dropped, the newest last, the byte count exact.
    EXPECT_EQ(message.frames.size() + message.framesDropped, count);
    EXPECT_EQ(message.frames.back().payloadData.front(), static_cast<std::uint8_t>(count - 1));
    std::size_t bytes = 0;
    for (const auto& f : message.frames) bytes += f.payloadData.size();
    EXPECT_EQ(bytes, kept);
    EXPECT_GT(message.framesDropped, 0u);
  }
}
