#include "network/util/cert/crypto_utils.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "base/base64.h"
#include "network/util/cert/der.h"
#include "base/strings.h"

namespace lumiqo {

std::string opensslFailureText(const std::string& what) {
  unsigned long code = ERR_get_error();
  std::string text = what;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

namespace {

constexpr char kMarkerError[] = "The given string does not have the correct begin/end markers expected in a PEM file.";
constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";

[[noreturn]] void fail(const std::string& what) { throw CryptoException(opensslFailureText(what)); }

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A library key from parameters (selection: EVP_PKEY_KEYPAIR or EVP_PKEY_PUBLIC_KEY).
PkeyPtr keyFromParams(int selection, const std::vector<std::pair<const char*, const BigInt*>>& params) {
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld) fail("cannot build key parameters");
  for (const auto& [name, value] : params) {
    if (OSSL_PARAM_BLD_push_BN(bld.get(), name, value->get()) != 1) fail("cannot build key parameters");
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> ps(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!ps) fail("cannot build key parameters");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) fail("cannot create an RSA key");
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, ps.get()) != 1) fail("cannot create an RSA key");
  return PkeyPtr(key);
}

BigInt bnParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) fail(std::string("cannot read RSA parameter ") + name);
  return BigInt::adopt(bn);
}

const EVP_MD* evpDigest(Digest d) {
  switch (d) {
    case Digest::md5: return EVP_md5();
    case Digest::sha1: return EVP_sha1();
    case Digest::sha224: return EVP_sha224();
    case Digest::sha256: return EVP_sha256();
    case Digest::sha384: return EVP_sha384();
    case Digest::sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

Bytes pkcs1Der(const RsaPrivateKey& key) {
  return der::sequence({der::integer(std::uint64_t{0}), der::integer(key.n()), der::integer(key.e()),
                        der::integer(key.d()), der::integer(key.p()), der::integer(key.q()), der::integer(key.dP()),
                        der::integer(key.dQ()), der::integer(key.qInv())});
}

}  // namespace

Bytes RsaPublicKey::toDer() const { return der::sequence({der::integer(n), der::integer(e)}); }

RsaPrivateKey::RsaPrivateKey(BigInt n, BigInt e, BigInt d, BigInt p, BigInt q)
    : n_(std::move(n)), e_(std::move(e)), d_(std::move(d)), p_(std::move(p)), q_(std::move(q)) {
  BigInt one(1);
  if (n_ <= one || e_ <= one || d_.isZero() || d_.isNegative() || p_ <= one || q_ <= one) {
    throw CryptoException("Inconsistent RSA private key: a part is not positive");
  }
  if (!(p_ * q_ == n_)) throw CryptoException("Inconsistent RSA private key: p × q is not n");
  dP_ = d_.mod(p_ - one);
  dQ_ = d_.mod(q_ - one);
  try {
    qInv_ = q_.modInverse(p_);
  } catch (const std::domain_error&) {
    throw CryptoException("Inconsistent RSA private key: q has no inverse modulo p");
  }
  PkeyPtr key = keyFromParams(EVP_PKEY_KEYPAIR, {{OSSL_PKEY_PARAM_RSA_N, &n_},
                                                 {OSSL_PKEY_PARAM_RSA_E, &e_},
                                                 {OSSL_PKEY_PARAM_RSA_D, &d_},
                                                 {OSSL_PKEY_PARAM_RSA_FACTOR1, &p_},
                                                 {OSSL_PKEY_PARAM_RSA_FACTOR2, &q_},
                                                 {OSSL_PKEY_PARAM_RSA_EXPONENT1, &dP_},
                                                 {OSSL_PKEY_PARAM_RSA_EXPONENT2, &dQ_},
                                                 {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &qInv_}});
  evp_ = std::shared_ptr<EVP_PKEY>(key.release(), PkeyFree{});
}

RsaKeyPair CryptoUtils::generateRSAKeyPair() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) fail("cannot start RSA key generation");
  BigInt exponent(65537);
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), const_cast<BIGNUM*>(exponent.get())) != 1) {
    fail("cannot set RSA key parameters");
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &raw) != 1) fail("RSA key generation failed");
  PkeyPtr key(raw);
  RsaPrivateKey priv(bnParam(key.get(), OSSL_PKEY_PARAM_RSA_N), bnParam(key.get(), OSSL_PKEY_PARAM_RSA_E),
                     bnParam(key.get(), OSSL_PKEY_PARAM_RSA_D), bnParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1),
                     bnParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2));
  RsaPublicKey pub = priv.publicKey();
  return RsaKeyPair{std::move(pub), std::move(priv)};
}

