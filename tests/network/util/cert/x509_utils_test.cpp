#include "network/util/cert/x509_utils.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "network/util/cert/der.h"
#include "network/util/file_util.h"
#include "base/strings.h"
#include "support/hex.h"
#include "support/openssl_cert.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "base/compress.h"

using namespace lumiqo;
using namespace std::chrono;

namespace {

const RsaKeyPair& testKey() {
  static const RsaKeyPair pair = CryptoUtils::generateRSAKeyPair();
  return pair;
}

X509CertificateData issuerData(std::string_view algorithm = kSha256WithRsaEncryption) {
  X509CertificateData data;
  data.subject["C"] = "CN";
  data.subject["O"] = "Test Authority";
  data.subject["CN"] = "Test Root";
  data.signatureAlgorithm = std::string(algorithm);
  return data;
}

TextMap subjectOf(const std::string& cn) {
  TextMap s;
  s["O"] = "Test";
  s["CN"] = cn;
  return s;
}

std::string makeCertificate(const std::vector<std::string>& sans, const CertificateOptions& options = {}, int days = 30,
                            std::string_view algorithm = kSha256WithRsaEncryption) {
  return X509Utils::generateSelfSignedCertificate(issuerData(algorithm), testKey().publicKey, testKey().privateKey,
                                                  days, sans, "4660", subjectOf("leaf.example"), options);
}

// `openssl x509 <args>` on a certificate text.
std::string openssl(const std::string& pem, std::vector<std::string> args) {
  args.insert(args.begin(), {"openssl", "x509", "-noout"});
  auto r = runProcess(args, pem);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

Bytes ia5(std::string_view text) { return der::tlv(der::TagClass::universal, false, der::kIa5String, asBytes(text)); }
Bytes attribute(std::string_view oid, Bytes value) { return der::set({der::sequence({der::oid(oid), value})}); }

// A certificate assembled part by part, so that single parts can be spoiled.
struct Parts {
  std::vector<Bytes> tbs;
  Bytes algorithm = der::sequence({der::oid(kSha256WithRsaEncryption), der::null()});
  Bytes signature = der::bitString(toBytes("not checked"));

  static Parts v3(const std::vector<Bytes>& extensions, Bytes subject = {}) {
    Parts p;
    if (subject.empty()) subject = der::sequence({attribute("2.5.4.3", der::utf8String("x"))});
    Bytes time = der::tlv(der::TagClass::universal, false, der::kUtcTime, asBytes("300101000000Z"));
    Bytes late = der::tlv(der::TagClass::universal, false, der::kGeneralizedTime, asBytes("20600101000000Z"));
    Bytes key = der::sequence({der::integer(std::uint64_t{3233}), der::integer(std::uint64_t{17})});
    p.tbs = {der::explicitTag(0, der::integer(std::uint64_t{2})),
             der::integer(std::uint64_t{42}),
             p.algorithm,
             der::sequence({attribute("2.5.4.3", der::utf8String("issuer"))}),
             der::sequence({time, late}),
             subject,
             der::sequence({der::sequence({der::oid("1.2.840.113549.1.1.1"), der::null()}), der::bitString(key)}),
             der::explicitTag(3, der::sequence(extensions))};
    return p;
  }
  Bytes der() const { return der::sequence({der::sequence(tbs), algorithm, signature}); }
};

Bytes extension(std::string_view oid, std::optional<bool> critical, Bytes value) {
  std::vector<Bytes> parts{der::oid(oid)};
  if (critical) parts.push_back(der::boolean(*critical));
  parts.push_back(std::move(value));
  return der::sequence(parts);
}

Bytes logotype(std::string_view uri) {
  Bytes hash = der::sequence({der::sequence({der::oid("2.16.840.1.101.3.4.2.1")}), der::octetString(toBytes("h"))});
  Bytes details = der::sequence({ia5("image/svg+xml"), der::sequence({hash}), der::sequence({ia5(uri)})});
  Bytes data = der::sequence({der::sequence({details})});  // images: SEQUENCE OF LogotypeImage
  return extension("1.3.6.1.5.5.7.1.12", std::nullopt,
                   der::octetString(der::sequence({der::explicitTag(2, der::explicitTag(0, data))})));
}

}  // namespace

TEST(X509Write, ExtensionsFollowTheArguments) {
  CertificateOptions onlyBasic;
  onlyBasic.basicConstraints = true;
  CertificateOptions usages;
  usages.keyUsage =
      std::vector<KeyUsage>{KeyUsage::DIGITAL_SIGNATURE, KeyUsage::KEY_ENCIPHERMENT, KeyUsage::DECIPHER_ONLY};
  usages.extKeyUsage = {ExtendedKeyUsage::SERVER_AUTH, ExtendedKeyUsage::BIMI};
  usages.basicConstraints = true;
  struct Case {
    const char* name;
    std::vector<std::string> sans;
    CertificateOptions options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"basicConstraints alone writes no extensions", {}, onlyBasic, {"Version: 3 (0x2)"}, {"X509v3 extensions"}},
      {"names",
       {"a.example", "10.0.0.1", "::1"},
       {},
       {"DNS:a.example, DNS:10.0.0.1, IP Address:10.0.0.1, DNS:::1, IP Address:0:0:0:0:0:0:0:1"},
       {"critical", "Basic Constraints", "Key Usage"}},
      {"usages",
       {},
       usages,
       {"X509v3 Basic Constraints: critical\n                CA:TRUE\n",
        "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment, Decipher Only\n",
        "X509v3 Extended Key Usage: \n                TLS Web Server Authentication, Brand Indicator for Message Identification\n"},
       {"Subject Alternative Name"}},
  };
  for (const auto& c : cases) {
    std::string text = openssl(makeCertificate(c.sans, c.options), {"-text"});
    for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a << "\n" << text;
  }
}

