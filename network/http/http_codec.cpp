#include "network/http/http_codec.h"

#include <cstdio>
#include <algorithm>
#include <charconv>
#include <new>

#include "base/errors.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/compress.h"
#include "network/http/body_budget.h"

namespace lumiqo {

// ---- body compression helpers ----

Bytes gzipDecode(ByteView bytes, bool* ok) {
  try {
    Bytes out = compress::gzipDecode(bytes);
    if (ok != nullptr) *ok = true;
    return out;
  } catch (const compress::CompressError& e) {
    logError("gzipDecode error: {}", e.what());
    if (ok != nullptr) *ok = false;
    return Bytes(bytes.begin(), bytes.end());
  }
}

Bytes gzipEncode(ByteView bytes) { return compress::gzipEncode(bytes); }

Bytes brDecode(ByteView bytes, bool* ok) {
  try {
    Bytes out = compress::brotliDecode(bytes);
    if (ok != nullptr) *ok = true;
    return out;
  } catch (const compress::CompressError& e) {
    logError("brDecode error: {}", e.what());
    if (ok != nullptr) *ok = false;
    return Bytes(bytes.begin(), bytes.end());
  }
}

std::string toString(State state) {
  switch (state) {
    case State::readInitial: return "State.readInitial";
    case State::readHeader: return "State.readHeader";
    case State::body: return "State.body";
    case State::done: return "State.done";
  }
  return "State.readInitial";
}

namespace {

bool validVersion(std::string_view v) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return v.size() == 8 && v.starts_with("HTTP/") && digit(v[5]) && v[6] == '.' && digit(v[7]);
}

std::string joinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += parts[i];
  }
  return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

// Sets a framing header's value, keeping its spelling and place when it is already there.
void setLength(HttpHeaders& headers, std::size_t length) {
  std::string value = std::to_string(length);
  if (auto* list = headers.getList("Content-Length")) {
    list->assign(1, std::move(value));
  } else {
    headers.add("Content-Length", std::move(value));
  }
}

// True when every Content-Length value is 0; fails when one is not a number.
bool lengthIsZero(const HttpHeaders& headers) {
  const auto* list = headers.getList("Content-Length");
  if (list == nullptr) return true;
  bool zero = true;
  for (const auto& v : *list) {
    std::int64_t n = 0;
    try {
      n = parseDecimal(v);
    } catch (const FormatException&) {
      throw ParseException("Invalid Content-Length: " + excerpt(v));
    }
    zero = zero && n == 0;
  }
  return zero;
}

}  // namespace

// ---- decoding ----

HttpCodec::~HttpCodec() { releaseBodyShare(); }

void HttpCodec::releaseBodyShare() {
  // The budget covers bodies being read: a finished (or abandoned) message's body is the
  // listeners' to keep or let go.
  if (result_.message) result_.message->bodyShare.reset();
}

void HttpCodec::reset() {
  releaseBodyShare();
  state_ = State::readInitial;
  result_ = DecoderResult{};
  bodyReader_.reset();
  pos_ = ParsePosition{};
  headerStart_ = 0;
  streaming_ = false;
  streamedWire_ = 0;
}

DecoderResult HttpCodec::decode(ByteBuf& buffer) {
  // Bytes already parsed were dropped from under the decoder (the buffer was cleared): the
  // message under way is gone, so never index past what is there.
  if (pos_.scanned > buffer.readableBytes()) reset();
  try {
    if (state_ == State::readInitial) {
      if (skipsLeadingEmptyLines() && pos_.scanned == 0) {
        // Empty lines before a request line are not part of any message.
        while (buffer.isReadable()) {
          ByteView r = buffer.readable();
          if (r[0] == '\n') {
            buffer.skipBytes(1);
          } else if (r[0] == '\r' && r.size() >= 2 && r[1] == '\n') {
            buffer.skipBytes(2);
          } else {
            break;
          }
        }
        // A CR whose LF has not come yet may still be an empty line.
        if (buffer.readableBytes() == 1 && buffer.readable()[0] == '\r') return {};
      }
      if (!buffer.isReadable()) return {};
      if (!parser_.parseInitialLine(buffer.readable(), pos_, startLine_)) return {};
      result_ = DecoderResult{};
      result_.message = createMessage(startLine_);
      // A long target is not kept for the rest of the connection.
      for (auto& part : startLine_) {
        if (part.capacity() > 256) std::string().swap(part);
      }
      headerStart_ = pos_.offset;
      state_ = State::readHeader;
    }
    const ByteView data = buffer.readable();
    if (state_ == State::readHeader) {
      if (!parser_.parseHeaders(data, pos_, headerStart_, result_.message->headers)) return {};
      bodyReader_.emplace(framing(*result_.message), pos_.offset);
      if (spill_) bodyReader_->spillAtLimit();
      headEnd_ = pos_.offset;
      state_ = State::body;
      const BodyFraming& body = bodyReader_->framing();
      const bool hasBody = body.kind == BodyFraming::Kind::chunked || body.kind == BodyFraming::Kind::untilClose ||
                           (body.kind == BodyFraming::Kind::fixed && body.length > 0);
      // A streamed body goes on as it came, in its transfer codings too.
      if (hasBody && streamsBody(*result_.message)) return streamHead(buffer);
    }
    if (state_ == State::body) {
      if (streaming_) return streamBody(buffer, false);
      try {
        if (!bodyReader_->readBody(data, pos_)) return {};
      } catch (const BodyLimitReached&) {
        return spill(buffer, false);
      }
      state_ = State::done;
    }
    return finish(buffer);
  } catch (...) {
    failed();
  }
}

