#include "network/http/h2/http2_codec.h"

#include <stdexcept>

#include "base/errors.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/compress.h"

namespace lumiqo {

namespace {

std::uint32_t readUint32(ByteView bytes, std::size_t offset) {
  return (static_cast<std::uint32_t>(bytes[offset]) << 24) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 8) | bytes[offset + 3];
}

void appendUint32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

const Header* findField(const std::vector<Header>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Regular fields into the header model, every repeated field kept; cookie crumbs become one
// Cookie value joined with "; ", as an HTTP/1.1 message carries them.
void addRegularFields(HttpHeaders& headers, const std::vector<Header>& fields) {
  bool cookieAdded = false;
  for (const auto& f : fields) {
    if (f.name.starts_with(":")) continue;
    // A field no HTTP message may carry (an empty or non-token name, a line end or NUL in the
    // value) makes the message malformed: it is refused here, as HTTP/1.1's parser refuses it.
    if (auto problem = headerFieldError(f.name, f.value)) throw ParseException(*problem);
    std::string name = latin1ToUtf8(f.name);
    std::string value = latin1ToUtf8(f.value);
    if (f.name == "cookie") {
      if (cookieAdded) {
        headers.getList("cookie")->back() += "; " + value;
        continue;
      }
      cookieAdded = true;
    }
    headers.add(name, std::move(value));
  }
}

HttpHeaders trailersFrom(const std::vector<Header>& fields) {
  HttpHeaders trailers;
  addRegularFields(trailers, fields);
  return trailers;
}

// Headers that only mean something on one HTTP/1.1 connection; HTTP/2 forbids them.
bool isConnectionSpecific(std::string_view name) {
  for (std::string_view n : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "host"}) {
    if (equalsIgnoreCase(name, n)) return true;
  }
  return false;
}

// Model text back to wire octets.
std::string wireOctets(std::string_view text) {
  Bytes b = utf8ToLatin1(text);
  return std::string(asChars(b));
}

void appendRegularFields(std::vector<Header>& fields, const HttpHeaders& headers) {
  for (const auto& e : headers.entries()) {
    if (isConnectionSpecific(e.name)) continue;
    std::string name = wireOctets(e.name);
    for (const auto& v : e.values) {
      // A line end or NUL in a field is malformed in HTTP/2 as well, and would reach any
      // HTTP/1.1 hop behind the peer as a field of its own.
      if (!isWritableHeaderField(e.name, v))
        throw ParseException(headerFieldError(e.name, v).value_or("Invalid header"));
      fields.emplace_back(name, wireOctets(v));
    }
  }
}

// The frame types by their names on the wire.
constexpr std::string_view kWireNames[] = {"DATA",         "HEADERS", "PRIORITY", "RST_STREAM",    "SETTINGS",
                                           "PUSH_PROMISE", "PING",    "GOAWAY",   "WINDOW_UPDATE", "CONTINUATION"};

// The connection's own frames travel on stream 0 and a stream's frames on their stream; anything
// else is a connection error, which passed on would be the engine's own towards the other side.
void checkStreamIdentifier(const FrameHeader& header) {
  if (!isKnownFrameType(header.type) || header.type == FrameType::windowUpdate) return;
  const bool connectionFrame =
      header.type == FrameType::settings || header.type == FrameType::ping || header.type == FrameType::goaway;
  if (connectionFrame == (header.streamId() == 0)) return;
  throw ParseException(std::string(kWireNames[static_cast<std::size_t>(header.type)]) + " frame on stream " +
                       std::to_string(header.streamId()));
}

void gunzipBody(HttpMessage& message) {
  if (!message.body || !message.headers.isGzip()) return;
  try {
    message.body = compress::gzipDecode(*message.body);
  } catch (const std::exception& e) {
    logError("gzipDecode error: {}", e.what());
  }
}

}  // namespace

struct Http2Codec::CallState {
  DecoderResult& result;
  std::uint64_t connectionCredit = 0;
  std::map<std::uint32_t, std::uint64_t> streamCredit;
  bool completed = false;
};

