// Arbitrary-size integers over OpenSSL's BIGNUM, with the conversions DER and certificates need.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/bytes.h"

namespace lumiqo {

class BigInt {
 public:
  BigInt();  // zero
  explicit BigInt(std::uint64_t value);
  BigInt(const BigInt& other);
  BigInt(BigInt&&) noexcept = default;
  BigInt& operator=(const BigInt& other);
  BigInt& operator=(BigInt&&) noexcept = default;
  ~BigInt();

  // Takes ownership of a BIGNUM (nullptr gives zero).
  static BigInt adopt(BIGNUM* bn);

  // Optional "-" followed by decimal digits only. FormatException otherwise.
  static BigInt fromDecimal(std::string_view text);
  // Big-endian magnitude.
  static BigInt fromUnsignedBytes(ByteView bytes);
  // Big-endian two's complement, as in the content of a DER INTEGER ("" gives zero).
  static BigInt fromSignedBytes(ByteView bytes);

  // The shortest big-endian two's complement form (at least one byte), as DER INTEGER content.
  Bytes toSignedBytes() const;
  // Big-endian magnitude without leading zeros ("" for zero).
  Bytes toUnsignedBytes() const;
  std::string toDecimal() const;

  bool isZero() const;
  bool isNegative() const;
  int bitLength() const;  // of the magnitude

  BigInt operator+(const BigInt& other) const;
  BigInt operator*(const BigInt& other) const;
  BigInt operator-(const BigInt& other) const;
  // Non-negative remainder; the modulus must not be zero.
  BigInt mod(const BigInt& modulus) const;
  // The inverse modulo `modulus`; throws std::domain_error when there is none.
  BigInt modInverse(const BigInt& modulus) const;

  bool operator==(const BigInt& other) const;
  std::strong_ordering operator<=>(const BigInt& other) const;

  const BIGNUM* get() const { return bn_.get(); }

 private:
  struct Free {
    void operator()(BIGNUM* bn) const;
  };
  explicit BigInt(BIGNUM* bn);
  std::unique_ptr<BIGNUM, Free> bn_;
};

}  // namespace lumiqo
