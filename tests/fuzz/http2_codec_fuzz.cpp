// The HTTP/2 codec reading one side of a connection. For any stream of frames: it fails only with
// a ProxyException; the messages, the frames it passes on and the frames it answers with do not
// depend on how the stream arrived (the WINDOW_UPDATE credits, given at the end of each read, are
// compared as totals per stream); and a request it decodes, written towards the server, decodes
// again to the same request. A second mode relays both sides of one connection as the pipeline
// does, writing every message it decodes to the other side: what it writes is whole frames that
// the receiver's maximum frame size allows.
#include <map>
#include <sstream>

#include "base/errors.h"
#include "fuzz/fuzz_util.h"
#include "network/http/h2/http2_codec.h"

namespace {

using namespace lumiqo;

std::string describe(const HttpMessage& m) {
  std::ostringstream os;
  if (const auto* request = dynamic_cast<const HttpRequest*>(&m)) {
    os << methodText(request->method) << " " << request->uri() << " " << request->protocolVersion;
  } else {
    const auto& response = static_cast<const HttpResponse&>(m);
    os << response.protocolVersion << " " << response.status.code;
  }
  os << " stream " << m.streamId.value_or(-1) << " wire " << m.packageSize.value_or(-1) << "\n";
  m.headers.forEach([&](const std::string& name, const std::vector<std::string>& values) {
    for (const auto& v : values) os << name << ": " << v << "\n";
  });
  os << (m.body ? "body(" + std::to_string(m.body->size()) + ")=" + toString(*m.body) : std::string("no body"));
  return os.str();
}

struct Frames {
  std::vector<std::pair<FrameHeader, Bytes>> list;
  bool whole = true;  // the bytes end at a frame's end
};

Frames parseFrames(ByteView bytes) {
  Frames out;
  ByteBuf buffer(bytes);
  while (auto header = readFrameHeader(buffer)) {
    auto payload = readFramePayload(buffer, header->length);
    if (!payload) break;
    out.list.emplace_back(*header, Bytes(payload->begin(), payload->end()));
  }
  out.whole = buffer.readableBytes() == 0;
  return out;
}

struct Outcome {
  std::vector<std::string> messages;
  Bytes forward;
  Bytes reply;                                    // without the WINDOW_UPDATE credits
  std::map<std::uint32_t, std::uint64_t> credit;  // by stream
  std::string error;
  std::size_t left = 0;

  std::string text(bool withFrames) const {
    std::ostringstream os;
    for (const auto& m : messages) os << "---\n" << m << "\n";
    if (withFrames) {
      os << "--- forward " << toString(forward) << "\n--- reply " << toString(reply) << "\n--- credit";
      for (const auto& [stream, amount] : credit) os << " " << stream << ":" << amount;
      os << "\n--- left " << left;
    }
    os << "\n--- error " << error;
    return os.str();
  }
};

// Three complete requests from the client, written to the server as its streams 1, 3 and 5.
void sendRequests(Http2RequestDecoder& requests) {
  HPACKEncoder encoder;
  Bytes input(connectionPreface().begin(), connectionPreface().end());
  const std::vector<std::vector<Header>> heads = {
      {{":method", "GET"}, {":scheme", "https"}, {":authority", "fuzz.test"}, {":path", "/"}},
      {{":method", "POST"}, {":scheme", "https"}, {":authority", "fuzz.test"}, {":path", "/up"}},
      {{":method", "GET"}, {":scheme", "https"}, {":authority", "fuzz.test"}, {":path", "/c"}, {"cookie", "a=1"}}};
  for (std::uint32_t i = 0; i < heads.size(); ++i) {
    const std::uint32_t stream = 1 + 2 * i;
    const bool body = i == 1;
    writeFrame(input, FrameType::headers, FrameFlag::endHeaders | (body ? 0 : FrameFlag::endStream), stream,
               encoder.encode(heads[i]));
    if (body) writeFrame(input, FrameType::data, FrameFlag::endStream, stream, asBytes(std::string_view("body")));
  }
  ByteBuf buffer(input);
  while (true) {
    DecoderResult r = requests.decode(buffer);
    if (!r.isDone) break;
    if (auto request = std::dynamic_pointer_cast<HttpRequest>(r.message)) {
      request->hostAndPort = HostAndPort("https://", "fuzz.test", 443);
      requests.encode(*request);
    }
  }
}

struct Side {
  std::shared_ptr<Http2Connection> connection = std::make_shared<Http2Connection>();
  Http2RequestDecoder requests{connection};
  Http2ResponseDecoder responses{connection};
  std::vector<std::shared_ptr<HttpMessage>> decoded;