Http2Codec::Http2Codec(std::shared_ptr<Http2Connection> connection, Http2Side decodes)
    : connection_(std::move(connection)), decodes_(decodes) {
  if (!connection_) throw std::invalid_argument("Http2Codec needs a connection");
}

bool Http2Codec::inMessage() const {
  if (pending_) return true;
  return connection_->hasOpenMessage(decodes_);
}

DecoderResult Http2Codec::decode(ByteBuf& buffer) {
  DecoderResult result;
  CallState call{result};

  if (decodes_ == Http2Side::client && !prefaceChecked_) {
    switch (checkConnectionPreface(buffer)) {
      case PrefaceState::incomplete: return result;
      case PrefaceState::present: {
        ByteView preface = buffer.readBytes(kConnectionPrefaceSize);
        result.forward.assign(preface.begin(), preface.end());
        break;
      }
      case PrefaceState::absent: {
        ByteView readable = buffer.readable();
        if (readable.size() >= 3 && asChars(readable.first(3)) == "PRI") {
          throw ParseException("Invalid HTTP/2 connection preface");
        }
        break;
      }
    }
    prefaceChecked_ = true;
  }

  while (!call.completed) {
    std::size_t start = buffer.readerIndex();
    std::optional<FrameHeader> header = readFrameHeader(buffer);
    if (!header) break;
    std::optional<ByteView> payload = readFramePayload(buffer, header->length);
    if (!payload) {
      buffer.setReaderIndex(start);
      break;
    }
    handleFrame(*header, *payload, call);
  }

  // Credit the DATA this call took in: the engine holds it itself, so the sender must not wait
  // for the final receiver to make room.
  auto credit = [&](std::uint32_t streamId, std::uint64_t amount) {
    while (amount > 0) {
      auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(amount, 0x7fffffffu));
      Bytes payload;
      appendUint32(payload, step);
      writeFrame(result.reply, FrameType::windowUpdate, 0, streamId, payload);
      amount -= step;
    }
  };
  credit(0, call.connectionCredit);
  for (const auto& [streamId, amount] : call.streamCredit) credit(streamId, amount);

  result.isDone = result.message != nullptr || !result.forward.empty() || !result.reply.empty();
  return result;
}

void Http2Codec::handleFrame(const FrameHeader& header, ByteView payload, CallState& call) {
  if (pending_ && header.type != FrameType::continuation) {
    throw ParseException("Header block interrupted by a " + std::string(frameTypeName(header.type)) + " frame");
  }
  checkStreamIdentifier(header);
  DecoderResult& result = call.result;
  switch (header.type) {
    case FrameType::data: handleData(header, payload, call); break;
    case FrameType::headers: handleHeaders(header, payload, call); break;
    case FrameType::pushPromise: handlePushPromise(header, payload, call); break;
    case FrameType::continuation: handleContinuation(header, payload, call); break;
    case FrameType::settings: {
      std::vector<SettingEntry> entries = SettingHandler::readSettingsFrame(header, payload);
      if (!header.hasFlag(FrameFlag::ack)) {
        connection_->applySettings(decodes_, entries);
        Bytes released = connection_->flush(decodes_);
        result.reply.insert(result.reply.end(), released.begin(), released.end());
      }
      // Each endpoint receives the other's settings and acknowledges them itself.
      header.encodeTo(result.forward);
      result.forward.insert(result.forward.end(), payload.begin(), payload.end());
      break;
    }
    case FrameType::windowUpdate: {
      if (payload.size() != 4) throw ParseException("Invalid WINDOW_UPDATE frame length");
      // Windows are kept per hop: the sender's credit opens what the engine writes to it.
      connection_->windowUpdate(decodes_, header.streamId(), readUint32(payload, 0) & 0x7fffffffu);
      Bytes released = connection_->flush(decodes_);
      result.reply.insert(result.reply.end(), released.begin(), released.end());
      break;
    }
    case FrameType::rstStream: handleRstStream(header, payload, call); break;
    case FrameType::goaway: {
      if (decodes_ == Http2Side::server && payload.size() >= 8) {
        Bytes translated(payload.begin(), payload.end());
        std::uint32_t last = readUint32(payload, 0) & 0x7fffffffu;
        if (last != 0x7fffffffu) {
          Bytes id;
          appendUint32(id, connection_->translateLastStreamId(last));
          std::copy(id.begin(), id.end(), translated.begin());
        }
        header.encodeTo(result.forward);
        result.forward.insert(result.forward.end(), translated.begin(), translated.end());
        break;
      }
      header.encodeTo(result.forward);
      result.forward.insert(result.forward.end(), payload.begin(), payload.end());
      break;
    }
    case FrameType::ping:
      header.encodeTo(result.forward);
      result.forward.insert(result.forward.end(), payload.begin(), payload.end());
      break;
    case FrameType::priority:
    default: forwardTranslated(header, payload, call); break;
  }
}

