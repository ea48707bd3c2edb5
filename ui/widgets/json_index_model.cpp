#include "ui/widgets/json_index_model.h"

#include <charconv>
#include <cmath>

namespace lumiqo::ui::widgets {

static_assert(sizeof(JsonIndex::Value) == 32, "an entry a value, of 32 bytes: the index stays a few times the text");

namespace {

// Stops the reading at a byte; the reason and the byte the JSON library gives are found after.
struct Stop {
  const char* at;
};

// Validates without keeping anything: the JSON library's own account of where a text stops.
class CheckOnly final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    byte = position;
    reason = e.what();
    failed = true;
    return false;
  }
  bool failed = false;
  std::size_t byte = 0;
  std::string reason;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u" at `p`, or -1.
int codeUnitAt(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int unit = 0;
  for (int k = 2; k < 6; ++k) {
    const int digit = hexValue(p[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The length of the UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates, nothing
// beyond U+10FFFF), or 0 when it is none.
int utf8Length(const unsigned char* p, const unsigned char* end) {
  auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
  const unsigned char c = p[0];
  const std::ptrdiff_t left = end - p;
  if (in(c, 0xC2, 0xDF)) return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (in(c, 0xE0, 0xEF)) {
    if (left < 3) return 0;
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return in(p[1], low, high) && in(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (in(c, 0xF0, 0xF4)) {
    if (left < 4) return 0;
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return in(p[1], low, high) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One pass over the text, values appended to `values` in the order they start.
class Reader {
 public:
  Reader(std::string_view text, std::vector<JsonIndex::Value>& values)
      : begin_(text.data()), end_(text.data() + text.size()), values_(values) {}

  void run() {
    const char* p = begin_;
    // A UTF-8 byte order mark may stand before the value.
    if (end_ - p >= 1 && static_cast<unsigned char>(*p) == 0xEF) {
      if (end_ - p < 3 || static_cast<unsigned char>(p[1]) != 0xBB || static_cast<unsigned char>(p[2]) != 0xBF)
        throw Stop{p};
      p += 3;
    }
    std::uint32_t keyAt = 0;
    std::uint32_t keyLength = 0;
    for (;;) {
      // A value starts; a container that opens goes on with its first entry or item.
      bool opened = false;
      p = value(blanks(p), keyAt, keyLength, opened);
      if (opened) continue;
      // After it: the next entry or item, the end of containers, or the end of the text.
      for (;;) {
        p = blanks(p);
        if (open_.empty()) {
          if (p != end_) throw Stop{p};
          return;
        }
        if (p == end_) throw Stop{p};
        const std::uint32_t container = open_.back();
        const bool object = values_[container].kind == JsonIndex::Kind::object;
        if (*p == (object ? '}' : ']')) {
          close(container, p);
          ++p;
          continue;
        }
        if (*p != ',') throw Stop{p};
        p = blanks(p + 1);
        if (object) {
          p = key(p, keyAt, keyLength);
        } else {
          keyAt = 0;
          keyLength = 0;
        }
        break;
      }
    }
  }

 private:
  const char* blanks(const char* p) const {
    while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
  }

  std::uint32_t offset(const char* p) const { return static_cast<std::uint32_t>(p - begin_); }

  std::uint32_t add(JsonIndex::Kind kind, const char* at, std::uint32_t keyAt, std::uint32_t keyLength) {
    JsonIndex::Value v;
    v.kind = kind;
    v.at = offset(at);
    v.keyAt = keyAt;
    v.keyLength = keyLength;
    if (!open_.empty()) {
      v.parent = open_.back();
      ++values_[v.parent].count;
    }
    const auto i = static_cast<std::uint32_t>(values_.size());
    if (i == JsonIndex::kNone) throw Stop{at};
    v.end = i + 1;
    values_.push_back(v);
    return i;
  }

  void close(std::uint32_t container, const char* bracket) {
    values_[container].end = static_cast<std::uint32_t>(values_.size());
    values_[container].length = offset(bracket) + 1 - values_[container].at;
    open_.pop_back();
  }

  // `"key"`, blanks and the colon; the key's place goes to the value that follows.
  const char* key(const char* p, std::uint32_t& keyAt, std::uint32_t& keyLength) {
    if (p == end_ || *p != '"') throw Stop{p};
    const char* after = string(p);
    keyAt = offset(p);
    keyLength = offset(after) - keyAt;
    p = blanks(after);
    if (p == end_ || *p != ':') throw Stop{p};
    return blanks(p + 1);
  }

  // Reads a value at `p`, or opens a container: `opened` then says that its first entry (its key
  // read into keyAt and keyLength) or item starts at the place returned.
  const char* value(const char* p, std::uint32_t& keyAt, std::uint32_t& keyLength, bool& opened) {
    if (p == end_) throw Stop{p};
    switch (*p) {
      case '{':
      case '[': {
        const bool object = *p == '{';
        const std::uint32_t i = add(object ? JsonIndex::Kind::object : JsonIndex::Kind::array, p, keyAt, keyLength);
        open_.push_back(i);
        const char* q = blanks(p + 1);
        if (q != end_ && *q == (object ? '}' : ']')) {
          close(i, q);
          return q + 1;
        }
        opened = true;
        keyAt = 0;
        keyLength = 0;
        return object ? key(q, keyAt, keyLength) : q;
      }
      case '"': {
        const char* after = string(p);
        const std::uint32_t i = add(JsonIndex::Kind::string, p, keyAt, keyLength);
        values_[i].length = offset(after) - values_[i].at;
        return after;
      }
      case 't': return literal(p, "true", JsonIndex::Kind::boolean, true, keyAt, keyLength);
      case 'f': return literal(p, "false", JsonIndex::Kind::boolean, false, keyAt, keyLength);
      case 'n': return literal(p, "null", JsonIndex::Kind::null, false, keyAt, keyLength);
      default: return number(p, keyAt, keyLength);
    }
  }

  const char* literal(const char* p, std::string_view word, JsonIndex::Kind kind, bool truth, std::uint32_t keyAt,
                      std::uint32_t keyLength) {
    if (static_cast<std::size_t>(end_ - p) < word.size() || std::string_view(p, word.size()) != word) throw Stop{p};
    const std::uint32_t i = add(kind, p, keyAt, keyLength);
    values_[i].truth = truth;
    values_[i].length = static_cast<std::uint32_t>(word.size());
    return p + word.size();
  }

  // Checks a string from its opening quote and returns what follows its closing one.
  const char* string(const char* p) const {
    const char* q = p + 1;
    for (;;) {
      while (q != end_) {
        const auto c = static_cast<unsigned char>(*q);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++q;
      }
      if (q == end_) throw Stop{q};
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') return q + 1;
      if (c < 0x20) throw Stop{q};
      if (c >= 0x80) {
        const int length =
            utf8Length(reinterpret_cast<const unsigned char*>(q), reinterpret_cast<const unsigned char*>(end_));
        if (length == 0) throw Stop{q};
        q += length;
        continue;
      }
      // An escape.
      if (end_ - q < 2) throw Stop{q};
      switch (q[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': q += 2; break;
        case 'u': {
          const int unit = codeUnitAt(q, end_);
          if (unit < 0) throw Stop{q};
          if (unit >= 0xDC00 && unit <= 0xDFFF) throw Stop{q};
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = codeUnitAt(q + 6, end_);
            if (low < 0xDC00 || low > 0xDFFF) throw Stop{q};
            q += 12;
          } else {
            q += 6;
          }
          break;
        }
        default: throw Stop{q};
      }
    }
  }

  const char* number(const char* p, std::uint32_t keyAt, std::uint32_t keyLength) {
    const char* q = p;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_ || !isDigit(*q)) throw Stop{q};
    if (*q == '0')
      ++q;
    else
      while (q != end_ && isDigit(*q)) ++q;
    bool floating = false;
    if (q != end_ && *q == '.') {
      ++q;
      if (q == end_ || !isDigit(*q)) throw Stop{q};
      while (q != end_ && isDigit(*q)) ++q;
      floating = true;
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !isDigit(*q)) throw Stop{q};
      while (q != end_ && isDigit(*q)) ++q;
      floating = true;
    }
    if (!floating && q - p > 18) {
      // Beyond 64 bits an integer is read as a floating-point number.
      if (negative) {
        std::int64_t v = 0;
        floating = std::from_chars(p, q, v).ec != std::errc();
      } else {
        std::uint64_t v = 0;
        floating = std::from_chars(p, q, v).ec != std::errc();
      }
    }
    if (floating) {
      double v = 0;
      const auto result = std::from_chars(p, q, v);
      // Out of range is an overflow (no number) or an underflow (zero, as the library reads it).
      if (result.ec == std::errc::result_out_of_range && magnitude(p, q) > 0) throw Stop{p};
      if (result.ec == std::errc() && !std::isfinite(v)) throw Stop{p};
    }
    const std::uint32_t i = add(floating ? JsonIndex::Kind::floating : JsonIndex::Kind::integer, p, keyAt, keyLength);
    values_[i].length = static_cast<std::uint32_t>(q - p);
    return q;
  }

  // The decimal exponent of a number's first significant digit, roughly: above 0 for a number
  // of at least 1.
  static long long magnitude(const char* p, const char* q) {
    long long digits = 0;
    bool significant = false;
    bool point = false;
    long long exponent = 0;
    for (const char* c = p; c != q; ++c) {
      if (*c == '.') {
        point = true;
      } else if (*c == 'e' || *c == 'E') {
        const char* from = c + 1 + (c[1] == '+');
        if (std::from_chars(from, q, exponent).ec != std::errc()) {
          exponent = *from == '-' ? -(1LL << 40) : (1LL << 40);
        }
        break;
      } else if (isDigit(*c)) {
        if (*c != '0') significant = true;
        if (!point && significant) ++digits;
        if (point && !significant) --digits;
      }
    }
    return significant ? digits + exponent : 0;
  }

  const char* begin_;
  const char* end_;
  std::vector<JsonIndex::Value>& values_;
  std::vector<std::uint32_t> open_;
};

}  // namespace

std::shared_ptr<const JsonIndex> JsonIndex::read(std::string_view body, std::shared_ptr<const void> owner) {
  auto index = std::make_shared<JsonIndex>();
  index->owner_ = std::move(owner);
  index->text_ = body;
  if (body.size() >= kNone) throw Failure(kNone, "the text is too long for the JSON views");
  // Room for a value every 6 bytes, more than API bodies hold, so that the entries are hardly
  // ever moved while they are read; what is not written is never touched.
  index->values_.reserve(body.size() / 6 + 16);
  try {
    Reader(body, index->values_).run();
  } catch (const Stop& stop) {
    // Where and why, as the JSON library says it (it counts the byte it stopped at from 1).
    CheckOnly check;
    Json::sax_parse(body.begin(), body.end(), &check);
    if (check.failed) throw Failure(check.byte > 0 ? check.byte - 1 : 0, check.reason);
    throw Failure(static_cast<std::size_t>(stop.at - body.data()), "not JSON");
  }
  return index;
}

std::shared_ptr<const JsonIndex> JsonIndex::read(std::shared_ptr<const std::string> text) {
  if (!text) text = std::make_shared<const std::string>();
  const std::string_view body = *text;
  return read(body, std::move(text));
}

std::shared_ptr<const JsonIndex> JsonIndex::of(const Json& value) {
  return read(std::make_shared<const std::string>(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

bool JsonIndex::inObject(std::uint32_t i) const {
  const std::uint32_t parent = values_[i].parent;
  return parent != kNone && values_[parent].kind == Kind::object;
}

std::vector<std::uint32_t> JsonIndex::childrenOf(std::uint32_t i) const {
  std::vector<std::uint32_t> children;
  if (!opens(i)) return children;
  children.reserve(values_[i].count);
  for (std::uint32_t child = i + 1; child < values_[i].end; child = values_[child].end) children.push_back(child);
  return children;
}

std::string_view JsonIndex::textOf(std::uint32_t i) const { return text_.substr(values_[i].at, values_[i].length); }

std::string JsonIndex::keyOf(std::uint32_t i) const {
  std::string key;
  if (values_[i].keyLength >= 2) decodeString(values_[i].keyAt, values_[i].keyLength, key);
  return key;
}

std::string JsonIndex::stringOf(std::uint32_t i) const {
  std::string out;
  if (values_[i].kind == Kind::string) decodeString(values_[i].at, values_[i].length, out);
  return out;
}

Json JsonIndex::toJson(std::uint32_t i) const {
  switch (values_[i].kind) {
    case Kind::null: return nullptr;
    case Kind::boolean: return values_[i].truth;
    case Kind::string: return stringOf(i);
    default: return Json::parse(textOf(i));
  }
}

void JsonIndex::decodeString(std::uint32_t at, std::uint32_t length, std::string& out) const {
  // Between the quotes; the text was checked when it was read.
  const char* p = text_.data() + at + 1;
  const char* end = text_.data() + at + length - 1;
  while (p < end) {
    const char* plain = p;
    while (p < end && *p != '\\') ++p;
    out.append(plain, static_cast<std::size_t>(p - plain));
    if (p >= end) break;
    switch (p[1]) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t code = static_cast<std::uint32_t>(codeUnitAt(p, end));
        if (code >= 0xD800 && code <= 0xDBFF) {
          const auto low = static_cast<std::uint32_t>(codeUnitAt(p + 6, end));
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        appendUtf8(out, code);
        p += 6;
        continue;
      }
      default: out += p[1]; break;  // " \ /
    }
    p += 2;
  }
}

}  // namespace lumiqo::ui::widgets
