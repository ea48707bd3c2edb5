// RSA keys and PEM texts. OpenSSL supplies key generation, digests, signing and the secure random
// source; the key structures (PKCS#1 RSAPrivateKey, PKCS#8 PrivateKeyInfo) and the PEM texts are
// read and written here over our own DER code.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "network/util/big_int.h"
#include "base/bytes.h"

namespace lumiqo {

// `what`, followed by the library's first queued error when there is one; the queue is cleared.
std::string opensslFailureText(const std::string& what);

// A key that does not hold together, or a failure inside the cryptography library.
class CryptoException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Digest { md5, sha1, sha224, sha256, sha384, sha512 };

struct RsaPublicKey {
  BigInt n;
  BigInt e;

  bool operator==(const RsaPublicKey& other) const = default;
  // DER of the PKCS#1 RSAPublicKey: SEQUENCE { INTEGER n, INTEGER e }.
  Bytes toDer() const;
};

// An RSA private key: modulus, public and private exponent and the two primes. The CRT values
// are derived from them. Copies share one library key object, which is safe across threads.
class RsaPrivateKey {
 public:
  // Refuses (CryptoException) a key whose parts are not positive or whose p × q is not n.
  RsaPrivateKey(BigInt n, BigInt e, BigInt d, BigInt p, BigInt q);

  const BigInt& n() const { return n_; }
  const BigInt& e() const { return e_; }
  const BigInt& d() const { return d_; }
  const BigInt& p() const { return p_; }
  const BigInt& q() const { return q_; }
  const BigInt& dP() const { return dP_; }      // d mod (p - 1)
  const BigInt& dQ() const { return dQ_; }      // d mod (q - 1)
  const BigInt& qInv() const { return qInv_; }  // q⁻¹ mod p
  RsaPublicKey publicKey() const { return {n_, e_}; }

  // The library's key object (owned by this key and its copies).
  EVP_PKEY* evp() const { return evp_.get(); }

 private:
  BigInt n_, e_, d_, p_, q_, dP_, dQ_, qInv_;
  std::shared_ptr<EVP_PKEY> evp_;
};

struct RsaKeyPair {
  RsaPublicKey publicKey;
  RsaPrivateKey privateKey;
};

class CryptoUtils {
 public:
  // A new 2048-bit pair with public exponent 65537. Takes tens to hundreds of milliseconds: call
  // it on the worker pool (base/worker_pool.h), never on the engine loop.
  static RsaKeyPair generateRSAKeyPair();

  // Bytes from the library's seeded cryptographically secure generator.
  static Bytes secureRandomBytes(std::size_t count);

  // The DER bytes of a PEM text. Lines may end in "\n", "\r\n" or "\r" and carry white space;
  // blank lines are dropped. The first line must begin with "-----BEGIN" and the last with
  // "-----END" (the label is not checked), else std::invalid_argument; a body that is not
  // Base64 fails with FormatException.
  static Bytes getBytesFromPEMString(std::string_view text);

  // An RSA private key from a PKCS#8 PEM text / its DER. Fails with the PEM errors above,
  // der::DerException and its subtypes, or CryptoException for an inconsistent key.
  static RsaPrivateKey rsaPrivateKeyFromPem(std::string_view text);
  static RsaPrivateKey rsaPrivateKeyFromDERBytes(ByteView bytes);
  // The same from the DER of a PKCS#1 RSAPrivateKey.
  static RsaPrivateKey rsaPrivateKeyFromPkcs1DERBytes(ByteView bytes);

  // PKCS#1 RSAPrivateKey and PKCS#8 PrivateKeyInfo, as DER and as PEM text ("RSA PRIVATE KEY"
  // and "PRIVATE KEY"; lines of 64 characters joined with "\n", no line end after the end line).
  static Bytes encodeRSAPrivateKeyToDerPkcs8(const RsaPrivateKey& key);
  static std::string encodeRSAPrivateKeyToPemPkcs1(const RsaPrivateKey& key);
  static std::string encodeRSAPrivateKeyToPemPkcs8(const RsaPrivateKey& key);

  // Standard padded Base64; FormatException (base/strings.h) when the text is not that.
  static Bytes decodeBase64(std::string_view text);

  // "-----BEGIN <label>-----\n" + Base64 lines of 64 joined with `lineJoin` + "\n-----END <label>-----".
  static std::string toPem(std::string_view label, ByteView der, std::string_view lineJoin = "\n");

  static Bytes digest(Digest digest, ByteView data);
  // RSASSA-PKCS1-v1_5 signature and its check.
  static Bytes sign(const RsaPrivateKey& key, Digest digest, ByteView data);
  static bool verify(const RsaPublicKey& key, Digest digest, ByteView data, ByteView signature);
};

}  // namespace lumiqo