void Http2Codec::handleHeaders(const FrameHeader& header, ByteView payload, CallState& call) {
  std::size_t pos = 0;
  std::size_t padLength = 0;
  if (header.hasFlag(FrameFlag::padded)) {
    if (payload.empty()) throw ParseException("headerBlockLength < 0");
    padLength = payload[0];
    pos = 1;
  }
  if (header.hasFlag(FrameFlag::priority)) pos += 5;  // stream dependency and weight, not used
  if (pos + padLength > payload.size()) throw ParseException("headerBlockLength < 0");
  pending_ = PendingBlock{FrameType::headers, header.streamId(), 0, header.hasFlag(FrameFlag::endStream), {}, 0};
  appendBlock(*pending_, payload.subspan(pos, payload.size() - pos - padLength), kFrameHeaderSize + payload.size());
  if (header.hasFlag(FrameFlag::endHeaders)) finishBlock(call);
}

void Http2Codec::handlePushPromise(const FrameHeader& header, ByteView payload, CallState& call) {
  if (decodes_ == Http2Side::client) throw ParseException("PUSH_PROMISE frame from a client");
  std::size_t pos = 0;
  std::size_t padLength = 0;
  if (header.hasFlag(FrameFlag::padded)) {
    if (payload.empty()) throw ParseException("headerBlockLength < 0");
    padLength = payload[0];
    pos = 1;
  }
  if (pos + 4 + padLength > payload.size()) throw ParseException("headerBlockLength < 0");
  std::uint32_t promised = readUint32(payload, pos) & 0x7fffffffu;
  if (promised == 0) throw ParseException("PUSH_PROMISE frame promising stream 0");
  pos += 4;
  pending_ = PendingBlock{FrameType::pushPromise, header.streamId(), promised, false, {}, 0};
  appendBlock(*pending_, payload.subspan(pos, payload.size() - pos - padLength), kFrameHeaderSize + payload.size());
  if (header.hasFlag(FrameFlag::endHeaders)) finishBlock(call);
}

void Http2Codec::handleContinuation(const FrameHeader& header, ByteView payload, CallState& call) {
  if (!pending_ || pending_->streamId != header.streamId()) {
    throw ParseException("CONTINUATION frame without a header block on stream " + std::to_string(header.streamId()));
  }
  appendBlock(*pending_, payload, kFrameHeaderSize + payload.size());
  if (header.hasFlag(FrameFlag::endHeaders)) finishBlock(call);
}

void Http2Codec::appendBlock(PendingBlock& pending, ByteView fragment, std::size_t frameBytes) {
  if (pending.block.size() + fragment.size() > kMaxHeaderBlock) throw ParseException("header too long");
  pending.block.insert(pending.block.end(), fragment.begin(), fragment.end());
  pending.wireBytes += frameBytes;
}