void HttpCodec::failed() {
  reset();
  try {
    throw;
  } catch (const ProxyException&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // The parse failure of a value (an unknown method, a hexadecimal digit) keeps its text.
    throw ParseException(e.what());
  }
}

DecoderResult HttpCodec::decodeEnd(ByteBuf& buffer) {
  if (pos_.scanned > buffer.readableBytes()) reset();
  if (state_ != State::body || !bodyReader_) return {};
  try {
    if (streaming_) return streamBody(buffer, true);
    try {
      if (!bodyReader_->readEnd(buffer.readable(), pos_)) return {};
    } catch (const BodyLimitReached&) {
      return spill(buffer, true);
    }
    state_ = State::done;
    return finish(buffer);
  } catch (...) {
    failed();
  }
}

DecoderResult HttpCodec::finish(ByteBuf& buffer) {
  HttpMessage& message = *result_.message;
  if (defer_) {
    message.body = bodyReader_->takeWireBody();
    message.transferCodings = bodyReader_->framing().codings;
    message.bodyStillEncoded = message.body && !message.body->empty() && message.headers.isGzip();
  } else {
    message.body = bodyReader_->takeBody();
  }
  if (!defer_ && message.body && !message.body->empty() && message.headers.isGzip()) {
    // The header stays, so the body is compressed again on its way out.
    bool ok = false;
    Bytes decoded = gzipDecode(*message.body, &ok);
    if (ok) {
      message.body = std::move(decoded);
    } else {
      message.bodyStillEncoded = true;
    }
  }
  result_.isDone = true;
  result_.wireSize = pos_.offset;
  buffer.skipBytes(pos_.offset);
  DecoderResult out = std::move(result_);
  reset();
  messageDone(out);
  return out;
}

void HttpCodec::consume(ByteBuf& buffer, std::size_t count) {
  buffer.skipBytes(count);
  pos_.offset -= count;
  pos_.scanned -= count;
  headerStart_ = 0;
  bodyReader_->rebase(count);
}

DecoderResult HttpCodec::streamHead(ByteBuf& buffer) {
  result_.message->body.emplace();
  return beginStream(buffer, false);
}

DecoderResult HttpCodec::spill(ByteBuf& buffer, bool atEnd) {
  const ByteView data = buffer.readable();
  Bytes wire(data.begin() + static_cast<std::ptrdiff_t>(headEnd_),
             data.begin() + static_cast<std::ptrdiff_t>(pos_.offset));
  // What was decoded so far (within the limit, and the reports' shared budget) stays as the
  // body's first part.
  Bytes first = bodyReader_->takeNew();
  if (defer_) {
    const std::size_t granted = takeBodyShare(*result_.message, first.size());
    if (granted < first.size()) {
      first.resize(granted);
      result_.bodyCut = true;
    }
  }
  result_.message->body = std::move(first);
  DecoderResult out = beginStream(buffer, atEnd);
  out.bytes.insert(out.bytes.begin(), wire.begin(), wire.end());
  out.overLimit = true;
  return out;
}

