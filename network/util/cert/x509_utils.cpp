#include "network/util/cert/x509_utils.h"

#include <cstdio>
#include <ctime>

#include <asio/ip/address.hpp>
#include <openssl/objects.h>

#include "base/base64.h"
#include "network/util/cert/der.h"
#include "base/strings.h"
#include "base/compress.h"

namespace lumiqo {

namespace {

using der::Object;

constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";
constexpr char kLogotype[] = "1.3.6.1.5.5.7.1.12";
constexpr char kCrlDistributionPoints[] = "2.5.29.31";
// Logotype images are small; a bigger one is refused rather than inflated.
constexpr std::size_t kLogotypeCap = 1024 * 1024;

// ---- reading ----

std::string nameValueText(const Object& value) {
  if (value.constructed) return "";
  if (value.isUniversal(der::kUtf8String) || value.isUniversal(der::kPrintableString)) return toString(value.content);
  if (value.isUniversal(der::kTeletexString)) return latin1ToUtf8(ByteView(value.content));
  return "";
}

TextMap readName(const Object& name, std::string_view what) {
  der::expect(name, der::kSequence, what);
  TextMap out;
  for (const Object& rdn : name.children) {
    der::expect(rdn, der::kSet, std::string(what) + " entry");
    for (const Object& atv : rdn.children) {
      der::expect(atv, der::kSequence, std::string(what) + " attribute");
      std::string oid = atv.at(0, std::string(what) + " attribute type").oid();
      const Object& value = atv.at(1, std::string(what) + " attribute value");
      out.emplace(std::move(oid), nameValueText(value));
    }
  }
  return out;
}

// Reads a UTCTime ("YYMMDDHHMM[SS]Z", years 1950-2049) or GeneralizedTime
// ("YYYYMMDDHHMM[SS][.f]Z") as a moment in UTC; nothing for a text of another form (such a
// certificate is still read, as before, only without its validity).
std::optional<std::chrono::system_clock::time_point> readTime(const Object& o, std::string_view what) {
  const bool utc = o.isUniversal(der::kUtcTime);
  if (!utc && !o.isUniversal(der::kGeneralizedTime)) {
    throw der::DerTypeException("Expected UTCTime or GeneralizedTime for " + std::string(what) + ", found " +
                                o.kindName());
  }
  std::string_view text = asChars(o.content);
  bool ok = true;
  auto digits = [&](std::size_t at, std::size_t n) {
    int v = 0;
    if (at + n > text.size()) {
      ok = false;
      return v;
    }
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') ok = false;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  std::tm tm{};
  std::size_t i = utc ? 2 : 4;
  int year = digits(0, i);
  if (utc) year += year < 50 ? 2000 : 1900;
  tm.tm_year = year - 1900;
  tm.tm_mon = digits(i, 2) - 1;
  tm.tm_mday = digits(i + 2, 2);
  tm.tm_hour = digits(i + 4, 2);
  tm.tm_min = digits(i + 6, 2);
  i += 8;
  if (i + 2 <= text.size() && text[i] >= '0' && text[i] <= '9') {
    tm.tm_sec = digits(i, 2);
    i += 2;
  }
  if (!utc && i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  }
  if (!ok || i + 1 != text.size() || text[i] != 'Z' || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 ||
      tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
#ifdef _WIN32
  std::time_t seconds = _mkgmtime(&tm);
#else
  std::time_t seconds = timegm(&tm);
#endif
  return std::chrono::system_clock::from_time_t(seconds);
}

// The one object inside an OCTET STRING extension value.
Object octetContent(const Object& value, std::string_view what) {
  der::expect(value, der::kOctetString, what);
  return der::decodeFirst(value.content);
}

void checkSubjectAltName(const Object& value) {
  Object names = octetContent(value, "subjectAltName value");
  der::expect(names, der::kSequence, "subjectAltName");
  for (const Object& entry : names.children) {
    if (!entry.isContext(4)) continue;
    const Object& dirName = entry.at(0, "directoryName");
    der::expect(dirName, der::kSequence, "directoryName");
    for (const Object& rdn : dirName.children) {
      const Object& atv = rdn.at(0, "directoryName attribute");
      der::expect(atv, der::kSequence, "directoryName attribute");
      atv.at(0, "directoryName attribute type").oid();
      atv.at(1, "directoryName attribute value");
    }
  }
}

void checkBasicConstraints(const Object& value) {
  Object bc = octetContent(value, "basicConstraints value");
  der::expect(bc, der::kSequence, "basicConstraints");
  for (const Object& e : bc.children) {
    if (e.isUniversal(der::kBoolean)) e.boolean();
    if (e.isUniversal(der::kInteger)) e.integer();
  }
}

const Object& explicitLevel(const Object& o, std::string_view what) {
  if (o.tagClass != der::TagClass::context || !o.constructed) {
    throw der::DerTypeException("Expected an explicit tag for " + std::string(what) + ", found " + o.kindName());
  }
  return o.at(0, what);
}

void checkLogotype(const Object& value) {
  Object extn = octetContent(value, "logotype value");
  der::expect(extn, der::kSequence, "logotype");
  const Object& info = explicitLevel(extn.at(0, "logotype info"), "logotype info");
  const Object& data = explicitLevel(info, "logotype data");
  // LogotypeData: image SEQUENCE OF LogotypeImage; LogotypeImage: imageDetails first.
  der::expect(data, der::kSequence, "logotype images");
  const Object& image = data.at(0, "logotype image");
  der::expect(image, der::kSequence, "logotype image");
  const Object& details = image.at(0, "logotype image details");
  der::expect(details, der::kSequence, "logotype image details");
  der::expect(details.at(0, "logotype media type"), der::kIa5String, "logotype media type");
  const Object& hashes = details.at(1, "logotype hash");
  der::expect(hashes, der::kSequence, "logotype hash");
  const Object& hash = hashes.at(0, "logotype hash");
  der::expect(hash, der::kSequence, "logotype hash");
  const Object& alg = hash.at(0, "logotype hash algorithm");
  der::expect(alg, der::kSequence, "logotype hash algorithm");
  alg.at(0, "logotype hash algorithm").oid();
  hash.at(1, "logotype hash value").octetString();
  const Object& uris = details.at(2, "logotype URI");
  der::expect(uris, der::kSequence, "logotype URI");
  const Object& uri = uris.at(0, "logotype URI");
  der::expect(uri, der::kIa5String, "logotype URI");
  std::string_view text = asChars(uri.content);
  std::size_t comma = text.find(',');
  std::string_view payload = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  compress::gzipDecode(CryptoUtils::decodeBase64(payload), kLogotypeCap);
}

void checkCrlDistributionPoints(const Object& value) {
  Object points = octetContent(value, "cRLDistributionPoints value");
  der::expect(points, der::kSequence, "cRLDistributionPoints");
  for (const Object& point : points.children) {
    der::expect(point, der::kSequence, "distribution point");
    auto names = point.at(0, "distribution point name").contentObjects();
    if (names.empty()) throw der::DerMissingException("Missing distribution point name");
    if (names[0].contentObjects().empty()) throw der::DerMissingException("Missing distribution point full name");
  }
}

void checkExtension(const Object& ext) {
  der::expect(ext, der::kSequence, "extension");
  std::string oid = ext.at(0, "extension id").oid();
  bool hasCritical = ext.children.size() >= 2 && ext.children[1].isUniversal(der::kBoolean);
  if (hasCritical) ext.children[1].boolean();
  const std::size_t valueIndex = hasCritical ? 2 : 1;
  if (oid == Extension::subjectAlternativeName) {
    checkSubjectAltName(ext.at(valueIndex, "subjectAltName value"));
  } else if (oid == Extension::keyUsage) {
    octetContent(ext.at(valueIndex, "keyUsage value"), "keyUsage value").bitStringBytes();
  } else if (oid == Extension::extendedKeyUsage) {
    Object eku = octetContent(ext.at(valueIndex, "extendedKeyUsage value"), "extendedKeyUsage value");
    der::expect(eku, der::kSequence, "extendedKeyUsage");
    for (const Object& e : eku.children) {
      if (e.isUniversal(der::kOid)) e.oid();
    }
  } else if (oid == Extension::basicConstraints) {
    if (ext.children.size() == 3) checkBasicConstraints(ext.children[2]);
  } else if (oid == kLogotype) {
    checkLogotype(ext.at(1, "logotype value"));
  } else if (oid == kCrlDistributionPoints) {
    checkCrlDistributionPoints(ext.at(1, "cRLDistributionPoints value"));
  }
}

std::optional<RsaPublicKey> readPublicKeyInfo(const Object& spki) {
  der::expect(spki, der::kSequence, "subjectPublicKeyInfo");
  const Object& alg = spki.at(0, "public key algorithm");
  der::expect(alg, der::kSequence, "public key algorithm");
  std::string algOid = alg.at(0, "public key algorithm id").oid();
  alg.at(1, "public key algorithm parameters");
  ByteView keyBits = spki.at(1, "subject public key").bitStringBytes();
  Object key;
  try {
    key = der::decodeFirst(keyBits);
  } catch (const der::DerException&) {
    return std::nullopt;  // a key that is not DER inside (EC points) is fine
  }
  if (!key.isSequence()) return std::nullopt;
  BigInt n = key.at(0, "public key integer").integer();
  if (algOid != kRsaEncryption || key.children.size() < 2 || !key.children[1].isUniversal(der::kInteger)) {
    return std::nullopt;
  }
  return RsaPublicKey{std::move(n), key.children[1].integer()};
}

// ---- writing ----

std::string attributeOid(const std::string& key) {
  int nid = OBJ_sn2nid(key.c_str());
  if (nid == NID_undef) nid = OBJ_ln2nid(key.c_str());
  if (nid != NID_undef) {
    char buf[128];
    int len = OBJ_obj2txt(buf, sizeof buf, OBJ_nid2obj(nid), 1);
    if (len > 0 && static_cast<std::size_t>(len) < sizeof buf) return std::string(buf, static_cast<std::size_t>(len));
  }
  try {
    der::oidContent(key);
  } catch (const der::DerException&) {
    throw std::invalid_argument("Unknown attribute name: \"" + key + "\"");
  }
  return key;
}

Bytes keyUsageBits(const std::vector<KeyUsage>& usages) {
  int highest = -1;
  std::uint8_t bytes[2] = {0, 0};
  for (KeyUsage u : usages) {
    int bit = static_cast<int>(u);
    bytes[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    highest = std::max(highest, bit);
  }
  if (highest < 0) return der::bitString({}, 0);
  std::size_t count = static_cast<std::size_t>(highest / 8 + 1);
  return der::bitString(ByteView(bytes, count), static_cast<unsigned>(7 - highest % 8));
}

Bytes subjectAltNames(const std::vector<std::string>& sans) {
  std::vector<Bytes> names;
  for (const auto& name : sans) {
    names.push_back(der::implicitPrimitive(2, asBytes(name)));
    std::error_code ec;
    auto address = asio::ip::make_address(name, ec);
    if (ec) continue;
    if (address.is_v4()) {
      auto b = address.to_v4().to_bytes();
      names.push_back(der::implicitPrimitive(7, ByteView(b.data(), b.size())));
    } else {
      auto b = address.to_v6().to_bytes();
      names.push_back(der::implicitPrimitive(7, ByteView(b.data(), b.size())));
    }
  }
  return der::sequence(names);
}

}  // namespace

std::string extendedKeyUsageOid(ExtendedKeyUsage usage) {
  static constexpr int kArcs[] = {1, 2, 3, 4, 8, 9, 31};
  return "1.3.6.1.5.5.7.3." + std::to_string(kArcs[static_cast<int>(usage)]);
}

X509CertificateData X509Utils::x509CertificateFromPem(std::string_view text) {
  return x509CertificateFromDer(CryptoUtils::getBytesFromPEMString(text));
}

namespace {

// The length of the identifier and length octets at the start of a well-formed DER object.
std::size_t headerLength(ByteView tlv) {
  std::size_t pos = 1;
  if ((tlv[0] & 0x1F) == 0x1F) {
    while (tlv[pos] & 0x80) ++pos;
    ++pos;
  }
  std::uint8_t first = tlv[pos++];
  if (first & 0x80) pos += first & 0x7F;
  return pos;
}

// The complete encoding of element `index` of a constructed object (given as its whole encoding,
// already checked by the decoder).
ByteView elementBytes(ByteView tlv, std::size_t index) {
  ByteView content = tlv.subspan(headerLength(tlv));
  std::size_t pos = 0;
  for (std::size_t i = 0;; ++i) {
    std::size_t length = 0;
    der::decodeFirst(content.subspan(pos), &length);
    if (i == index) return content.subspan(pos, length);
    pos += length;
  }
}

}  // namespace

X509CertificateData X509Utils::x509CertificateFromDer(ByteView bytes) {
  std::size_t certLength = 0;
  Object cert = der::decodeFirst(bytes, &certLength);
  der::expect(cert, der::kSequence, "Certificate");
  const Object& tbs = cert.at(0, "tbsCertificate");
  der::expect(tbs, der::kSequence, "tbsCertificate");
  const Object& sigAlg = cert.at(1, "signatureAlgorithm");
  der::expect(sigAlg, der::kSequence, "signatureAlgorithm");
  if (cert.at(2, "signature").bitStringBytes().empty()) throw der::DerMissingException("Missing signature");

  std::size_t i = 0;
  BigInt version(1);
  const Object& first = tbs.at(0, "serialNumber");
  if (!first.isUniversal(der::kInteger)) {
    if (!first.isContext(0) || !first.constructed) {
      throw der::DerTypeException("Expected [0] version or INTEGER serialNumber, found " + first.kindName());
    }
    version = first.at(0, "version").integer() + BigInt(1);
    i = 1;
  }
  X509CertificateData data;
  const Object& serial = tbs.at(i, "serialNumber");
  der::expect(serial, der::kInteger, "serialNumber");
  data.serialNumber = serial.integer();
  const Object& innerAlg = tbs.at(i + 1, "signature");
  der::expect(innerAlg, der::kSequence, "signature");
  innerAlg.at(0, "signature algorithm").oid();
  data.issuer = readName(tbs.at(i + 2, "issuer"), "issuer");
  const Object& validity = tbs.at(i + 3, "validity");
  der::expect(validity, der::kSequence, "validity");
  data.notBefore = readTime(validity.at(0, "notBefore"), "notBefore");
  data.notAfter = readTime(validity.at(1, "notAfter"), "notAfter");
  data.subject = readName(tbs.at(i + 4, "subject"), "subject");
  ByteView subjectBytes = elementBytes(elementBytes(bytes.subspan(0, certLength), 0), i + 4);
  data.subjectDer.assign(subjectBytes.begin(), subjectBytes.end());
  data.publicKey = readPublicKeyInfo(tbs.at(i + 5, "subjectPublicKeyInfo"));
  if (version > BigInt(1) && tbs.children.size() > i + 6) {
    auto inner = tbs.children[i + 6].contentObjects();
    if (inner.empty()) throw der::DerMissingException("Missing extensions");
    der::expect(inner[0], der::kSequence, "extensions");
    for (const Object& ext : inner[0].children) checkExtension(ext);
  }
  data.signatureAlgorithm = sigAlg.at(0, "signature algorithm").oid();
  return data;
}

Digest X509Utils::digestForSignatureAlgorithm(std::string_view oid) {
  if (oid == "1.2.840.113549.1.1.5" || oid == "1.2.840.10045.4.1") return Digest::sha1;
  if (oid == "1.2.840.113549.1.1.14" || oid == "1.2.840.10045.4.3.1") return Digest::sha224;
  if (oid == "1.2.840.113549.1.1.12" || oid == "1.2.840.10045.4.3.3") return Digest::sha384;
  if (oid == "1.2.840.113549.1.1.13" || oid == "1.2.840.10045.4.3.4") return Digest::sha512;
  return Digest::sha256;
}

Bytes X509Utils::encodeName(const TextMap& name) {
  std::vector<Bytes> rdns;
  for (const auto& [key, value] : name) {
    std::string oid = attributeOid(key);
    bool printable = oid == "2.5.4.6" || oid == "2.5.4.5" || oid == "2.5.4.46";
    Bytes text = printable ? der::printableString(value) : der::utf8String(value);
    rdns.push_back(der::set({der::sequence({der::oid(oid), text})}));
  }
  return der::sequence(rdns);
}

std::string X509Utils::generateSelfSignedCertificate(const X509CertificateData& issuerData,
                                                     const RsaPublicKey& publicKey, const RsaPrivateKey& signingKey,
                                                     int days, const std::vector<std::string>& sans,
                                                     std::string_view serialNumber, const TextMap& subject,
                                                     const CertificateOptions& options) {
  using namespace std::chrono;
  BigInt serial = BigInt::fromDecimal(serialNumber);
  Bytes algorithm = der::sequence({der::oid(issuerData.signatureAlgorithm), der::null()});
  auto now = options.now.value_or(system_clock::now());
  std::vector<Bytes> tbs = {
      der::explicitTag(0, der::integer(std::uint64_t{2})),
      der::integer(serial),
      algorithm,
      encodeName(options.issuer ? *options.issuer : issuerData.subject),
      der::sequence({der::time(now - hours(24 * 3)), der::time(now + hours(24) * days)}),
      encodeName(subject),
      der::sequence({der::sequence({der::oid(kRsaEncryption), der::null()}), der::bitString(publicKey.toDer())}),
  };
  if (!sans.empty() || options.keyUsage || !options.extKeyUsage.empty()) {
    std::vector<Bytes> extensions;
    if (options.basicConstraints) {
      extensions.push_back(der::sequence({der::oid(Extension::basicConstraints), der::boolean(true),
                                          der::octetString(der::sequence({der::boolean(true)}))}));
    }
    if (options.keyUsage) {
      extensions.push_back(der::sequence(
          {der::oid(Extension::keyUsage), der::boolean(true), der::octetString(keyUsageBits(*options.keyUsage))}));
    }
    if (!sans.empty()) {
      extensions.push_back(
          der::sequence({der::oid(Extension::subjectAlternativeName), der::octetString(subjectAltNames(sans))}));
    }
    if (!options.extKeyUsage.empty()) {
      std::vector<Bytes> oids;
      for (auto u : options.extKeyUsage) oids.push_back(der::oid(extendedKeyUsageOid(u)));
      extensions.push_back(
          der::sequence({der::oid(Extension::extendedKeyUsage), der::octetString(der::sequence(oids))}));
    }
    tbs.push_back(der::explicitTag(3, der::sequence(extensions)));
  }
  Bytes tbsDer = der::sequence(tbs);
  Bytes signature = CryptoUtils::sign(signingKey, digestForSignatureAlgorithm(issuerData.signatureAlgorithm), tbsDer);
  Bytes cert = der::sequence({tbsDer, algorithm, der::bitString(signature)});
  return CryptoUtils::toPem("CERTIFICATE", cert, "\r\n");
}

std::string X509Utils::getSubjectHashName(const TextMap& subject) { return subjectHashOfDer(encodeName(subject)); }

std::string X509Utils::subjectHashOfDer(ByteView nameDer) {
  Bytes md = CryptoUtils::digest(Digest::md5, nameDer);
  std::uint32_t v = static_cast<std::uint32_t>(md[0]) | (static_cast<std::uint32_t>(md[1]) << 8) |
                    (static_cast<std::uint32_t>(md[2]) << 16) | (static_cast<std::uint32_t>(md[3]) << 24);
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

std::string X509Utils::crlDerToPem(ByteView der) { return formatKeyString(base64Encode(der)); }

std::string X509Utils::formatKeyString(std::string_view base64Text) {
  std::string out = "-----BEGIN X509 CRL-----\n";
  for (const auto& line : Strings::chunk(base64Text, 64)) {
    out += line;
    out += "\n";
  }
  out += "-----END X509 CRL-----";
  return out;
}

}  // namespace lumiqo
