#include "network/util/cert/der.h"

#include <cstdio>
#include <ctime>

namespace lumiqo::der {

namespace {

bool isPrimitiveUniversal(std::uint32_t tag) {
  switch (tag) {
    case kBoolean:
    case kInteger:
    case kBitString:
    case kOctetString:
    case kNull:
    case kOid:
    case kUtf8String:
    case kNumericString:
    case kPrintableString:
    case kTeletexString:
    case kIa5String:
    case kUtcTime:
    case kGeneralizedTime:
    case kVisibleString:
    case kUniversalString:
    case kBmpString: return true;
    default: return false;
  }
}

Object parse(ByteView data, std::size_t& pos, int depth);

std::vector<Object> parseRun(ByteView data, int depth) {
  std::vector<Object> out;
  std::size_t pos = 0;
  while (pos < data.size()) out.push_back(parse(data, pos, depth));
  return out;
}

Object parse(ByteView data, std::size_t& pos, int depth) {
  if (depth > kMaxDepth) throw DerException("DER nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  auto need = [&](std::size_t n) {
    if (data.size() - pos < n) throw DerException("DER object truncated at offset " + std::to_string(pos));
  };
  need(2);
  Object o;
  std::uint8_t id = data[pos++];
  o.tagClass = static_cast<TagClass>(id >> 6);
  o.constructed = (id & 0x20) != 0;
  o.tag = id & 0x1F;
  if (o.tag == 0x1F) {
    o.tag = 0;
    for (int i = 0;; ++i) {
      need(1);
      std::uint8_t b = data[pos++];
      if (i == 0 && b == 0x80) throw DerException("DER tag number with a leading zero");
      if (i == 4) throw DerException("DER tag number too large");
      o.tag = (o.tag << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (o.tag < 0x1F) throw DerException("DER tag number in the long form below 31");
  }
  need(1);
  std::uint8_t first = data[pos++];
  std::size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first == 0x80) {
    throw DerException("indefinite length is not DER");
  } else {
    std::size_t n = first & 0x7F;
    if (n > 4) throw DerException("DER length field too long");
    need(n);
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | data[pos++];
  }
  if (data.size() - pos < length) {
    throw DerException("DER length " + std::to_string(length) + " beyond the data at offset " + std::to_string(pos));
  }
  if (o.tagClass == TagClass::universal) {
    if (o.tag == 0) throw DerException("DER end-of-contents marker outside indefinite length");
    if ((o.tag == kSequence || o.tag == kSet) && !o.constructed) {
      throw DerException(kindName(o.tagClass, o.tag) + " in primitive form");
    }
    if (isPrimitiveUniversal(o.tag) && o.constructed) {
      throw DerException(kindName(o.tagClass, o.tag) + " in constructed form");
    }
  }
  ByteView content = data.subspan(pos, length);
  pos += length;
  if (o.constructed) {
    o.children = parseRun(content, depth + 1);
  } else {
    o.content.assign(content.begin(), content.end());
  }
  return o;
}

void appendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t be[sizeof(std::size_t)];
  int n = 0;
  for (std::size_t v = length; v != 0; v >>= 8) be[n++] = static_cast<std::uint8_t>(v);
  out.push_back(static_cast<std::uint8_t>(0x80 | n));
  while (n > 0) out.push_back(be[--n]);
}

// Base-128 groups of a non-negative number, most significant first, continuation bits set.
void appendBase128(Bytes& out, const BigInt& value) {
  Bytes mag = value.toUnsignedBytes();
  std::vector<std::uint8_t> groups;  // least significant first
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto it = mag.rbegin(); it != mag.rend(); ++it) {
    acc |= static_cast<std::uint32_t>(*it) << bits;
    bits += 8;
    while (bits >= 7) {
      groups.push_back(acc & 0x7F);
      acc >>= 7;
      bits -= 7;
    }
  }
  if (bits > 0) groups.push_back(acc & 0x7F);
  while (groups.size() > 1 && groups.back() == 0) groups.pop_back();
  if (groups.empty()) groups.push_back(0);
  for (std::size_t i = groups.size(); i-- > 0;)
    out.push_back(static_cast<std::uint8_t>(groups[i] | (i != 0 ? 0x80 : 0)));
}

void appendBase128(Bytes& out, std::uint64_t value) {
  std::uint8_t groups[10];
  int n = 0;
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (n > 0) {
    --n;
    out.push_back(static_cast<std::uint8_t>(groups[n] | (n != 0 ? 0x80 : 0)));
  }
}

// A number of 7-bit groups (without continuation bits), most significant first.
BigInt fromBase128(const std::vector<std::uint8_t>& groups) {
  Bytes be;  // built least significant first, then reversed
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    acc |= static_cast<std::uint32_t>(*it) << bits;
    bits += 7;
    while (bits >= 8) {
      be.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) be.push_back(static_cast<std::uint8_t>(acc));
  return BigInt::fromUnsignedBytes(Bytes(be.rbegin(), be.rend()));
}

}  // namespace