TEST(X509Write, FieldsSignatureAndPemLayout) {
  CertificateOptions options;
  options.now = sys_days(2040y / 6 / 15) + 12h;
  for (auto [oid, nid] :
       std::vector<std::pair<std::string, int>>{{"1.2.840.113549.1.1.11", NID_sha256WithRSAEncryption},
                                                {"1.2.840.113549.1.1.12", NID_sha384WithRSAEncryption},
                                                {"1.2.840.113549.1.1.5", NID_sha1WithRSAEncryption}}) {
    std::string pem = makeCertificate({"x.example"}, options, 3650, oid);
    auto cert = opensslCertificate(pem);
    ASSERT_TRUE(cert) << pem;
    EXPECT_EQ(X509_get_signature_nid(cert.get()), nid);
    EXPECT_EQ(X509_verify(cert.get(), testKey().privateKey.evp()), 1) << oid;
  }
  // Validity from 3 days before the moment of making; from 2050 on as GeneralizedTime.
  std::string pem = makeCertificate({}, options, 3650);
  EXPECT_EQ(openssl(pem, {"-startdate", "-enddate", "-serial"}),
            "notBefore=Jun 12 12:00:00 2040 GMT\nnotAfter=Jun 13 12:00:00 2050 GMT\nserial=1234\n");
  auto asn1 = runProcess({"openssl", "asn1parse"}, pem);
  EXPECT_NE(asn1.output.find("UTCTIME           :400612120000Z"), std::string::npos) << asn1.output;
  EXPECT_NE(asn1.output.find("GENERALIZEDTIME   :20500613120000Z"), std::string::npos) << asn1.output;
  // Body lines of 64 joined with "\r\n"; "\n" after the begin line and before the end line.
  ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  ASSERT_TRUE(pem.ends_with("\n-----END CERTIFICATE-----"));
  std::string body = pem.substr(28, pem.size() - 28 - 26);
  auto lines = Strings::chunk(base64Encode(CryptoUtils::getBytesFromPEMString(pem)), 64);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\r\n" : "") + lines[i];
  EXPECT_EQ(body, joined);

  EXPECT_THROW(X509Utils::generateSelfSignedCertificate(issuerData(), testKey().publicKey, testKey().privateKey, 1, {},
                                                        "12x", subjectOf("x")),
               FormatException);
}