void Http2Codec::finishBlock(CallState& call) {
  PendingBlock block = std::move(*pending_);
  pending_.reset();
  // The encoding side may grow its table up to what the receiving side advertised.
  hpackDecoder_.setSizeLimit(connection_->setting(otherSide(decodes_)).headerTableSize);
  std::vector<Header> fields = hpackDecoder_.decode(block.block);

  if (block.type == FrameType::pushPromise) {
    // Pushed streams are refused: the block was decoded only to keep the table in step, and the
    // client never learns of the promise.
    Bytes payload;
    appendUint32(payload, Http2Error::refusedStream);
    writeFrame(call.result.reply, FrameType::rstStream, 0, block.promisedId, payload);
    return;
  }

  const std::uint32_t wireId = block.streamId;
  if (decodes_ == Http2Side::client) {
    Http2Stream* stream = connection_->stream(wireId);
    if (stream && stream->request && !stream->requestComplete) {
      stream->requestTrailers = trailersFrom(fields);
      stream->requestWireBytes += block.wireBytes;
    } else {
      createMessage(wireId, fields);
      connection_->noteStreamId(Http2Side::client, wireId);
      connection_->openOutbound(Http2Side::client, wireId);
      connection_->stream(wireId)->requestWireBytes = block.wireBytes;
    }
    if (block.endStream) complete(wireId, call);
    return;
  }

  std::optional<std::uint32_t> clientId = connection_->clientIdFor(wireId);
  if (!clientId) {
    // A stream that was reset or has ended: frames still in flight are dropped.
    if (wireId <= connection_->highestStreamId(Http2Side::server)) return;
    throw ParseException("HEADERS frame on stream " + std::to_string(wireId) + " without a request");
  }
  Http2Stream* stream = connection_->stream(*clientId);
  if (stream->response && !stream->responseComplete) {
    stream->responseTrailers = trailersFrom(fields);
    stream->responseWireBytes += block.wireBytes;
  } else {
    if (!createMessage(*clientId, fields)) return;  // an interim (1xx) response
    stream->responseWireBytes = block.wireBytes;
  }
  if (block.endStream) complete(*clientId, call);
}

void Http2Codec::handleData(const FrameHeader& header, ByteView payload, CallState& call) {
  std::size_t pos = 0;
  std::size_t padLength = 0;
  if (header.hasFlag(FrameFlag::padded)) {
    if (payload.empty()) throw ParseException("DATA frame padding exceeds its payload");
    padLength = payload[0];
    pos = 1;
  }
  if (pos + padLength > payload.size()) throw ParseException("DATA frame padding exceeds its payload");
  const std::uint32_t wireId = header.streamId();
  const bool endStream = header.hasFlag(FrameFlag::endStream);
  // The whole payload, padding included, counts against the sender's windows.
  if (!payload.empty()) {
    call.connectionCredit += payload.size();
    if (!endStream) call.streamCredit[wireId] += payload.size();
  }

  std::optional<std::uint32_t> clientId =
      decodes_ == Http2Side::client ? std::optional<std::uint32_t>(wireId) : connection_->clientIdFor(wireId);
  Http2Stream* stream = clientId ? connection_->stream(*clientId) : nullptr;
  HttpMessage* message = nullptr;
  if (stream != nullptr) {
    if (decodes_ == Http2Side::client && !stream->requestComplete) message = stream->request.get();
    if (decodes_ == Http2Side::server && !stream->responseComplete) message = stream->response.get();
  }
  if (message == nullptr) {
    if (wireId <= connection_->highestStreamId(decodes_)) {
      call.streamCredit.erase(wireId);  // the stream is gone; only the connection window counts
      return;
    }
    throw ParseException("DATA frame on stream " + std::to_string(wireId) + " without a message");
  }

  ByteView data = payload.subspan(pos, payload.size() - pos - padLength);
  if (!message->body) message->body.emplace();
  if (message->body->size() + data.size() > kMaxBody) throw ParserException("Body length exceeds 4096000");
  message->body->insert(message->body->end(), data.begin(), data.end());
  (decodes_ == Http2Side::client ? stream->requestWireBytes : stream->responseWireBytes) +=
      kFrameHeaderSize + payload.size();
  if (endStream) complete(*clientId, call);
}

