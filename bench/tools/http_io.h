// Minimal HTTP/1.1 reading for the benchmark tools: a receive buffer, message heads and bodies.
// Only what the origin and the load generator need; bodies are counted and thrown away.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Receive buffer: bytes [begin, end) are read but not yet used.
class RecvBuffer {
 public:
  explicit RecvBuffer(std::size_t size = 64 * 1024) : buf_(size) {}

  const char* data() const { return buf_.data() + begin_; }
  std::size_t size() const { return end_ - begin_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Room to read into at the end, moving unread bytes to the front when the tail is full.
  asio::mutable_buffer space() {
    if (end_ == buf_.size() && begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buf_.size()) throw HttpError("message head too large");
    return asio::buffer(buf_.data() + end_, buf_.size() - end_);
  }
  void commit(std::size_t n) { end_ += n; }
  void clear() { begin_ = end_ = 0; }
  // The whole buffer as scratch space for bytes that are only counted; only when empty.
  asio::mutable_buffer scratch(std::size_t max) { return asio::buffer(buf_.data(), std::min(max, buf_.size())); }

 private:
  std::vector<char> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The parts of a request or response head that framing depends on.
struct Head {
  // Response: status code. Request: 0.
  int status = 0;
  // Request only.
  std::string method;
  std::string target;
  std::int64_t contentLength = -1;
  bool chunked = false;
  bool close = false;
  std::size_t headSize = 0;
};

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline bool icontains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (iequals(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

inline std::string_view trimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Parses a head (start line and header lines, ending with the empty line). Throws HttpError.
inline Head parseHead(std::string_view text, bool isResponse) {
  Head h;
  h.headSize = text.size();
  std::size_t eol = text.find("\r\n");
  if (eol == std::string_view::npos) throw HttpError("no start line");
  std::string_view start = text.substr(0, eol);
  bool http10 = false;
  if (isResponse) {
    // HTTP/1.1 200 OK
    if (start.size() < 12 || start.substr(0, 5) != "HTTP/") throw HttpError("bad status line");
    http10 = start.substr(5, 3) == "1.0";
    std::string_view code = start.substr(9, 3);
    int value = 0;
    for (char c : code) {
      if (c < '0' || c > '9') throw HttpError("bad status code");
      value = value * 10 + (c - '0');
    }
    h.status = value;
  } else {
    std::size_t sp1 = start.find(' ');
    std::size_t sp2 = start.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) throw HttpError("bad request line");
    h.method = std::string(start.substr(0, sp1));
    h.target = std::string(start.substr(sp1 + 1, sp2 - sp1 - 1));
    http10 = start.substr(sp2 + 1) == "HTTP/1.0";
  }
  bool keepAlive = false;
  std::size_t pos = eol + 2;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos || end == pos) break;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw HttpError("bad header line");
    std::string_view name = trimView(line.substr(0, colon));
    std::string_view value = trimView(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
      std::int64_t n = 0;
      if (value.empty()) throw HttpError("bad content-length");
      for (char c : value) {
        if (c < '0' || c > '9') throw HttpError("bad content-length");
        n = n * 10 + (c - '0');
      }
      h.contentLength = n;
    } else if (iequals(name, "transfer-encoding")) {
      h.chunked = icontains(value, "chunked");
    } else if (iequals(name, "connection") || iequals(name, "proxy-connection")) {
      if (icontains(value, "close")) h.close = true;
      if (icontains(value, "keep-alive")) keepAlive = true;
    }
  }
  if (http10 && !keepAlive) h.close = true;
  return h;
}

// Reads until a whole head is buffered, parses it and drops it from the buffer.
template <class Stream>
asio::awaitable<Head> readHead(Stream& s, RecvBuffer& buf, bool isResponse) {
  std::size_t scanned = 0;
  for (;;) {
    std::string_view view(buf.data(), buf.size());
    std::size_t from = scanned > 3 ? scanned - 3 : 0;
    std::size_t end = view.find("\r\n\r\n", from);
    if (end != std::string_view::npos) {
      Head h = parseHead(view.substr(0, end + 4), isResponse);
      buf.consume(end + 4);
      co_return h;
    }
    scanned = view.size();
    std::size_t n = co_await s.async_read_some(buf.space(), asio::use_awaitable);
    buf.commit(n);
  }
}

// Drops n body bytes, from the buffer first and then from the stream; `count(bytes)` sees each piece.
template <class Stream, class Count>
asio::awaitable<void> skipBytes(Stream& s, RecvBuffer& buf, std::int64_t n, Count& count) {
  std::size_t have = std::min<std::int64_t>(n, std::int64_t(buf.size()));
  if (have > 0) {
    buf.consume(have);
    count(have);
    n -= std::int64_t(have);
  }
  while (n > 0) {
    std::size_t got = co_await s.async_read_some(buf.scratch(std::size_t(n)), asio::use_awaitable);
    count(got);
    n -= std::int64_t(got);
  }
}

template <class Stream>
asio::awaitable<std::string_view> readLine(Stream& s, RecvBuffer& buf) {
  for (;;) {
    std::string_view view(buf.data(), buf.size());
    std::size_t end = view.find("\r\n");
    if (end != std::string_view::npos) co_return view.substr(0, end + 2);
    if (view.size() > 4096) throw HttpError("chunk line too long");
    std::size_t n = co_await s.async_read_some(buf.space(), asio::use_awaitable);
    buf.commit(n);
  }
}

// Reads and drops the body that the head announces. Returns false when the body ran to the end
// of the stream (the connection cannot be used again).
template <class Stream, class Count>
asio::awaitable<bool> skipBody(Stream& s, RecvBuffer& buf, const Head& h, bool isResponse, Count& count) {
  if (isResponse && (h.status / 100 == 1 || h.status == 204 || h.status == 304)) co_return true;
  if (h.chunked) {
    for (;;) {
      std::string_view line = co_await readLine(s, buf);
      std::int64_t size = 0;
      std::size_t i = 0;
      for (; i < line.size(); ++i) {
        char c = line[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) break;
        size = size * 16 + d;
      }
      if (i == 0) throw HttpError("bad chunk size");
      buf.consume(line.size());
      if (size == 0) {
        // trailers up to the empty line
        for (;;) {
          std::string_view t = co_await readLine(s, buf);
          std::size_t len = t.size();
          buf.consume(len);
          if (len == 2) co_return true;
        }
      }
      co_await skipBytes(s, buf, size, count);
      auto noCount = [](std::size_t) {};
      co_await skipBytes(s, buf, 2, noCount);
    }
  }
  if (h.contentLength >= 0) {
    co_await skipBytes(s, buf, h.contentLength, count);
    co_return true;
  }
  if (!isResponse) co_return true;  // a request without length has no body
  // Response delimited by the end of the stream.
  if (buf.size() > 0) {
    count(buf.size());
    buf.consume(buf.size());
  }
  for (;;) {
    asio::error_code ec;
    std::size_t got = co_await s.async_read_some(buf.scratch(64 * 1024), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return false;
      throw asio::system_error(ec);
    }
    count(got);
  }
}

}  // namespace bench