DecoderResult HttpCodec::beginStream(ByteBuf& buffer, bool atEnd) {
  streaming_ = true;
  bodyReader_->stream();
  // Until the whole body is there it stays in its content (and transfer) codings.
  result_.message->bodyStillEncoded = result_.message->headers.isGzip() || !bodyReader_->framing().codings.empty();
  if (defer_) result_.message->transferCodings = bodyReader_->framing().codings;
  streamedWire_ = pos_.offset;
  consume(buffer, pos_.offset);
  // What came with the head goes on with it (up to the whole body).
  DecoderResult out;
  if (buffer.isReadable() || atEnd) out = streamBody(buffer, atEnd);
  if (!out.isDone) {
    out.isDone = true;
    out.stream = StreamPart::head;
    out.message = result_.message;
    out.wireSize = streamedWire_;
    out.bodyCut = result_.bodyCut;
  }
  if (out.stream == StreamPart::body) out.stream = StreamPart::head;
  out.withHead = true;
  return out;
}

DecoderResult HttpCodec::streamBody(ByteBuf& buffer, bool atEnd) {
  const ByteView data = buffer.readable();
  const bool done = atEnd ? bodyReader_->readEnd(data, pos_) : bodyReader_->readBody(data, pos_);
  const std::size_t taken = pos_.offset;
  if (taken == 0 && !done) return {};

  // The body keeps what fits under the limit; the rest only passes through.
  HttpMessage& message = *result_.message;
  Bytes& body = message.body ? *message.body : message.body.emplace();
  Bytes decoded = bodyReader_->takeNew();
  std::size_t room = body.size() < streamedBodyLimit_ ? streamedBodyLimit_ - body.size() : 0;
  // A proxy connection's reports share one budget with every other.
  if (defer_ && room > 0 && !decoded.empty()) room = takeBodyShare(message, std::min(room, decoded.size()));
  if (decoded.size() > room) result_.bodyCut = true;
  body.insert(body.end(), decoded.begin(),
              decoded.begin() + static_cast<std::ptrdiff_t>(std::min(room, decoded.size())));

  DecoderResult out;
  out.isDone = true;
  out.stream = done ? StreamPart::end : StreamPart::body;
  out.message = result_.message;
  out.bodyCut = result_.bodyCut;
  out.bytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
  streamedWire_ += taken;
  out.wireSize = streamedWire_;
  consume(buffer, taken);
  if (!done) return out;

  if (defer_) {
    // Decoded off the loop for the report, if at all.
    message.bodyStillEncoded = message.headers.isGzip() && !body.empty();
  } else if (!out.bodyCut && message.bodyStillEncoded && !body.empty()) {
    bool ok = false;
    Bytes plain = gzipDecode(body, &ok);
    if (ok) {
      body = std::move(plain);
      message.bodyStillEncoded = false;
    }
  } else if (!out.bodyCut) {
    message.bodyStillEncoded = false;
  }
  reset();
  messageDone(out);
  return out;
}

// ---- encoding ----

namespace {

// The head's text: the start line, a line per header value, the empty line.
std::string headText(std::string_view line, const HttpHeaders& headers, std::size_t size) {
  std::string head;
  head.reserve(size);
  head += line;
  headers.forEach([&](const std::string& name, const HeaderValues& values) {
    for (const auto& v : values) {
      head += name;
      head += ": ";
      head += v;
      head += "\r\n";
    }
  });
  head += "\r\n";
  return head;
}

// The head in Latin-1 with room for `extra` bytes after it. A head that is ASCII throughout (nearly
// every one) is its own encoding and is written straight into the bytes.
// Whatever a field came from, a line end or NUL inside it, or a name that a colon or white space
// would split differently, never reaches the wire (see isValidHeaderValue).
void requireWritable(const std::string& name, const std::string& value) {
  if (!isWritableHeaderField(name, value))
    throw ParseException(headerFieldError(name, value).value_or("Invalid header"));
}

Bytes encodeHead(std::string_view line, const HttpHeaders& headers, std::size_t extra) {
  // The start line (a target or reason phrase a rule, a script or the editor made) ends once.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != line.size() - 2) {
    throw ParseException("Invalid start line: a line end or NUL inside it");
  }
  std::size_t size = line.size() + 2;
  bool ascii = isAscii(line);
  headers.forEach([&](const std::string& name, const HeaderValues& values) {
    for (const auto& v : values) {
      requireWritable(name, v);
      size += name.size() + v.size() + 4;
      ascii = ascii && isAscii(name) && isAscii(v);
    }
  });
  Bytes out;
  if (!ascii) {
    out = utf8ToLatin1(headText(line, headers, size));
    out.reserve(out.size() + extra);
    return out;
  }
  out.reserve(size + extra);
  auto append = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  append(line);
  headers.forEach([&](const std::string& name, const HeaderValues& values) {
    for (const auto& v : values) {
      append(name);
      append(": ");
      append(v);
      append("\r\n");
    }
  });
  append("\r\n");
  return out;
}

}  // namespace