  explicit Side(bool server) {
    if (server) sendRequests(requests);
  }

  Outcome run(bool server, ByteView stream, const std::vector<std::size_t>& cuts) {
    Http2Codec& codec = server ? static_cast<Http2Codec&>(responses) : requests;
    Outcome out;
    ByteBuf buffer;
    std::vector<std::size_t> points = cuts;
    points.push_back(stream.size());
    std::size_t from = 0;
    try {
      for (std::size_t to : points) {
        buffer.add(stream.subspan(from, to - from));
        from = to;
        while (true) {
          DecoderResult r = codec.decode(buffer);
          buffer.clearRead();
          if (!r.isDone) {
            fuzz::require(r.forward.empty() && r.reply.empty() && !r.message, "a result not done carries something", "",
                          "");
            break;
          }
          if (r.message) {
            out.messages.push_back(describe(*r.message));
            decoded.push_back(r.message);
          }
          out.forward.insert(out.forward.end(), r.forward.begin(), r.forward.end());
          Frames reply = parseFrames(r.reply);
          fuzz::require(reply.whole, "a reply that ends inside a frame", "", toString(r.reply));
          for (const auto& [header, payload] : reply.list) {
            if (header.type == FrameType::windowUpdate) {
              out.credit[header.streamIdentifier] +=
                  (std::uint32_t{payload[0]} << 24 | std::uint32_t{payload[1]} << 16 | std::uint32_t{payload[2]} << 8 |
                   payload[3]);
            } else {
              writeFrame(out.reply, header.type, header.flags, header.streamIdentifier, payload);
            }
          }
        }
      }
      out.left = buffer.readableBytes();
    } catch (const ProxyException& e) {
      out.error = e.what();  // the connection is closed
    }
    return out;
  }
};

// An absent body and an empty one are the same on the wire.
std::string bodyText(const HttpMessage& m) { return m.body ? toString(*m.body) : ""; }

// Headers a request keeps when it is written towards the server.
HttpHeaders forwardedHeaders(const HttpMessage& m) {
  HttpHeaders headers = m.headers;
  // Content-Length is set to the length of the body as written (compressed again for gzip).
  for (const char* name :
       {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "host", "content-length"}) {
    headers.remove(name);
  }
  return headers;
}

void checkRoundTrip(Http2RequestDecoder& requests, HttpRequest& request) {
  if (HostAndPort::startsWithScheme(request.uri())) return;  // written with the path of its URL
  request.hostAndPort = HostAndPort("https://", "fuzz.test", 443);
  if (request.requestUri() == nullptr) return;
  const HttpHeaders expected = forwardedHeaders(request);
  Bytes wire;
  try {
    wire = requests.encode(request);
  } catch (const std::invalid_argument&) {
    return;  // no absolute target
  }
  Frames frames = parseFrames(wire);
  fuzz::require(frames.whole, "written frames end inside a frame", "", toString(wire));
  std::size_t block = 0;
  bool ended = false;
  for (const auto& [header, payload] : frames.list) {
    if (header.type == FrameType::headers || header.type == FrameType::continuation) block += payload.size();
    ended = ended || header.hasFlag(FrameFlag::endStream);
  }
  // A body beyond the server's windows waits for WINDOW_UPDATE; a header block written without
  // the sender's dynamic table may outgrow what a block may hold.
  if (!ended || block > Http2Codec::kMaxHeaderBlock) return;

  auto connection = std::make_shared<Http2Connection>();
  Http2RequestDecoder peer(connection);
  ByteBuf buffer(wire);
  std::shared_ptr<HttpMessage> back;
  try {
    while (!back) {
      DecoderResult r = peer.decode(buffer);
      if (!r.isDone) break;
      back = r.message;
    }
  } catch (const ProxyException& e) {
    fuzz::require(false, "a written request does not decode", describe(request), e.what());
  }
  fuzz::require(back != nullptr, "a written request is incomplete", describe(request), toString(wire));
  auto* again = static_cast<HttpRequest*>(back.get());
  const HttpHeaders received = forwardedHeaders(*again);
  fuzz::require(again->method == request.method && again->uri() == request.uri() &&
                    received.toRawHeaders() == expected.toRawHeaders() && bodyText(*again) == bodyText(request),
                "a request changed in the round trip", describe(request), describe(*again));
}

// Checks frames written to `to`: whole, none larger than that side's maximum frame size, and each
// on a stream its type allows (the connection's own frames on stream 0, the others on a stream).
void checkWritten(const Http2Connection& connection, Http2Side to, ByteView wire) {
  Frames frames = parseFrames(wire);
  fuzz::require(frames.whole, "written frames end inside a frame", "", toString(wire));
  for (const auto& [header, payload] : frames.list) {
    fuzz::require(payload.size() <= connection.setting(to).maxFrameSize, "a frame beyond the maximum frame size",
                  connection.setting(to).maxFrameSize, payload.size());
    if (!isKnownFrameType(header.type) || header.type == FrameType::windowUpdate) continue;
    const bool connectionFrame =
        header.type == FrameType::settings || header.type == FrameType::ping || header.type == FrameType::goaway;
    fuzz::require(connectionFrame == (header.streamId() == 0), "a frame on a stream its type does not allow",
                  frameTypeName(header.type), header.streamId());
  }
}

// Input after the flag and seed bytes: records of a byte (bit 0: from the server; the rest: the
// length) and that many bytes of that side's stream.
void relay(ByteView input) {
  auto connection = std::make_shared<Http2Connection>();
  Http2RequestDecoder requests(connection);
  Http2ResponseDecoder responses(connection);
  ByteBuf fromClient;
  ByteBuf fromServer;
  try {
    while (!input.empty()) {
      const bool server = (input[0] & 1) != 0;
      const std::size_t length = std::min<std::size_t>(input[0] >> 1, input.size() - 1);
      ByteBuf& buffer = server ? fromServer : fromClient;
      buffer.add(input.subspan(1, length));
      input = input.subspan(1 + length);
      Http2Codec& codec = server ? static_cast<Http2Codec&>(responses) : requests;
      while (true) {
        DecoderResult r = codec.decode(buffer);
        buffer.clearRead();
        if (!r.isDone) break;
        ByteView forward(r.forward);
        if (!server && asChars(forward).starts_with(connectionPreface())) {
          forward = forward.subspan(kConnectionPrefaceSize);
        }
        checkWritten(*connection, server ? Http2Side::client : Http2Side::server, forward);
        checkWritten(*connection, server ? Http2Side::server : Http2Side::client, r.reply);
        if (!r.message) continue;
        if (auto request = std::dynamic_pointer_cast<HttpRequest>(r.message)) {
          request->hostAndPort = HostAndPort("https://", "fuzz.test", 443);
          if (request->requestUri() == nullptr) continue;
        }
        Bytes wire;
        try {
          wire = codec.encode(*r.message);
        } catch (const std::invalid_argument&) {
          continue;  // a request without an absolute target
        }
        checkWritten(*connection, server ? Http2Side::client : Http2Side::server, wire);
      }
    }
  } catch (const ProxyException&) {
    // the connection is closed
  }
}

}  // namespace

// Input: a flag byte (bit 0: the server's frames, three requests having gone to it; otherwise the
// client's; bit 1: both sides relayed, see relay), two seed bytes for the chunks, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  if ((data[0] & 2) != 0) {
    relay(ByteView(data + 3, size - 3));
    return 0;
  }
  const bool server = (data[0] & 1) != 0;
  const std::uint32_t seed = data[1] | (std::uint32_t{data[2]} << 8);
  ByteView stream(data + 3, size - 3);

  Side whole(server);
  const Outcome expected = whole.run(server, stream, {});
  Side split(server);
  const Outcome got = split.run(server, stream, fuzz::randomCuts(seed, stream.size()));
  // A failure drops what the read that failed had gathered, so only the messages before it and
  // the failure itself are the same.
  const bool frames = expected.error.empty() && got.error.empty();
  fuzz::require(got.text(frames) == expected.text(frames), "a chunked stream decoded differently",
                expected.text(frames), got.text(frames));

  if (!server) {
    for (const auto& message : whole.decoded) {
      if (auto request = std::dynamic_pointer_cast<HttpRequest>(message)) checkRoundTrip(whole.requests, *request);
    }
  }
  return 0;
}