Bytes CryptoUtils::secureRandomBytes(std::size_t count) {
  Bytes out(count);
  if (count != 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) fail("secure random source failed");
  return out;
}

Bytes CryptoUtils::getBytesFromPEMString(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      std::string_view line = trimView(text.substr(start, i - start));
      if (!line.empty()) lines.push_back(line);
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (lines.size() < 2 || !lines.front().starts_with("-----BEGIN") || !lines.back().starts_with("-----END")) {
    throw std::invalid_argument(kMarkerError);
  }
  std::string body;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) body += lines[i];
  return decodeBase64(body);
}

RsaPrivateKey CryptoUtils::rsaPrivateKeyFromPem(std::string_view text) {
  return rsaPrivateKeyFromDERBytes(getBytesFromPEMString(text));
}

RsaPrivateKey CryptoUtils::rsaPrivateKeyFromDERBytes(ByteView bytes) {
  der::Object info = der::decodeFirst(bytes);
  der::expect(info, der::kSequence, "PrivateKeyInfo");
  const der::Object& privateKey = info.at(2, "privateKey of PrivateKeyInfo");
  der::expect(privateKey, der::kOctetString, "privateKey of PrivateKeyInfo");
  return rsaPrivateKeyFromPkcs1DERBytes(privateKey.content);
}

RsaPrivateKey CryptoUtils::rsaPrivateKeyFromPkcs1DERBytes(ByteView bytes) {
  der::Object key = der::decodeFirst(bytes);
  der::expect(key, der::kSequence, "RSAPrivateKey");
  auto part = [&](std::size_t index, const char* name) {
    const der::Object& o = key.at(index, std::string("RSAPrivateKey ") + name);
    der::expect(o, der::kInteger, std::string("RSAPrivateKey ") + name);
    return o.integer();
  };
  return RsaPrivateKey(part(1, "modulus"), part(2, "publicExponent"), part(3, "privateExponent"), part(4, "prime1"),
                       part(5, "prime2"));
}

Bytes CryptoUtils::encodeRSAPrivateKeyToDerPkcs8(const RsaPrivateKey& key) {
  return der::sequence({der::integer(std::uint64_t{0}), der::sequence({der::oid(kRsaEncryption), der::null()}),
                        der::octetString(pkcs1Der(key))});
}

std::string CryptoUtils::encodeRSAPrivateKeyToPemPkcs1(const RsaPrivateKey& key) {
  return toPem("RSA PRIVATE KEY", pkcs1Der(key));
}

std::string CryptoUtils::encodeRSAPrivateKeyToPemPkcs8(const RsaPrivateKey& key) {
  return toPem("PRIVATE KEY", encodeRSAPrivateKeyToDerPkcs8(key));
}

Bytes CryptoUtils::decodeBase64(std::string_view text) {
  auto bytes = base64Decode(text);
  if (!bytes) throw FormatException("Invalid Base64 data");
  return std::move(*bytes);
}

std::string CryptoUtils::toPem(std::string_view label, ByteView der, std::string_view lineJoin) {
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  auto lines = Strings::chunk(base64Encode(der), 64);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += lineJoin;
    out += lines[i];
  }
  out += "\n-----END " + std::string(label) + "-----";
  return out;
}

Bytes CryptoUtils::digest(Digest d, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, evpDigest(d), nullptr) != 1) fail("digest failed");
  out.resize(len);
  return out;
}

Bytes CryptoUtils::sign(const RsaPrivateKey& key, Digest d, ByteView data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, evpDigest(d), nullptr, key.evp()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    fail("cannot start signing");
  }
  std::size_t len = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) fail("signing failed");
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) fail("signing failed");
  sig.resize(len);
  return sig;
}

bool CryptoUtils::verify(const RsaPublicKey& key, Digest d, ByteView data, ByteView signature) {
  PkeyPtr pkey = keyFromParams(EVP_PKEY_PUBLIC_KEY, {{OSSL_PKEY_PARAM_RSA_N, &key.n}, {OSSL_PKEY_PARAM_RSA_E, &key.e}});
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, evpDigest(d), nullptr, pkey.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    fail("cannot start verifying");
  }
  int ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size());
  ERR_clear_error();
  return ok == 1;
}

}  // namespace lumiqo
