#include "network/http/body_reader.h"

#include <algorithm>
#include <limits>

#include "base/errors.h"
#include "base/strings.h"
#include "base/compress.h"

namespace lumiqo {

namespace {

// Longest chunk-size line (extensions included).
constexpr std::size_t kMaxChunkLineLength = 102400;

// Calls `action` with each trimmed item of a comma-separated list (empty items included).
template <typename F>
void forEachListItem(std::string_view text, F&& action) {
  while (true) {
    auto comma = text.find(',');
    action(trimView(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t parseLength(std::string_view text, const std::string& value) {
  if (!allDigits(text)) throw ParseException("Invalid Content-Length: " + excerpt(value));
  std::int64_t n = 0;
  for (char c : text) {
    int d = c - '0';
    if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
      throw ParseException("Invalid Content-Length: " + excerpt(value));
    }
    n = n * 10 + d;
  }
  return n;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// chunk-size [ ";" extensions ]: the extensions are ignored.
std::int64_t parseChunkSize(std::string_view line) {
  std::string_view size = line.substr(0, line.find(';'));
  while (!size.empty() && (size.back() == ' ' || size.back() == '\t')) size.remove_suffix(1);
  if (size.empty()) throw ParseException("Invalid chunked encoding line: " + excerpt(line));
  // Non-hexadecimal text fails with the hexadecimal parser's own message.
  if (!std::all_of(size.begin(), size.end(), isHexDigit)) hexToInt(size);
  std::string_view digits = size;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // 16 digits can reach the sign bit: such a size is negative for a 64-bit reader, so refuse it.
  if (digits.size() > 16 || (digits.size() == 16 && digits.front() > '7')) {
    throw ParseException("Invalid chunk size: " + excerpt(size));
  }
  return hexToInt(digits);
}

}  // namespace

BodyFraming BodyFraming::of(const HttpHeaders& headers, bool isResponse) {
  BodyFraming framing;
  if (const auto* te = headers.getList("Transfer-Encoding"); te != nullptr && !te->empty()) {
    std::vector<std::string> codings;
    for (const auto& value : *te) {
      forEachListItem(value, [&](std::string_view item) {
        std::string name = toLowerAscii(trimView(item.substr(0, item.find(';'))));
        if (!name.empty()) codings.push_back(std::move(name));
      });
    }
    if (codings.empty()) throw ParseException("Invalid Transfer-Encoding: " + excerpt(te->front()));
    for (std::size_t i = 0; i < codings.size(); ++i) {
      const std::string& c = codings[i];
      if (c == "chunked") {
        if (i + 1 != codings.size()) throw ParseException("Transfer-Encoding: chunked must be the last coding");
      } else if (c != "gzip" && c != "x-gzip" && c != "deflate" && c != "identity") {
        throw ParseException("Unsupported transfer coding: " + excerpt(c));
      }
    }
    bool chunked = codings.back() == "chunked";
    // Without a final chunked coding only the end of the connection ends the body, which a
    // request cannot use.
    if (!chunked && !isResponse) throw ParseException("Transfer-Encoding of a request must end with chunked");
    framing.kind = chunked ? Kind::chunked : Kind::untilClose;
    for (auto& c : codings) {
      if (c != "chunked" && c != "identity") framing.codings.push_back(c == "x-gzip" ? "gzip" : c);
    }
    return framing;  // Transfer-Encoding overrides any Content-Length
  }
  if (const auto* cl = headers.getList("Content-Length"); cl != nullptr && !cl->empty()) {
    std::optional<std::int64_t> length;
    for (const auto& value : *cl) {
      forEachListItem(value, [&](std::string_view item) {
        std::int64_t n = parseLength(item, value);
        if (length && *length != n) throw ParseException("Conflicting Content-Length values");
        length = n;
      });
    }
    framing.kind = Kind::fixed;
    framing.length = *length;
    return framing;
  }
  framing.kind = isResponse ? Kind::untilClose : Kind::fixed;
  return framing;
}

std::string toString(ReaderState state) {
  switch (state) {
    case ReaderState::readFixedLengthContent: return "ReaderState.readFixedLengthContent";
    case ReaderState::readChunkSize: return "ReaderState.readChunkSize";
    case ReaderState::readChunkedContent: return "ReaderState.readChunkedContent";
    case ReaderState::readChunkEnd: return "ReaderState.readChunkEnd";
    case ReaderState::readTrailer: return "ReaderState.readTrailer";
    case ReaderState::readUntilClose: return "ReaderState.readUntilClose";
    case ReaderState::done: return "ReaderState.done";
  }
  return "ReaderState.done";
}

BodyReader::BodyReader(BodyFraming framing, std::size_t bodyStart)
    : framing_(std::move(framing)), bodyStart_(bodyStart), sectionStart_(bodyStart) {
  switch (framing_.kind) {
    case BodyFraming::Kind::none: state_ = ReaderState::done; break;
    case BodyFraming::Kind::fixed: state_ = ReaderState::readFixedLengthContent; break;
    case BodyFraming::Kind::chunked: state_ = ReaderState::readChunkSize; break;
    case BodyFraming::Kind::untilClose: state_ = ReaderState::readUntilClose; break;
  }
}

void BodyReader::checkLimit(std::size_t bodyLength) const {
  if (streaming_) return;
  if (bodyLength > kMaxBodyLength) {
    if (spill_) throw BodyLimitReached{};
    throw ParserException("Body length exceeds 4096000");
  }
}

bool BodyReader::streamPlain(ByteView data, ParsePosition& pos) {
  const std::size_t from = std::max(pos.offset, bodyStart_);
  std::size_t take = data.size() - from;
  if (state_ == ReaderState::readFixedLengthContent) {
    take = static_cast<std::size_t>(
        std::min<std::uint64_t>(take, static_cast<std::uint64_t>(framing_.length - streamed_)));
    streamed_ += static_cast<std::int64_t>(take);
  }
  auto bytes = data.subspan(from, take);
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  pos.moveTo(from + take);
  if (state_ == ReaderState::readFixedLengthContent && streamed_ == framing_.length) state_ = ReaderState::done;
  return state_ == ReaderState::done;
}

Bytes BodyReader::takeNew() {
  Bytes out = std::move(body_);
  body_.clear();
  return out;
}

void BodyReader::rebase(std::size_t count) {
  bodyStart_ = bodyStart_ > count ? bodyStart_ - count : 0;
  sectionStart_ = sectionStart_ > count ? sectionStart_ - count : 0;
}

bool BodyReader::readBody(ByteView data, ParsePosition& pos) {
  if (streaming_ && (state_ == ReaderState::readFixedLengthContent || state_ == ReaderState::readUntilClose)) {
    return streamPlain(data, pos);
  }
  switch (state_) {
    case ReaderState::done: pos.moveTo(std::max(pos.offset, bodyStart_)); return true;
    case ReaderState::readFixedLengthContent: {
      const std::size_t available = data.size() - bodyStart_;
      const auto length = static_cast<std::uint64_t>(framing_.length);
      checkLimit(static_cast<std::size_t>(std::min<std::uint64_t>(available, length)));
      if (available < length) return false;
      auto bytes = data.subspan(bodyStart_, static_cast<std::size_t>(length));
      body_.assign(bytes.begin(), bytes.end());
      pos.moveTo(bodyStart_ + bytes.size());
      state_ = ReaderState::done;
      return true;
    }
    case ReaderState::readUntilClose: checkLimit(data.size() - bodyStart_); return false;
    default: return readChunked(data, pos);
  }
}

bool BodyReader::readEnd(ByteView data, ParsePosition& pos) {
  if (state_ == ReaderState::done) return true;
  if (state_ != ReaderState::readUntilClose) return false;
  if (streaming_) {
    streamPlain(data, pos);
    state_ = ReaderState::done;
    return true;
  }
  checkLimit(data.size() - bodyStart_);
  auto bytes = data.subspan(bodyStart_);
  body_.assign(bytes.begin(), bytes.end());
  pos.moveTo(data.size());
  state_ = ReaderState::done;
  return true;
}

bool BodyReader::readChunked(ByteView data, ParsePosition& pos) {
  while (true) {
    switch (state_) {
      case ReaderState::readChunkSize: {
        auto line = HttpParse::readLine(data, pos, sectionStart_ + kMaxChunkLineLength, "chunk size line too long");
        if (!line) return false;
        chunkRemaining_ = parseChunkSize(*line);
        if (chunkRemaining_ == 0) {
          state_ = ReaderState::readTrailer;
          sectionStart_ = pos.offset;
        } else {
          state_ = ReaderState::readChunkedContent;
        }
        break;
      }
      case ReaderState::readChunkedContent: {
        const std::size_t available = data.size() - pos.offset;
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(available, static_cast<std::uint64_t>(chunkRemaining_)));
        checkLimit(body_.size() + take);
        auto bytes = data.subspan(pos.offset, take);
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        pos.moveTo(pos.offset + take);
        chunkRemaining_ -= static_cast<std::int64_t>(take);
        if (chunkRemaining_ > 0) return false;
        state_ = ReaderState::readChunkEnd;
        break;
      }
      case ReaderState::readChunkEnd: {
        // The chunk's data must be followed by its line end and nothing else.
        auto line =
            HttpParse::readLine(data, pos, pos.offset + 2, "Invalid chunked encoding: chunk data not followed by CRLF");
        if (!line) return false;
        if (!line->empty()) throw ParseException("Invalid chunked encoding: chunk data not followed by CRLF");
        state_ = ReaderState::readChunkSize;
        sectionStart_ = pos.offset;
        break;
      }
      case ReaderState::readTrailer: {
        HttpParse parser;
        if (!parser.parseHeaders(data, pos, sectionStart_, trailers_)) return false;
        state_ = ReaderState::done;
        return true;
      }
      case ReaderState::done: return true;
      default: return false;
    }
  }
}

std::optional<Bytes> BodyReader::takeWireBody() {
  if (framing_.kind == BodyFraming::Kind::none) return std::nullopt;
  Bytes body = std::move(body_);
  body_.clear();
  return body;
}

std::optional<Bytes> BodyReader::takeBody() {
  if (framing_.kind == BodyFraming::Kind::none) return std::nullopt;
  Bytes body = std::move(body_);
  body_.clear();
  for (auto it = framing_.codings.rbegin(); it != framing_.codings.rend(); ++it) {
    try {
      body = *it == "gzip" ? compress::gzipDecode(body) : compress::deflateDecode(body);
    } catch (const compress::CompressError& e) {
      throw ParseException("Transfer-Encoding " + *it + " does not decode: " + e.what());
    }
  }
  return body;
}

}  // namespace lumiqo