std::string kindName(TagClass tagClass, std::uint32_t tag) {
  if (tagClass == TagClass::context) return "[" + std::to_string(tag) + "]";
  if (tagClass == TagClass::application) return "[APPLICATION " + std::to_string(tag) + "]";
  if (tagClass == TagClass::privateUse) return "[PRIVATE " + std::to_string(tag) + "]";
  switch (tag) {
    case kBoolean: return "BOOLEAN";
    case kInteger: return "INTEGER";
    case kBitString: return "BIT STRING";
    case kOctetString: return "OCTET STRING";
    case kNull: return "NULL";
    case kOid: return "OBJECT IDENTIFIER";
    case kUtf8String: return "UTF8String";
    case kSequence: return "SEQUENCE";
    case kSet: return "SET";
    case kNumericString: return "NumericString";
    case kPrintableString: return "PrintableString";
    case kTeletexString: return "TeletexString";
    case kIa5String: return "IA5String";
    case kUtcTime: return "UTCTime";
    case kGeneralizedTime: return "GeneralizedTime";
    case kVisibleString: return "VisibleString";
    case kUniversalString: return "UniversalString";
    case kBmpString: return "BMPString";
    default: return "universal type " + std::to_string(tag);
  }
}

std::string Object::kindName() const { return der::kindName(tagClass, tag); }

const Object& Object::at(std::size_t index, std::string_view what) const {
  if (!constructed || index >= children.size()) throw DerMissingException("Missing " + std::string(what));
  return children[index];
}

void expect(const Object& o, std::uint32_t tag, std::string_view what) {
  if (!o.isUniversal(tag)) {
    throw DerTypeException("Expected " + kindName(TagClass::universal, tag) + " for " + std::string(what) + ", found " +
                           o.kindName());
  }
}

BigInt Object::integer() const {
  expect(*this, kInteger, "an integer");
  if (content.empty()) throw DerException("INTEGER without content");
  return BigInt::fromSignedBytes(content);
}

bool Object::boolean() const {
  expect(*this, kBoolean, "a boolean");
  if (content.size() != 1) throw DerException("BOOLEAN content is not one byte");
  return content[0] != 0;
}

void Object::null() const {
  expect(*this, kNull, "a null");
  if (!content.empty()) throw DerException("NULL with content");
}

ByteView Object::octetString() const {
  expect(*this, kOctetString, "an octet string");
  return content;
}

ByteView Object::bitStringBytes() const {
  expect(*this, kBitString, "a bit string");
  if (content.empty()) throw DerException("BIT STRING without content");
  if (content[0] > 7 || (content.size() == 1 && content[0] != 0))
    throw DerException("BIT STRING with a bad unused-bits count");
  return ByteView(content).subspan(1);
}

std::string Object::oid() const {
  expect(*this, kOid, "an object identifier");
  if (content.empty()) throw DerException("OBJECT IDENTIFIER without content");
  if ((content.back() & 0x80) != 0) throw DerException("OBJECT IDENTIFIER ends inside a sub-identifier");
  std::string out;
  std::vector<std::uint8_t> groups;
  bool firstArc = true;
  for (std::size_t i = 0; i < content.size(); ++i) {
    std::uint8_t b = content[i];
    if (groups.empty() && b == 0x80) throw DerException("OBJECT IDENTIFIER sub-identifier with a leading zero");
    groups.push_back(b & 0x7F);
    if ((b & 0x80) != 0) continue;
    if (groups.size() <= 9) {
      std::uint64_t v = 0;
      for (auto g : groups) v = (v << 7) | g;
      if (firstArc) {
        std::uint64_t top = v < 40 ? 0 : v < 80 ? 1 : 2;
        out = std::to_string(top) + "." + std::to_string(v - top * 40);
      } else {
        out += "." + std::to_string(v);
      }
    } else {
      BigInt v = fromBase128(groups);
      if (firstArc) {
        out = "2." + (v - BigInt(80)).toDecimal();
      } else {
        out += "." + v.toDecimal();
      }
    }
    firstArc = false;
    groups.clear();
  }
  return out;
}

std::vector<Object> Object::contentObjects() const {
  if (constructed) return children;
  return decodeAll(content);
}

Bytes Object::encode() const {
  if (!constructed) return tlv(tagClass, false, tag, content);
  Bytes inner;
  for (const auto& c : children) {
    Bytes e = c.encode();
    inner.insert(inner.end(), e.begin(), e.end());
  }
  return tlv(tagClass, true, tag, inner);
}