TEST(X509Write, NamesFollowTheAttributeRule) {
  TextMap name;
  name["C"] = "DE";
  name["commonName"] = "Ünïcode 测试";
  name["2.5.4.5"] = "123";
  name["dnQualifier"] = "q";
  name["emailAddress"] = "a@b";
  Bytes der = X509Utils::encodeName(name);
  der::Object o = der::decodeFirst(der);
  std::vector<std::pair<std::string, std::uint32_t>> expected = {{"2.5.4.6", der::kPrintableString},
                                                                 {"2.5.4.3", der::kUtf8String},
                                                                 {"2.5.4.5", der::kPrintableString},
                                                                 {"2.5.4.46", der::kPrintableString},
                                                                 {"1.2.840.113549.1.9.1", der::kUtf8String}};
  ASSERT_EQ(o.children.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& atv = o.children[i].at(0, "atv");
    EXPECT_EQ(atv.at(0, "oid").oid(), expected[i].first);
    EXPECT_TRUE(atv.at(1, "value").isUniversal(expected[i].second)) << expected[i].first;
  }
  TextMap bad;
  bad["NoSuchName"] = "x";
  EXPECT_THROW(X509Utils::encodeName(bad), std::invalid_argument);
  EXPECT_EQ(X509Utils::getSubjectHashName({}), "543b6ca4");  // MD5 of an empty SEQUENCE
}

