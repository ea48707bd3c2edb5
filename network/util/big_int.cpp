#include "network/util/big_int.h"

#include <new>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/err.h>

#include "base/strings.h"

namespace lumiqo {

namespace {

BIGNUM* newBn() {
  BIGNUM* bn = BN_new();
  if (bn == nullptr) throw std::bad_alloc();
  return bn;
}

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
std::unique_ptr<BN_CTX, CtxFree> newCtx() {
  BN_CTX* c = BN_CTX_new();
  if (c == nullptr) throw std::bad_alloc();
  return std::unique_ptr<BN_CTX, CtxFree>(c);
}

void check(int ok) {
  if (ok != 1) throw std::runtime_error("big integer operation failed");
}

}  // namespace

void BigInt::Free::operator()(BIGNUM* bn) const { BN_clear_free(bn); }

BigInt::BigInt() : bn_(newBn()) {}
BigInt::BigInt(BIGNUM* bn) : bn_(bn) {}

BigInt::BigInt(std::uint64_t value) : bn_(newBn()) {
  unsigned char be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
  if (BN_bin2bn(be, 8, bn_.get()) == nullptr) throw std::bad_alloc();
}

BigInt::BigInt(const BigInt& other) : bn_(BN_dup(other.get())) {
  if (!bn_) throw std::bad_alloc();
}

BigInt& BigInt::operator=(const BigInt& other) {
  if (this != &other) {
    BIGNUM* copy = BN_dup(other.get());
    if (copy == nullptr) throw std::bad_alloc();
    bn_.reset(copy);
  }
  return *this;
}

BigInt::~BigInt() = default;

BigInt BigInt::adopt(BIGNUM* bn) { return bn != nullptr ? BigInt(bn) : BigInt(); }

BigInt BigInt::fromDecimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) throw FormatException("Not a decimal integer: \"" + std::string(text) + "\"");
  for (char c : digits) {
    if (c < '0' || c > '9') throw FormatException("Not a decimal integer: \"" + std::string(text) + "\"");
  }
  BIGNUM* bn = nullptr;
  std::string owned(digits);
  if (BN_dec2bn(&bn, owned.c_str()) == 0 || bn == nullptr) throw std::bad_alloc();
  BigInt result(bn);
  if (negative && !result.isZero()) BN_set_negative(result.bn_.get(), 1);
  return result;
}

BigInt BigInt::fromUnsignedBytes(ByteView bytes) {
  BigInt result;
  if (BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), result.bn_.get()) == nullptr) throw std::bad_alloc();
  return result;
}

BigInt BigInt::fromSignedBytes(ByteView bytes) {
  if (bytes.empty() || (bytes[0] & 0x80) == 0) return fromUnsignedBytes(bytes);
  // Negative: the magnitude is the two's complement of the bytes.
  Bytes magnitude(bytes.begin(), bytes.end());
  for (auto& b : magnitude) b = static_cast<std::uint8_t>(~b);
  for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it) {
    if (++*it != 0) break;
  }
  BigInt result = fromUnsignedBytes(magnitude);
  BN_set_negative(result.bn_.get(), 1);
  return result;
}

Bytes BigInt::toUnsignedBytes() const {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(get())));
  if (!out.empty()) BN_bn2bin(get(), out.data());
  return out;
}

Bytes BigInt::toSignedBytes() const {
  Bytes magnitude = toUnsignedBytes();
  if (!isNegative()) {
    if (magnitude.empty() || (magnitude[0] & 0x80) != 0) magnitude.insert(magnitude.begin(), 0);
    return magnitude;
  }
  // Two's complement of the magnitude, then drop redundant leading 0xFF bytes.
  magnitude.insert(magnitude.begin(), 0);
  for (auto& b : magnitude) b = static_cast<std::uint8_t>(~b);
  for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it) {
    if (++*it != 0) break;
  }
  std::size_t skip = 0;
  while (skip + 1 < magnitude.size() && magnitude[skip] == 0xFF && (magnitude[skip + 1] & 0x80) != 0) ++skip;
  magnitude.erase(magnitude.begin(), magnitude.begin() + static_cast<std::ptrdiff_t>(skip));
  return magnitude;
}

std::string BigInt::toDecimal() const {
  char* text = BN_bn2dec(get());
  if (text == nullptr) throw std::bad_alloc();
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

bool BigInt::isZero() const { return BN_is_zero(get()) == 1; }
bool BigInt::isNegative() const { return BN_is_negative(get()) == 1; }
int BigInt::bitLength() const { return BN_num_bits(get()); }

BigInt BigInt::operator*(const BigInt& other) const {
  BigInt r;
  auto ctx = newCtx();
  check(BN_mul(r.bn_.get(), get(), other.get(), ctx.get()));
  return r;
}

BigInt BigInt::operator+(const BigInt& other) const {
  BigInt r;
  check(BN_add(r.bn_.get(), get(), other.get()));
  return r;
}

BigInt BigInt::operator-(const BigInt& other) const {
  BigInt r;
  check(BN_sub(r.bn_.get(), get(), other.get()));
  return r;
}

BigInt BigInt::mod(const BigInt& modulus) const {
  if (modulus.isZero()) throw std::domain_error("modulus is zero");
  BigInt r;
  auto ctx = newCtx();
  check(BN_nnmod(r.bn_.get(), get(), modulus.get(), ctx.get()));
  return r;
}

BigInt BigInt::modInverse(const BigInt& modulus) const {
  if (modulus.isZero()) throw std::domain_error("modulus is zero");
  auto ctx = newCtx();
  BIGNUM* r = BN_mod_inverse(nullptr, get(), modulus.get(), ctx.get());
  if (r == nullptr) {
    ERR_clear_error();
    throw std::domain_error("no modular inverse");
  }
  return BigInt(r);
}

bool BigInt::operator==(const BigInt& other) const { return BN_cmp(get(), other.get()) == 0; }

std::strong_ordering BigInt::operator<=>(const BigInt& other) const {
  int c = BN_cmp(get(), other.get());
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace lumiqo