Object decodeFirst(ByteView data, std::size_t* consumed) {
  std::size_t pos = 0;
  Object o = parse(data, pos, 0);
  if (consumed != nullptr) *consumed = pos;
  return o;
}

std::vector<Object> decodeAll(ByteView data) { return parseRun(data, 0); }

Bytes tlv(TagClass tagClass, bool constructed, std::uint32_t tag, ByteView content) {
  Bytes out;
  out.reserve(content.size() + 6);
  std::uint8_t id = static_cast<std::uint8_t>((static_cast<unsigned>(tagClass) << 6) | (constructed ? 0x20 : 0));
  if (tag < 0x1F) {
    out.push_back(static_cast<std::uint8_t>(id | tag));
  } else {
    out.push_back(static_cast<std::uint8_t>(id | 0x1F));
    appendBase128(out, static_cast<std::uint64_t>(tag));
  }
  appendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

namespace {
Bytes joined(const std::vector<Bytes>& elements) {
  Bytes inner;
  for (const auto& e : elements) inner.insert(inner.end(), e.begin(), e.end());
  return inner;
}
}  // namespace

Bytes sequence(const std::vector<Bytes>& elements) {
  return tlv(TagClass::universal, true, kSequence, joined(elements));
}
Bytes set(const std::vector<Bytes>& elements) { return tlv(TagClass::universal, true, kSet, joined(elements)); }
Bytes integer(const BigInt& value) { return tlv(TagClass::universal, false, kInteger, value.toSignedBytes()); }
Bytes integer(std::uint64_t value) { return integer(BigInt(value)); }
Bytes boolean(bool value) {
  std::uint8_t b = value ? 0xFF : 0x00;
  return tlv(TagClass::universal, false, kBoolean, ByteView(&b, 1));
}
Bytes null() { return tlv(TagClass::universal, false, kNull, {}); }

Bytes oidContent(std::string_view dotted) {
  auto bad = [&]() { return DerException("Not an object identifier: \"" + std::string(dotted) + "\""); };
  std::vector<std::string_view> arcs;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = dotted.find('.', start);
    std::string_view arc = dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (arc.empty()) throw bad();
    for (char c : arc) {
      if (c < '0' || c > '9') throw bad();
    }
    arcs.push_back(arc);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (arcs.size() < 2 || arcs[0].size() != 1 || arcs[0][0] > '2') throw bad();
  int top = arcs[0][0] - '0';
  BigInt second = BigInt::fromDecimal(arcs[1]);
  if (top < 2 && second >= BigInt(40)) throw bad();
  Bytes out;
  BigInt firstSub = BigInt(static_cast<std::uint64_t>(top * 40)) + second;
  appendBase128(out, firstSub);
  for (std::size_t i = 2; i < arcs.size(); ++i) {
    if (arcs[i].size() <= 18) {
      std::uint64_t v = 0;
      for (char c : arcs[i]) v = v * 10 + static_cast<std::uint64_t>(c - '0');
      appendBase128(out, v);
    } else {
      appendBase128(out, BigInt::fromDecimal(arcs[i]));
    }
  }
  return out;
}

Bytes oid(std::string_view dotted) { return tlv(TagClass::universal, false, kOid, oidContent(dotted)); }
Bytes octetString(ByteView content) { return tlv(TagClass::universal, false, kOctetString, content); }
Bytes bitString(ByteView bytes, unsigned unusedBits) {
  Bytes content;
  content.reserve(bytes.size() + 1);
  content.push_back(static_cast<std::uint8_t>(unusedBits));
  content.insert(content.end(), bytes.begin(), bytes.end());
  return tlv(TagClass::universal, false, kBitString, content);
}
Bytes utf8String(std::string_view text) { return tlv(TagClass::universal, false, kUtf8String, asBytes(text)); }
Bytes printableString(std::string_view text) {
  return tlv(TagClass::universal, false, kPrintableString, asBytes(text));
}

Bytes time(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) throw DerException("time out of range");
  int year = tm.tm_year + 1900;
  char text[32];
  bool utc = year >= 1950 && year <= 2049;
  if (utc) {
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
  } else {
    if (year < 0 || year > 9999) throw DerException("time out of range");
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
  }
  return tlv(TagClass::universal, false, utc ? kUtcTime : kGeneralizedTime, asBytes(text));
}

Bytes explicitTag(std::uint32_t tag, ByteView der) { return tlv(TagClass::context, true, tag, der); }
Bytes implicitPrimitive(std::uint32_t tag, ByteView content) { return tlv(TagClass::context, false, tag, content); }

}  // namespace lumiqo::der