void Http2Codec::handleRstStream(const FrameHeader& header, ByteView payload, CallState& call) {
  if (payload.size() != 4) throw ParseException("Invalid RST_STREAM frame length");
  const std::uint32_t wireId = header.streamId();
  std::optional<std::uint32_t> translated = connection_->translate(decodes_, wireId);
  std::optional<std::uint32_t> clientId =
      decodes_ == Http2Side::client ? std::optional<std::uint32_t>(wireId) : translated;
  if (translated && *translated != 0) {
    writeFrame(call.result.forward, FrameType::rstStream, header.flags, *translated, payload);
  }
  if (clientId && *clientId != 0) connection_->resetStream(*clientId);
}

void Http2Codec::forwardTranslated(const FrameHeader& header, ByteView payload, CallState& call) {
  std::optional<std::uint32_t> id = connection_->translate(decodes_, header.streamId());
  if (!id) return;  // a stream the other side does not know: nothing to tell it
  FrameHeader out = header;
  out.streamIdentifier = (header.streamIdentifier & 0x80000000u) | *id;
  Bytes body(payload.begin(), payload.end());
  if (header.type == FrameType::priority && body.size() == 5) {
    std::uint32_t dependency = readUint32(payload, 0);
    std::uint32_t mapped = connection_->translate(decodes_, dependency & 0x7fffffffu).value_or(0);
    Bytes dep;
    appendUint32(dep, (dependency & 0x80000000u) | mapped);
    std::copy(dep.begin(), dep.end(), body.begin());
  }
  out.encodeTo(call.result.forward);
  call.result.forward.insert(call.result.forward.end(), body.begin(), body.end());
}

void Http2Codec::complete(std::uint32_t clientId, CallState& call) {
  Http2Stream* stream = connection_->stream(clientId);
  std::shared_ptr<HttpMessage> message;
  std::size_t wireBytes = 0;
  if (decodes_ == Http2Side::client) {
    stream->requestComplete = true;
    message = stream->request;
    wireBytes = stream->requestWireBytes;
  } else {
    stream->responseComplete = true;
    message = stream->response;
    wireBytes = stream->responseWireBytes;
    connection_->closeUpstream(clientId);
  }
  message->streamId = static_cast<int>(clientId);
  message->packageSize = static_cast<std::int64_t>(wireBytes);
  gunzipBody(*message);
  call.result.message = std::move(message);
  call.result.wireSize = wireBytes;
  call.completed = true;
}

Bytes Http2Codec::headerBlockFrames(ByteView block, std::uint32_t streamId, std::uint8_t endFlags, Http2Side to) const {
  const std::size_t maxFrame = connection_->setting(to).maxFrameSize;
  Bytes out;
  std::size_t offset = 0;
  bool first = true;
  do {
    std::size_t n = std::min(maxFrame, block.size() - offset);
    bool last = offset + n == block.size();
    std::uint8_t flags = (first ? endFlags : 0) | (last ? FrameFlag::endHeaders : 0);
    writeFrame(out, first ? FrameType::headers : FrameType::continuation, flags, streamId, block.subspan(offset, n));
    offset += n;
    first = false;
  } while (offset < block.size());
  return out;
}

Bytes Http2Codec::encode(HttpMessage& message) {
  if (!message.streamId) throw std::invalid_argument("An HTTP/2 message needs a stream id");
  const auto clientId = static_cast<std::uint32_t>(*message.streamId);
  const Http2Side to = otherSide(decodes_);
  Http2Stream* stream = connection_->stream(clientId);
  if (stream == nullptr) {
    logDebug("HTTP/2 stream {} was reset; its {} is not written", clientId,
             message.isRequest() ? "request" : "response");
    return {};
  }

  std::optional<Bytes> body = message.body;
  if (body && message.headers.isGzip()) body = compress::gzipEncode(*body);
  if (body && message.headers.contains("Content-Length"))
    message.headers.setContentLength(static_cast<std::int64_t>(body->size()));

  std::vector<Header> fields = encodeHeaders(message);
  const std::optional<HttpHeaders>& trailers =
      to == Http2Side::server ? stream->requestTrailers : stream->responseTrailers;
  std::vector<Header> trailerFields;
  if (trailers) appendRegularFields(trailerFields, *trailers);

  const std::uint32_t wireId = to == Http2Side::server ? connection_->upstreamIdFor(clientId) : clientId;
  const bool endsWithHeaders = !body && trailerFields.empty();
  Bytes out = headerBlockFrames(hpackEncoder_.encode(fields), wireId, endsWithHeaders ? FrameFlag::endStream : 0, to);
  if (!endsWithHeaders) {
    Bytes trailerFrames;
    if (!trailerFields.empty())
      trailerFrames = headerBlockFrames(hpackEncoder_.encode(trailerFields), wireId, FrameFlag::endStream, to);
    connection_->queueBody(to, wireId, std::move(body), std::move(trailerFrames));
  }
  Bytes data = connection_->flush(to);
  out.insert(out.end(), data.begin(), data.end());
  // The response ends the stream on both sides; what is still queued goes out as windows open.
  if (to == Http2Side::client) connection_->removeStream(clientId);
  return out;
}

