// X.509 version 3 certificates: reading the parts the system keeps, writing certificates signed
// by an RSA key, the subject hash name and the CRL PEM helpers. DER comes from der.h, keys and PEM
// from crypto_utils.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/util/big_int.h"
#include "base/bytes.h"
#include "network/util/cert/crypto_utils.h"
#include "network/util/uri.h"

namespace lumiqo {

// Bits of the keyUsage extension; value n is bit n.
enum class KeyUsage {
  DIGITAL_SIGNATURE,
  NON_REPUDIATION,
  KEY_ENCIPHERMENT,
  DATA_ENCIPHERMENT,
  KEY_AGREEMENT,
  KEY_CERT_SIGN,
  CRL_SIGN,
  ENCIPHER_ONLY,
  DECIPHER_ONLY,
};

// Purposes of the extendedKeyUsage extension, each 1.3.6.1.5.5.7.3.<arc>.
enum class ExtendedKeyUsage {
  SERVER_AUTH,       // 1
  CLIENT_AUTH,       // 2
  CODE_SIGNING,      // 3
  EMAIL_PROTECTION,  // 4
  TIME_STAMPING,     // 8
  OCSP_SIGNING,      // 9
  BIMI,              // 31
};
std::string extendedKeyUsageOid(ExtendedKeyUsage usage);

// OIDs of the extensions the writer emits.
namespace Extension {
inline constexpr std::string_view basicConstraints = "2.5.29.19";
inline constexpr std::string_view keyUsage = "2.5.29.15";
inline constexpr std::string_view extendedKeyUsage = "2.5.29.37";
inline constexpr std::string_view subjectAlternativeName = "2.5.29.17";
}  // namespace Extension

inline constexpr std::string_view kSha256WithRsaEncryption = "1.2.840.113549.1.1.11";

// A certificate as kept after reading.
struct X509CertificateData {
  TextMap subject;                 // dotted attribute OID -> text, in certificate order
  Bytes subjectDer;                // the subject Name's DER exactly as it stands (empty when made)
  std::string signatureAlgorithm;  // dotted OID
  BigInt serialNumber;
  // The subject's public key when it is an RSA key (absent in data made only to sign with).
  std::optional<RsaPublicKey> publicKey;
  TextMap issuer;  // dotted attribute OID -> text, in certificate order
  // The validity period as read (absent in data made only to sign with).
  std::optional<std::chrono::system_clock::time_point> notBefore;
  std::optional<std::chrono::system_clock::time_point> notAfter;
};

// The optional arguments of generateSelfSignedCertificate.
struct CertificateOptions {
  std::optional<TextMap> issuer;                  // issuer Name instead of issuerData.subject
  std::optional<std::vector<KeyUsage>> keyUsage;  // writes a critical keyUsage extension
  std::vector<ExtendedKeyUsage> extKeyUsage;
  bool basicConstraints = false;  // critical cA true; written only inside an extensions block
  // The moment of making (now when absent); validity runs from 3 days before it.
  std::optional<std::chrono::system_clock::time_point> now;
};

class X509Utils {
 public:
  // Reads and checks the whole structure of one certificate (PEM of any label, or DER) and keeps
  // subject, signature algorithm, serial number and an RSA public key. Fails with the PEM errors
  // of CryptoUtils::getBytesFromPEMString, der::DerException (or its type and missing-element
  // subtypes), or for a logotype image FormatException (Base64) / compress::CompressError (gzip).
  static X509CertificateData x509CertificateFromPem(std::string_view text);
  static X509CertificateData x509CertificateFromDer(ByteView der);

  // A version 3 certificate as PEM text, signed by `signingKey` under the issuer name and
  // signature algorithm of `issuerData`. Every entry of `sans` becomes a dNSName; an entry that
  // is an IP address literal gets an iPAddress entry beside it. `serialNumber` is decimal text
  // (FormatException otherwise). Validity: 3 days before the moment of making to `days` days
  // after it.
  static std::string generateSelfSignedCertificate(const X509CertificateData& issuerData, const RsaPublicKey& publicKey,
                                                   const RsaPrivateKey& signingKey, int days,
                                                   const std::vector<std::string>& sans, std::string_view serialNumber,
                                                   const TextMap& subject, const CertificateOptions& options = {});

  // The DER of a Name: one SET per entry in map order, each with one SEQUENCE of the attribute's
  // OID and value. Keys are readable attribute names of the library's table ("CN", "O", ...) or
  // dotted OIDs (std::invalid_argument otherwise). Country, serialNumber and dnQualifier values
  // are PrintableString, all others UTF8String.
  static Bytes encodeName(const TextMap& name);

  // The old-style subject hash: MD5 of encodeName(subject), first four bytes little-endian, as
  // 8 lower-case hexadecimal digits.
  static std::string getSubjectHashName(const TextMap& subject);
  // The same hash of a Name's DER as given: for a certificate read here, of its subjectDer, which
  // is what devices name the certificate by (string types and repeated attributes kept).
  static std::string subjectHashOfDer(ByteView nameDer);

  // "-----BEGIN X509 CRL-----\n", every 64-character Base64 line followed by "\n",
  // "-----END X509 CRL-----".
  static std::string crlDerToPem(ByteView der);
  static std::string formatKeyString(std::string_view base64Text);

  // The digest a signature algorithm OID names (SHA-256 for unknown ones).
  static Digest digestForSignatureAlgorithm(std::string_view oid);
};

}  // namespace lumiqo
