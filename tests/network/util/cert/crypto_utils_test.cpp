#include "network/util/cert/crypto_utils.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "network/util/cert/der.h"
#include "network/util/file_util.h"
#include "base/strings.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace lumiqo;

namespace {

// Every line between the markers has 64 characters except the last, and the text ends with the
// end line itself.
void expectPemLayout(const std::string& pem, const std::string& label) {
  ASSERT_TRUE(pem.starts_with("-----BEGIN " + label + "-----\n")) << pem;
  ASSERT_TRUE(pem.ends_with("\n-----END " + label + "-----")) << pem;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = pem.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(pem.substr(start, nl - start));
  }
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
  EXPECT_LE(lines.back().size(), 64u);
}

// A 1024-bit key made by the openssl command line (fast), as PKCS#8 PEM without the final newline.
std::string opensslKey(const TempDir& dir, const std::string& exponent) {
  auto path = (dir / ("key-" + exponent + ".pem")).string();
  auto r = runProcess({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-pkeyopt",
                       "rsa_keygen_pubexp:" + exponent, "-out", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string text = files::readText(path).value_or("");
  if (text.ends_with("\n")) text.pop_back();
  return text;
}

}  // namespace

TEST(Pem, LooseLayoutDecodesToTheSameBytes) {
  Bytes data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
  std::string clean = CryptoUtils::toPem("CERTIFICATE", data);
  std::string b64 = base64Encode(data);
  std::string l1 = b64.substr(0, 64), l2 = b64.substr(64);
  for (const std::string& text : {
           clean, "-----BEGIN CERTIFICATE-----\r\n" + l1 + "\r\n" + l2 + "\r\n-----END CERTIFICATE-----\r\n",
           "\n\n  -----BEGIN CERTIFICATE-----  \n\n\t" + l1 + " \n\n" + l2 + "\n-----END CERTIFICATE-----\n\n",
           "-----BEGIN CERTIFICATE-----\r" + l1 + "\r" + l2 + "\r-----END CERTIFICATE-----",
           "-----BEGIN X509 CRL-----\n" + l1 + l2 + "\n-----END X509 CRL-----",  // labels are not checked
       }) {
    EXPECT_EQ(CryptoUtils::getBytesFromPEMString(text), data) << text;
  }
}

TEST(Pem, MarkersAndBodyAreChecked) {
  const std::string marker = "The given string does not have the correct begin/end markers expected in a PEM file.";
  for (const char* text :
       {"", "\n \n", "-----BEGIN CERTIFICATE-----", "-----BEGIN X-----\nZm9v\n", "Zm9v\n-----END X-----",
        "-----BEGIN X-----\nZm9v\n-----BEGIN X-----", "BEGIN X\nZm9v\n-----END X-----"}) {
    try {
      CryptoUtils::getBytesFromPEMString(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), marker);
    }
  }
  EXPECT_EQ(CryptoUtils::getBytesFromPEMString("-----BEGIN X-----\n-----END X-----"), Bytes{});
  for (const char* text :
       {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nZm9v\n-----END RSA PRIVATE KEY-----",
        "-----BEGIN X-----\nZm9\n-----END X-----"}) {
    EXPECT_THROW(CryptoUtils::getBytesFromPEMString(text), FormatException) << text;
  }
}