TEST(X509Read, SubjectHashEqualsOpensslsOldHash) {
  TempDir dir;
  std::vector<std::string> subjects = {"/CN=x", "/C=DE/ST=Berlin/O=Ünïcode GmbH/CN=测试.example",
                                       "/CN=a/serialNumber=123/dnQualifier=q/OU=unit/L=x"};
  std::vector<std::string> pems;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    auto out = (dir / ("c" + std::to_string(i) + ".pem")).string();
    auto r = runProcess({"openssl", "req", "-x509", "-utf8", "-newkey", "rsa:1024", "-nodes", "-keyout",
                         (dir / "k.pem").string(), "-out", out, "-subj", subjects[i], "-days", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    pems.push_back(files::readText(out).value());
  }
  pems.push_back(makeCertificate({"x"}));
  for (const auto& pem : pems) {
    std::string theirs = openssl(pem, {"-subject_hash_old"});
    EXPECT_EQ(X509Utils::getSubjectHashName(X509Utils::x509CertificateFromPem(pem).subject) + "\n", theirs) << pem;
  }
}

TEST(X509Read, SubjectDerIsTheNameAsItStandsAndItsHashIsOpensslsOldHash) {
  TempDir dir;
  // Subjects written as UTF8String (the default) and as PrintableString, with a repeated OU.
  const std::string printable = (dir / "printable.cnf").string();
  files::writeAtomic(printable, "[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n");
  struct Case {
    const char* subject;
    bool printableStrings;
  };
  const Case cases[] = {
      {"/C=DE/O=Acme/OU=One/OU=Two/CN=utf8.example", false},
      {"/C=DE/O=Acme/CN=printable.example", true},
      {"/O=Acme/OU=One/OU=Two/CN=printable.example", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    auto out = (dir / "c.pem").string();
    std::vector<std::string> args = {
        "openssl", "req", "-x509", "-utf8",   "-newkey", "rsa:1024", "-nodes", "-keyout", (dir / "k.pem").string(),
        "-out",    out,   "-subj", c.subject, "-days",   "1"};
    if (c.printableStrings) args.insert(args.begin() + 3, {"-config", printable});
    auto r = runProcess(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string pem = files::readText(out).value();
    X509CertificateData data = X509Utils::x509CertificateFromPem(pem);
    EXPECT_EQ(data.subjectDer, nameDer(X509_get_subject_name(opensslCertificate(pem).get())));
    EXPECT_EQ(X509Utils::subjectHashOfDer(data.subjectDer) + "\n", openssl(pem, {"-subject_hash_old"}));
    if (c.printableStrings) {
      // A Name made anew from the attribute map has other string types, so another hash.
      EXPECT_NE(X509Utils::getSubjectHashName(data.subject), X509Utils::subjectHashOfDer(data.subjectDer));
    }
  }
}

TEST(X509Read, KeepsSubjectAlgorithmSerialAndKey) {
  std::string pem = X509Utils::generateSelfSignedCertificate(
      issuerData(), testKey().publicKey, testKey().privateKey, 10, {"h.example"},
      "340282366920938463463374607431768211455", subjectOf("h.example"));
  X509CertificateData data = X509Utils::x509CertificateFromPem(pem);
  EXPECT_EQ(data.serialNumber.toDecimal(), "340282366920938463463374607431768211455");
  EXPECT_EQ(data.signatureAlgorithm, kSha256WithRsaEncryption);
  ASSERT_EQ(data.subject.size(), 2u);
  EXPECT_EQ(data.subject.begin()->first, "2.5.4.10");
  EXPECT_EQ(data.subject["2.5.4.3"], "h.example");
  ASSERT_TRUE(data.publicKey);
  EXPECT_EQ(*data.publicKey, testKey().publicKey);

  // Subject values: first of a repeated type stays; only UTF8, Teletex and Printable give text.
  Bytes subject = der::sequence(
      {attribute("2.5.4.11", der::utf8String("first")), attribute("2.5.4.11", der::utf8String("second")),
       attribute("2.5.4.3", ia5("ia5")),
       attribute("2.5.4.7", der::tlv(der::TagClass::universal, false, der::kBmpString, fromHex("0041"))),
       attribute("2.5.4.10", der::tlv(der::TagClass::universal, false, der::kTeletexString, fromHex("e9"))),
       attribute("2.5.4.6", der::printableString("CN"))});
  data = X509Utils::x509CertificateFromDer(Parts::v3({}, subject).der());
  TextMap expected;
  expected["2.5.4.11"] = "first";
  expected["2.5.4.3"] = "";
  expected["2.5.4.7"] = "";
  expected["2.5.4.10"] = "é";
  expected["2.5.4.6"] = "CN";
  EXPECT_EQ(data.subject, expected);
}

TEST(X509Read, KeepsIssuerAndValidity) {
  // UTCTime before 2050, GeneralizedTime from then on; whole seconds in UTC either way.
  struct Case {
    const char* name;
    system_clock::time_point now;
    int days;
  } cases[] = {
      {"UTCTime", sys_days{2024y / 2 / 29} + 13h + 7min + 9s + 450ms, 10},
      {"GeneralizedTime", sys_days{2061y / 1 / 1} + 1s, 1},
      {"expired long ago", sys_days{1999y / 12 / 31} + 23h + 59min, 2},
  };
  for (const auto& c : cases) {
    CertificateOptions options;
    options.now = c.now;
    options.issuer.emplace();
    (*options.issuer)["C"] = "CN";
    (*options.issuer)["CN"] = "Other Root";
    auto data = X509Utils::x509CertificateFromPem(makeCertificate({}, options, c.days));
    auto whole = floor<seconds>(c.now);
    ASSERT_TRUE(data.notBefore && data.notAfter) << c.name;
    EXPECT_EQ(*data.notBefore, whole - hours(72)) << c.name;
    EXPECT_EQ(*data.notAfter, whole + hours(24) * c.days) << c.name;
    TextMap expected;
    expected["2.5.4.6"] = "CN";
    expected["2.5.4.3"] = "Other Root";
    EXPECT_EQ(data.issuer, expected) << c.name;
  }
  // A time of another form leaves the validity unknown and the certificate readable.
  Parts odd = Parts::v3({});
  Bytes local = der::tlv(der::TagClass::universal, false, der::kUtcTime, asBytes("2401011200+0100"));
  odd.tbs[4] = der::sequence({local, local});
  auto data = X509Utils::x509CertificateFromDer(odd.der());
  EXPECT_FALSE(data.notBefore);
  EXPECT_FALSE(data.notAfter);
}

TEST(X509Read, CertificatesThatAreAccepted) {
  Bytes garbageExtension = extension("1.2.3.4", true, der::integer(std::uint64_t{1}));
  Parts v1 = Parts::v3({});
  v1.tbs.erase(v1.tbs.begin());
  v1.tbs.back() = der::explicitTag(3, der::integer(std::uint64_t{1}));  // not looked at in version 1
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  std::string dataUrl = "data:image/svg+xml;base64," + base64Encode(compress::gzipEncode(asBytes(svg)));
  struct Case {
    const char* name;
    Bytes der;
  } cases[] = {
      {"version 1", v1.der()},
      {"unknown extension skipped", Parts::v3({garbageExtension}).der()},
      {"logotype that decodes", Parts::v3({logotype(dataUrl)}).der()},
      {"non-critical basicConstraints not looked at",
       Parts::v3({extension("2.5.29.19", std::nullopt, der::integer(std::uint64_t{1}))}).der()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(X509Utils::x509CertificateFromDer(c.der).serialNumber, BigInt(42)) << c.name;
  }
}

TEST(X509Read, MalformedCertificatesAreRefused) {
  auto with = [](std::size_t index, Bytes part) {
    Parts p = Parts::v3({});
    p.tbs[index] = std::move(part);
    return p.der();
  };
  auto ext = [](Bytes e) { return Parts::v3({std::move(e)}).der(); };
  Bytes oneTime = der::sequence({der::tlv(der::TagClass::universal, false, der::kUtcTime, asBytes("300101000000Z"))});
  Parts emptySignature = Parts::v3({});
  emptySignature.signature = der::bitString({});
  Parts badAlgorithm = Parts::v3({});
  badAlgorithm.algorithm = der::null();
  struct Case {
    const char* name;
    Bytes der;
  } cases[] = {
      {"not a sequence", der::set({})},
      {"no tbsCertificate", der::sequence({})},
      {"signature algorithm of the wrong kind", badAlgorithm.der()},
      {"empty signature", emptySignature.der()},
      {"version tag other than [0]", with(0, der::explicitTag(1, der::integer(std::uint64_t{2})))},
      {"serial not an integer", with(1, der::utf8String("42"))},
      {"issuer not a sequence", with(3, der::set({}))},
      {"name entry not a set", with(3, der::sequence({der::sequence({der::oid("2.5.4.3"), der::utf8String("x")})}))},
      {"attribute without value", with(5, der::sequence({der::set({der::sequence({der::oid("2.5.4.3")})})}))},
      {"validity holds integers",
       with(4, der::sequence({der::integer(std::uint64_t{1}), der::integer(std::uint64_t{2})}))},
      {"validity with one time", with(4, oneTime)},
      {"public key algorithm of one element",
       with(6, der::sequence({der::sequence({der::oid("1.2.840.113549.1.1.1")}), der::bitString(toBytes("k"))}))},
      {"public key sequence not beginning with an integer",
       with(6, der::sequence({der::sequence({der::oid("1.2.840.113549.1.1.1"), der::null()}),
                              der::bitString(der::sequence({der::oid("1.2.3")}))}))},
      {"extensions not a sequence of sequences",
       with(7, der::explicitTag(3, der::sequence({der::integer(std::uint64_t{1})})))},
      {"extension without id", ext(der::sequence({der::boolean(true), der::octetString({})}))},
      {"subjectAltName value not an octet string",
       ext(extension("2.5.29.17", std::nullopt, der::integer(std::uint64_t{1})))},
      {"subjectAltName not a sequence",
       ext(extension("2.5.29.17", false, der::octetString(der::integer(std::uint64_t{1}))))},
      {"directoryName set without attribute",
       ext(extension(
           "2.5.29.17", std::nullopt,
           der::octetString(der::sequence({der::explicitTag(4, der::sequence({der::set({der::oid("2.5.4.3")})}))}))))},
      {"keyUsage not a bit string",
       ext(extension("2.5.29.15", true, der::octetString(der::integer(std::uint64_t{1}))))},
      {"extendedKeyUsage not a sequence",
       ext(extension("2.5.29.37", std::nullopt, der::octetString(der::oid("1.2.3"))))},
      {"critical basicConstraints not a sequence",
       ext(extension("2.5.29.19", true, der::octetString(der::boolean(true))))},
      {"distribution point without a name",
       ext(extension("2.5.29.31", std::nullopt,
                     der::octetString(der::sequence({der::sequence({der::explicitTag(0, {})})}))))},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(X509Utils::x509CertificateFromDer(c.der), der::DerException) << c.name;
  }
  EXPECT_THROW(X509Utils::x509CertificateFromDer(Parts::v3({logotype("data:image/svg+xml;base64,!!!!")}).der()),
               FormatException);
  EXPECT_THROW(X509Utils::x509CertificateFromDer(Parts::v3({logotype("data:image/svg+xml;base64,Zm9v")}).der()),
               compress::CompressError);
  EXPECT_THROW(X509Utils::x509CertificateFromPem("-----BEGIN CERTIFICATE-----\nMAA=\n"), std::invalid_argument);
}

TEST(X509Crl, PemLinesOf64) {
  Bytes b48(48, 0xAB), b49(49, 0xAB);
  std::string line = base64Encode(b48);
  EXPECT_EQ(X509Utils::crlDerToPem(b48), "-----BEGIN X509 CRL-----\n" + line + "\n-----END X509 CRL-----");
  std::string two = base64Encode(b49);
  EXPECT_EQ(X509Utils::crlDerToPem(b49),
            "-----BEGIN X509 CRL-----\n" + two.substr(0, 64) + "\n" + two.substr(64) + "\n-----END X509 CRL-----");
  EXPECT_EQ(X509Utils::formatKeyString(""), "-----BEGIN X509 CRL-----\n-----END X509 CRL-----");
}