// The start line being written, in room this thread keeps.
std::string& startLineRoom() {
  thread_local std::string line;
  if (line.capacity() > 4096) std::string().swap(line);
  return line;
}

Bytes encodeHeadAsIs(const HttpCodec& codec, const HttpMessage& message, std::size_t room) {
  std::string& line = startLineRoom();
  codec.writeInitialLine(message, line);
  return encodeHead(line, message.headers, room);
}

Bytes HttpCodec::encode(HttpMessage& message) {
  std::string& line = startLineRoom();
  writeInitialLine(message, line);
  HttpHeaders& headers = message.headers;

  const bool bodyless = bodylessOnWire(message);
  const Bytes* body = (message.body && !bodyless) ? &*message.body : nullptr;
  // The body as it came goes on as it came (its content coding still what the headers say);
  // so does one never decoded. Only a plain body with a gzip header is compressed here.
  bool asItCame = message.bodyStillEncoded;
  if (body != nullptr && message.wireBody && message.wireGzip == headers.isGzip()) {
    body = &*message.wireBody;
    asItCame = true;
  } else if (message.wireBody) {
    asItCame = false;
  }
  Bytes compressed;
  if (body != nullptr && !body->empty() && headers.isGzip() && !asItCame) {
    compressed = gzipEncode(*body);
    body = &compressed;
  }
  // Transfer codings still on the body are sent as they came, chunked last.
  const bool codedTransfer = asItCame && body != nullptr && !body->empty() && !message.transferCodings.empty();
  if (codedTransfer) {
    std::string codings;
    for (const auto& c : message.transferCodings) codings += c + ", ";
    headers.set("Transfer-Encoding", codings + "chunked");
    headers.remove("Content-Length");
    char size[32];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", body->size());
    Bytes out = encodeHead(line, headers, body->size() + static_cast<std::size_t>(n) + 7);
    out.insert(out.end(), size, size + n);
    out.insert(out.end(), body->begin(), body->end());
    static constexpr std::string_view kEnd = "\r\n0\r\n\r\n";
    out.insert(out.end(), kEnd.begin(), kEnd.end());
    return out;
  }

  // Bodies always go out with a length.
  const bool chunked = headers.isChunked();
  headers.remove("Transfer-Encoding");
  if (bodyless) {
    // The length describes a body that was not sent (HEAD, 304): it stays as it is.
  } else if (body == nullptr || (body->empty() && !chunked)) {
    if (needsLength()) {
      setLength(headers, 0);
    } else if (!lengthIsZero(headers)) {
      headers.remove("Content-Length");
    }
  } else {
    setLength(headers, body->size());
  }

  Bytes out = encodeHead(line, headers, body != nullptr ? body->size() : 0);
  if (body != nullptr) out.insert(out.end(), body->begin(), body->end());
  return out;
}

// ---- requests ----

std::shared_ptr<HttpMessage> HttpRequestCodec::createMessage(const std::vector<std::string>& parts) {
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || !validVersion(parts[2]) ||
      (parts[0] + parts[1]).find('\t') != std::string::npos) {
    throw ParseException("Invalid request line: " + joinParts(parts));
  }
  HttpMethod method;
  try {
    method = methodValueOf(parts[0]);
  } catch (const std::invalid_argument& e) {
    throw ParseException(e.what());
  }
  return std::make_shared<HttpRequest>(method, parts[1], parts[2]);
}

BodyFraming HttpRequestCodec::framing(const HttpMessage& message) {
  const HttpHeaders& headers = message.headers;
  // Two Host fields name two targets: peers could pick different ones.
  if (const auto* hosts = headers.getList("Host"); hosts != nullptr && hosts->size() > 1) {
    throw ParseException("Invalid request: more than one Host field");
  }
  BodyFraming body = BodyFraming::of(headers, false);
  if (headers.contains("Transfer-Encoding") && headers.contains("Content-Length")) {
    // Transfer-Encoding wins; the connection ends after the answer, so that nothing sent after
    // such a request is read with a framing another hop may have read differently.
    const_cast<HttpRequest&>(static_cast<const HttpRequest&>(message)).lastOnConnection = true;
  }
  return body;
}