TEST(RsaKeys, GeneratedKeyIsWrittenAsOpensslWritesIt) {
  TempDir dir;
  RsaKeyPair pair = CryptoUtils::generateRSAKeyPair();
  EXPECT_EQ(pair.privateKey.n().bitLength(), 2048);
  EXPECT_EQ(pair.publicKey.e, BigInt(65537));
  EXPECT_EQ(pair.publicKey, pair.privateKey.publicKey());

  std::string pkcs1 = CryptoUtils::encodeRSAPrivateKeyToPemPkcs1(pair.privateKey);
  std::string pkcs8 = CryptoUtils::encodeRSAPrivateKeyToPemPkcs8(pair.privateKey);
  expectPemLayout(pkcs1, "RSA PRIVATE KEY");
  expectPemLayout(pkcs8, "PRIVATE KEY");
  files::writeAtomic(dir / "pkcs1.pem", pkcs1);
  files::writeAtomic(dir / "pkcs8.pem", pkcs8);

  auto check = runProcess({"openssl", "pkey", "-check", "-noout", "-in", (dir / "pkcs8.pem").string()});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("Key is valid"), std::string::npos) << check.output;
  auto converted = runProcess({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", (dir / "pkcs1.pem").string()});
  ASSERT_EQ(converted.exitCode, 0) << converted.output;
  EXPECT_EQ(converted.output, pkcs8 + "\n");

  RsaPrivateKey back = CryptoUtils::rsaPrivateKeyFromPem(pkcs8);
  EXPECT_EQ(back.n(), pair.privateKey.n());
  EXPECT_EQ(back.e(), pair.privateKey.e());
  EXPECT_EQ(back.d(), pair.privateKey.d());
  EXPECT_EQ(back.p(), pair.privateKey.p());
  EXPECT_EQ(back.q(), pair.privateKey.q());
}

TEST(RsaKeys, ForeignKeyKeepsItsExponentAndRoundTripsByteForByte) {
  TempDir dir;
  for (const char* exponent : {"3", "65537"}) {
    std::string theirs = opensslKey(dir, exponent);
    RsaPrivateKey key = CryptoUtils::rsaPrivateKeyFromPem(theirs);
    EXPECT_EQ(key.e().toDecimal(), exponent);
    EXPECT_EQ(CryptoUtils::encodeRSAPrivateKeyToPemPkcs8(key), theirs);
    Bytes message = toBytes("signed text");
    EXPECT_TRUE(
        CryptoUtils::verify(key.publicKey(), Digest::sha256, message, CryptoUtils::sign(key, Digest::sha256, message)));
  }
}

TEST(RsaKeys, MalformedOrInconsistentKeysAreRefused) {
  TempDir dir;
  RsaPrivateKey good = CryptoUtils::rsaPrivateKeyFromPem(opensslKey(dir, "65537"));
  auto rsaKey = [&](const BigInt& p) {
    return der::sequence({der::integer(std::uint64_t{0}), der::integer(good.n()), der::integer(good.e()),
                          der::integer(good.d()), der::integer(p), der::integer(good.q())});
  };
  auto info = [](const Bytes& privateKey) {
    return der::sequence({der::integer(std::uint64_t{0}),
                          der::sequence({der::oid("1.2.840.113549.1.1.1"), der::null()}),
                          der::octetString(privateKey)});
  };
  struct Case {
    const char* name;
    Bytes der;
    bool inconsistent;
  } cases[] = {
      {"not a sequence", der::integer(std::uint64_t{1}), false},
      {"two elements", der::sequence({der::integer(std::uint64_t{0}), der::null()}), false},
      {"privateKey not an octet string",
       der::sequence({der::integer(std::uint64_t{0}), der::null(), der::integer(std::uint64_t{5})}), false},
      {"inner not DER", info(toBytes("garbage")), false},
      {"inner not a sequence", info(der::integer(std::uint64_t{7})), false},
      {"d of the wrong kind",
       info(der::sequence({der::integer(std::uint64_t{0}), der::integer(good.n()), der::integer(good.e()),
                           der::octetString(toBytes("d")), der::integer(good.p()), der::integer(good.q())})),
       false},
      {"q missing", info(der::sequence({der::integer(std::uint64_t{0}), der::integer(good.n())})), false},
      {"p × q is not n", info(rsaKey(good.p() + BigInt(2))), true},
  };
  for (const auto& c : cases) {
    if (c.inconsistent) {
      EXPECT_THROW(CryptoUtils::rsaPrivateKeyFromDERBytes(c.der), CryptoException) << c.name;
    } else {
      EXPECT_THROW(CryptoUtils::rsaPrivateKeyFromDERBytes(c.der), der::DerException) << c.name;
    }
  }
  EXPECT_NO_THROW(CryptoUtils::rsaPrivateKeyFromDERBytes(info(rsaKey(good.p()))));
}