// ---- requests ----

std::shared_ptr<HttpMessage> Http2RequestDecoder::createMessage(std::uint32_t streamId,
                                                                const std::vector<Header>& fields) {
  const Header* method = findField(fields, ":method");
  const Header* path = findField(fields, ":path");
  const Header* version = findField(fields, ":version");
  if (method == nullptr) throw ParseException("HTTP/2 request without :method");
  if (path == nullptr) throw ParseException("HTTP/2 request without :path");
  HttpMethod m;
  try {
    m = methodValueOf(latin1ToUtf8(method->value));
  } catch (const std::invalid_argument& e) {
    throw ParseException(e.what());
  }
  auto request =
      std::make_shared<HttpRequest>(m, latin1ToUtf8(path->value), version ? latin1ToUtf8(version->value) : "HTTP/2");
  addRegularFields(request->headers, fields);
  connection_->putStreamRequest(streamId, request);
  return request;
}

std::vector<Header> Http2RequestDecoder::encodeHeaders(const HttpMessage& message) const {
  const auto& request = static_cast<const HttpRequest&>(message);
  const Url* url = request.requestUri();
  if (url == nullptr) throw std::invalid_argument("HTTP/2 request without an absolute target: " + request.uri());
  std::string authority = url->hostForUrl();
  if (url->port && url->port != Url::defaultPort(url->scheme)) authority += ":" + std::to_string(*url->port);
  std::string path = request.uri();
  if (HostAndPort::startsWithScheme(path)) {
    path = url->path.empty() ? "/" : url->path;
    if (url->query) path += "?" + *url->query;
  }
  std::vector<Header> fields = {
      {":method", methodText(request.method)},
      {":scheme", url->scheme},
      {":authority", wireOctets(authority)},
      {":path", wireOctets(path)},
  };
  appendRegularFields(fields, request.headers);
  return fields;
}

// ---- responses ----

std::shared_ptr<HttpMessage> Http2ResponseDecoder::createMessage(std::uint32_t streamId,
                                                                 const std::vector<Header>& fields) {
  const Header* status = findField(fields, ":status");
  const Header* version = findField(fields, ":version");
  if (status == nullptr) throw ParseException("HTTP/2 response without :status");
  std::int64_t code = 0;
  try {
    code = parseDecimal(status->value);
  } catch (const FormatException&) {
    throw ParseException("Invalid :status " + latin1ToUtf8(status->value));
  }
  if (code < 0 || code > 999) throw ParseException("Invalid :status " + latin1ToUtf8(status->value));
  // Interim answers (100 Continue, 103 Early Hints) carry nothing the exchange needs.
  if (code >= 100 && code < 200) return nullptr;
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(static_cast<int>(code)),
                                                 version ? latin1ToUtf8(version->value) : "HTTP/2");
  response->requestId = connection_->getStreamRequest(streamId)->requestId;
  addRegularFields(response->headers, fields);
  connection_->putStreamResponse(streamId, response);
  return response;
}

std::vector<Header> Http2ResponseDecoder::encodeHeaders(const HttpMessage& message) const {
  const auto& response = static_cast<const HttpResponse&>(message);
  std::vector<Header> fields = {{":status", std::to_string(response.status.code)}};
  appendRegularFields(fields, response.headers);
  return fields;
}

}  // namespace lumiqo