namespace {

// The uri to send: an absolute "http://" uri takes the Host header's value as its authority when
// the Host header names another host (a rule or script changed it). Userinfo is kept.
std::string requestTarget(const HttpRequest& request) {
  const std::string& uri = request.uri();
  if (!uri.starts_with("http://")) return uri;
  auto host = request.headers.host();
  if (!host || host->empty() || host->find_first_of(" \t/?#@") != std::string::npos) return uri;
  constexpr std::size_t kStart = 7;
  std::size_t end = uri.find_first_of("/?#", kStart);
  if (end == std::string::npos) end = uri.size();
  std::string_view authority(uri.data() + kStart, end - kStart);
  auto at = authority.rfind('@');
  const std::size_t hostStart = at == std::string_view::npos ? kStart : kStart + at + 1;
  std::string_view hostPort(uri.data() + hostStart, end - hostStart);
  if (equalsIgnoreCase(hostPort, *host)) return uri;
  if (const Url* url = request.requestUri(); url != nullptr && equalsIgnoreCase(url->hostForUrl(), *host)) {
    return uri;
  }
  return uri.substr(0, hostStart) + *host + uri.substr(end);
}

}  // namespace

void HttpRequestCodec::writeInitialLine(const HttpMessage& message, std::string& line) const {
  const auto& request = dynamic_cast<const HttpRequest&>(message);
  const std::string_view method = methodText(request.method);
  const std::string target = requestTarget(request);
  line.clear();
  line.append(method).append(" ").append(target).append(" ").append(request.protocolVersion).append("\r\n");
}

// ---- responses ----

std::shared_ptr<HttpMessage> HttpResponseCodec::createMessage(const std::vector<std::string>& parts) {
  // "HTTP/1.1 200" without a reason phrase is accepted with an empty one.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (parts.size() < 2 || !validVersion(parts[0]) || parts[1].size() != 3 ||
      !std::all_of(parts[1].begin(), parts[1].end(), digit) || parts[1][0] == '0') {
    throw ParseException("Invalid status line: " + joinParts(parts));
  }
  int code = std::stoi(parts[1]);
  reading_.reset();  // a new answer: its request is taken when its headers are complete
  return std::make_shared<HttpResponse>(HttpStatus{code, parts.size() == 3 ? parts[2] : std::string()}, parts[0]);
}

BodyFraming HttpResponseCodec::framing(const HttpMessage& message) {
  // The response object is this codec's own, made by createMessage.
  auto& response = const_cast<HttpResponse&>(static_cast<const HttpResponse&>(message));
  const int code = response.status.code;
  std::shared_ptr<HttpRequest> request = expected_.empty() ? nullptr : expected_.front();
  const HttpMethod method = request ? request->method : HttpMethod::get;
  reading_ = request;
  if (request) {
    response.request = request;
    response.requestId = request->requestId;
  }
  if ((code >= 200 || code == 101) && !expected_.empty()) expected_.pop_front();
  const bool bodyless = method == HttpMethod::head || code < 200 || code == 204 || code == 304 ||
                        (method == HttpMethod::connect && code < 300);
  if (bodyless) return BodyFraming{BodyFraming::Kind::none, 0, {}};
  return BodyFraming::of(response.headers, true);
}

bool HttpResponseCodec::bodylessOnWire(const HttpMessage& message) const {
  const auto& response = dynamic_cast<const HttpResponse&>(message);
  const int code = response.status.code;
  if ((code >= 100 && code < 200) || code == 204 || code == 304) return true;
  if (auto request = response.request.lock()) {
    if (request->method == HttpMethod::head) return true;
    if (request->method == HttpMethod::connect && code >= 200 && code < 300) return true;
  }
  return false;
}

void HttpResponseCodec::writeInitialLine(const HttpMessage& message, std::string& line) const {
  const auto& response = dynamic_cast<const HttpResponse&>(message);
  char code[16];
  const auto written = std::to_chars(code, code + sizeof code, response.status.code);
  const std::string_view codeText(code, static_cast<std::size_t>(written.ptr - code));
  line.clear();
  line.append(response.protocolVersion).append(" ").append(codeText).append(" ");
  line.append(response.status.reasonPhrase).append("\r\n");
}

}  // namespace lumiqo
