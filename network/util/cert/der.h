// DER encoding and decoding of ASN.1 objects: the tree the certificate and key readers walk, and
// the builders the writers use. Only the definite-length DER forms are read; universal types that
// DER keeps primitive (INTEGER, strings, ...) must be primitive, SEQUENCE and SET constructed.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "network/util/big_int.h"
#include "base/bytes.h"

namespace lumiqo::der {

// The bytes are not a well-formed DER object.
class DerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// An element is of another kind than the structure requires.
class DerTypeException : public DerException {
 public:
  using DerException::DerException;
};
// A required element is missing.
class DerMissingException : public DerException {
 public:
  using DerException::DerException;
};

enum class TagClass : std::uint8_t { universal = 0, application = 1, context = 2, privateUse = 3 };

// Universal tag numbers.
enum Universal : std::uint32_t {
  kBoolean = 1,
  kInteger = 2,
  kBitString = 3,
  kOctetString = 4,
  kNull = 5,
  kOid = 6,
  kUtf8String = 12,
  kSequence = 16,
  kSet = 17,
  kNumericString = 18,
  kPrintableString = 19,
  kTeletexString = 20,
  kIa5String = 22,
  kUtcTime = 23,
  kGeneralizedTime = 24,
  kVisibleString = 26,
  kUniversalString = 28,
  kBmpString = 30,
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr int kMaxDepth = 64;

struct Object {
  TagClass tagClass = TagClass::universal;
  bool constructed = false;
  std::uint32_t tag = 0;
  Bytes content;                 // content octets of a primitive object
  std::vector<Object> children;  // elements of a constructed object

  bool isUniversal(std::uint32_t t) const { return tagClass == TagClass::universal && tag == t; }
  bool isContext(std::uint32_t t) const { return tagClass == TagClass::context && tag == t; }
  bool isSequence() const { return isUniversal(kSequence); }

  // "SEQUENCE", "INTEGER", "[0]", ... for error texts.
  std::string kindName() const;

  // The element at `index`; DerMissingException naming `what` when there is none.
  const Object& at(std::size_t index, std::string_view what) const;

  // Typed readers; DerTypeException when the object is of another kind, DerException when its
  // content is malformed.
  BigInt integer() const;
  bool boolean() const;
  std::string oid() const;          // dotted form
  ByteView bitStringBytes() const;  // the bits' bytes, after the unused-bits octet
  ByteView octetString() const;
  void null() const;

  // Objects held in the content: the children when constructed, else the primitive content
  // decoded as a run of objects.
  std::vector<Object> contentObjects() const;

  // DER of the object.
  Bytes encode() const;
};

std::string kindName(TagClass tagClass, std::uint32_t tag);

// Throws DerTypeException unless `o` has the universal tag `tag`; `what` names the part.
void expect(const Object& o, std::uint32_t tag, std::string_view what);

// The first object in `data`; bytes after it are ignored. `consumed` receives its length.
Object decodeFirst(ByteView data, std::size_t* consumed = nullptr);
// A run of objects that fills `data` exactly.
std::vector<Object> decodeAll(ByteView data);

// Builders: each returns the DER of one object.
Bytes tlv(TagClass tagClass, bool constructed, std::uint32_t tag, ByteView content);
Bytes sequence(const std::vector<Bytes>& elements);
Bytes set(const std::vector<Bytes>& elements);
Bytes integer(const BigInt& value);
Bytes integer(std::uint64_t value);
Bytes boolean(bool value);
Bytes null();
// Dotted OID text ("1.2.840.113549.1.1.11"); DerException when it is not one.
Bytes oid(std::string_view dotted);
Bytes octetString(ByteView content);
Bytes bitString(ByteView bytes, unsigned unusedBits = 0);
Bytes utf8String(std::string_view text);
Bytes printableString(std::string_view text);
// UTCTime for the years 1950 to 2049, GeneralizedTime otherwise; whole seconds, UTC.
Bytes time(std::chrono::system_clock::time_point when);
// Context-specific tag around complete DER (explicit tagging).
Bytes explicitTag(std::uint32_t tag, ByteView der);
// Context-specific primitive tag with the given content (implicit tagging of a primitive).
Bytes implicitPrimitive(std::uint32_t tag, ByteView content);

// Checks a dotted OID text and returns its content octets; DerException when it is not one.
Bytes oidContent(std::string_view dotted);

}  // namespace lumiqo::der
