// Helpers for driving the HTTP/1.1 codecs in tests: feed bytes in given pieces and describe every
// decoded message (or the failure) as text, so different splits can be compared.
#pragma once

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/errors.h"
#include "network/http/http_codec.h"
#include "base/byte_buf.h"
#include "base/compress.h"

namespace codec_test {

// A text in the gzip coding.
inline std::string gz(std::string_view text) {
  return lumiqo::toString(lumiqo::compress::gzipEncode(lumiqo::asBytes(text)));
}

using namespace lumiqo;

inline std::string describe(const DecoderResult& r) {
  const HttpMessage& m = *r.message;
  std::string s;
  if (const auto* req = dynamic_cast<const HttpRequest*>(&m)) {
    s = std::string(methodText(req->method)) + " " + req->uri() + " " + req->protocolVersion;
  } else {
    const auto& res = static_cast<const HttpResponse&>(m);
    s = res.protocolVersion + " " + std::to_string(res.status.code) + " [" + res.status.reasonPhrase + "]";
  }
  s += "\n";
  m.headers.forEach([&](const std::string& name, const HeaderValues& values) {
    for (const auto& v : values) s += name + ": " + v + "\n";
  });
  s += m.body ? "body(" + std::to_string(m.body->size()) + ")=" + toString(*m.body) : std::string("no body");
  if (m.bodyStillEncoded) s += " [still encoded]";
  s += " wire=" + std::to_string(r.wireSize);
  return s;
}

struct Outcome {
  std::vector<std::string> messages;
  std::string error;         // "<kind>: <text>" of the failure, if any
  std::size_t leftover = 0;  // bytes still buffered after the last message
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  for (const auto& m : o.messages) os << "---\n" << m << "\n";
  return os << "--- error: " << o.error << " leftover: " << o.leftover;
}

inline std::string failureText(const ProxyException& e) {
  const char* kind = dynamic_cast<const ParserException*>(&e)         ? "ParserException"
                     : dynamic_cast<const HeadTooLargeException*>(&e) ? "HeadTooLargeException"
                     : dynamic_cast<const ParseException*>(&e)        ? "ParseException"
                                                                      : "ProxyException";
  return std::string(kind) + ": " + e.what();
}

// Feeds `input` cut at the given ascending offsets, decoding after every piece as the pipeline
// does (compacting the buffer between calls); with `end`, the stream then ends.
inline Outcome run(Codec& codec, std::string_view input, const std::vector<std::size_t>& cuts, bool end = false) {
  Outcome out;
  ByteBuf buffer;
  std::size_t from = 0;
  auto drain = [&](bool atEnd) {
    while (true) {
      DecoderResult r = atEnd ? codec.decodeEnd(buffer) : codec.decode(buffer);
      buffer.clearRead();
      if (!r.isDone) return;
      out.messages.push_back(describe(r));
      if (atEnd) atEnd = false;
    }
  };
  try {
    std::vector<std::size_t> points = cuts;
    points.push_back(input.size());
    for (std::size_t to : points) {
      buffer.add(asBytes(input.substr(from, to - from)));
      from = to;
      drain(false);
    }
    if (end) drain(true);
    out.leftover = buffer.readableBytes();
  } catch (const ProxyException& e) {
    out.error = failureText(e);  // the pipeline drops the buffer then: nothing is left over
  }
  return out;
}

inline Outcome runWhole(Codec& codec, std::string_view input, bool end = false) { return run(codec, input, {}, end); }

inline std::vector<std::size_t> everyByte(std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < size; ++i) cuts.push_back(i);
  return cuts;
}

}  // namespace codec_test
