#include "ui/shell/settings/ca_check.h"

#include <gtest/gtest.h>

#include "network/services/certificate_manager.h"
#include "network/util/file_util.h"
#include "support/temp_dir.h"
#include "support/test_engine.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace std::chrono;

namespace {

// certutil's dump of one certificate, in the layout it prints.
std::string dump(bool chinese, const std::string& notAfter) {
  std::string s = "root \"受信任的根证书颁发机构\"\r\n================ Certificate 0 ================\r\n";
  s += chinese ? "序列号: 0a1b2c\r\n颁发者: CN=Lumiqo, OU=Lumiqo, O=ostrune\r\n"
               : "Serial Number: 0a1b2c\r\nIssuer: CN=Lumiqo, OU=Lumiqo, O=ostrune\r\n";
  s += " NotBefore: 2024/01/02 3:04\r\n NotAfter: " + notAfter + "\r\n";
  s += chinese ? "使用者: CN=Lumiqo, OU=Lumiqo\r\n" : "Subject: CN=Lumiqo, OU=Lumiqo\r\n";
  s += "CertUtil: -store command completed successfully.\r\n";
  return s;
}

CertificateLookup found(std::string printout, std::optional<system_clock::time_point> fileNotAfter = {}) {
  CertificateLookup lookup;
  lookup.lookup = platform::TrustLookup{true, std::move(printout)};
  CertificateFacts facts;
  facts.serialHex = "0a1b2c";
  facts.issuer = "CN=Lumiqo";
  facts.subject = "CN=Lumiqo, OU=Lumiqo";
  facts.notBefore = system_clock::now() - hours(72);
  facts.notAfter = fileNotAfter;
  lookup.facts = facts;
  return lookup;
}

QString minutesFrom(const QDateTime& now, int minutes, const QString& pattern = QStringLiteral("yyyy/MM/dd h:mm")) {
  return now.addSecs(60 * minutes).toString(pattern);
}

class FakeTrust final : public platform::RootTrust {
 public:
  std::vector<platform::RootCertificate> seen;
  asio::awaitable<platform::TrustLookup> check(platform::RootCertificate c) override {
    seen.push_back(c);
    co_return platform::TrustLookup{true, ""};
  }
  asio::awaitable<platform::TrustInstall> install(platform::RootCertificate c) override {
    seen.push_back(c);
    co_return platform::TrustInstall{0, "ok"};
  }
};

}  // namespace

TEST(CACheck, CertutilOutputsAsATable) {
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const auto past = system_clock::now() - hours(1);
  const auto future = system_clock::now() + hours(24 * 365);
  struct Case {
    const char* name;
    CertificateLookup lookup;
    bool chinese;
    bool installed;
    bool valid;
    QString issuer;
    QString notAfter;
  };
  const QString later = minutesFrom(now, 1), earlier = minutesFrom(now, -1);
  const QString usLater = minutesFrom(now, 1, QStringLiteral("M/d/yyyy h:mm AP"));
  std::vector<Case> cases = {
      {"en, a minute ahead", found(dump(false, later.toStdString())), false, true, true,
       "CN=Lumiqo, OU=Lumiqo, O=ostrune", later},
      {"en, a minute ago", found(dump(false, earlier.toStdString())), false, true, false,
       "CN=Lumiqo, OU=Lumiqo, O=ostrune", earlier},
      {"zh labels, English dates", found(dump(true, later.toStdString())), true, true, true,
       "CN=Lumiqo, OU=Lumiqo, O=ostrune", later},
      {"zh labels missed on an English system", found(dump(true, later.toStdString())), false, true, true, "", later},
      {"the locale's short form", found(dump(false, usLater.toStdString())), false, true, true,
       "CN=Lumiqo, OU=Lumiqo, O=ostrune", usLater},
      // An unreadable date: the certificate file's own end decides, the text stays certutil's.
      {"unreadable, file expired", found(dump(false, "someday soon"), past), false, true, false,
       "CN=Lumiqo, OU=Lumiqo, O=ostrune", "someday soon"},
      {"unreadable, file valid", found(dump(false, "someday soon"), future), false, true, true,
       "CN=Lumiqo, OU=Lumiqo, O=ostrune", "someday soon"},
      {"unreadable, file unknown", found(dump(false, "someday soon")), false, true, true,
       "CN=Lumiqo, OU=Lumiqo, O=ostrune", "someday soon"},
  };
  CertificateLookup missing;  // non-zero exit: not installed
  missing.lookup = platform::TrustLookup{false, ""};
  cases.push_back({"non-zero exit", missing, false, false, true, "", ""});
  cases.push_back({"store not asked", CertificateLookup{}, false, false, true, "", ""});
  for (const auto& c : cases) {
    CAInfo info = CACheck::fromLookup(c.lookup, c.chinese, now, us);
    EXPECT_EQ(info.installed, c.installed) << c.name;
    EXPECT_EQ(info.valid, c.valid) << c.name;
    EXPECT_EQ(info.issuer, c.issuer) << c.name;
    EXPECT_EQ(info.notAfter, c.notAfter) << c.name;
    if (c.installed && c.issuer.size()) {
      EXPECT_EQ(info.serialNumber, "0a1b2c") << c.name;
      EXPECT_EQ(info.subject, "CN=Lumiqo, OU=Lumiqo") << c.name;
      EXPECT_EQ(info.notBefore, "2024/01/02 3:04") << c.name;
    }
    if (!c.installed) {
      EXPECT_TRUE(info.notAfter.isEmpty() && info.issuer.isEmpty() && info.subject.isEmpty()) << c.name;
    }
  }
}

TEST(CACheck, WithoutAPrintoutTheCertificateGivesTheTexts) {
  const QDateTime now = QDateTime::currentDateTime();
  auto lookup = found("", system_clock::now() - minutes(1));
  CAInfo expired = CACheck::fromLookup(lookup, false, now);
  EXPECT_TRUE(expired.installed);
  EXPECT_FALSE(expired.valid);
  EXPECT_EQ(expired.issuer, "CN=Lumiqo");
  EXPECT_EQ(expired.serialNumber, "0a1b2c");
  EXPECT_EQ(expired.notAfter, CACheck::formatDate(*lookup.facts->notAfter));
  lookup.facts->notAfter = system_clock::now() + minutes(2);
  EXPECT_TRUE(CACheck::fromLookup(lookup, false, now).valid);
  EXPECT_TRUE(CACheck::isChinese("zh_CN.UTF-8"));
  EXPECT_FALSE(CACheck::isChinese("en_US.UTF-8"));
}

TEST(CACheck, TheLookUpReadsTheRootAndRemovesALeftoverBatchFile) {
  TestEngine loop;
  auto trust = std::make_shared<FakeTrust>();
  platform::setRootTrust(trust);
  auto folder = loop.dir / "support";
  std::filesystem::create_directories(folder);
  files::writeAtomic(folder / CACheck::kBatchFileName, "@ echo off\r\n");
  auto lookup = loop.run([&]() -> asio::awaitable<CertificateLookup> {
    co_return co_await CACheck::lookUp(loop.engine.certificates());
  }());
  platform::setRootTrust(nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder / CACheck::kBatchFileName));
  ASSERT_TRUE(lookup.lookup && lookup.facts);
  ASSERT_EQ(trust->seen.size(), 1u);
  auto pem = files::readText(folder / "Lumiqo.crt");
  ASSERT_TRUE(pem);
  const auto& root = trust->seen[0];
  EXPECT_EQ(root.der, CryptoUtils::getBytesFromPEMString(*pem));
  // The serial's DER content octets as lower-case hex: a leading zero octet stays when the
  // first bit is set.
  X509CertificateData data = X509Utils::x509CertificateFromPem(*pem);
  Bytes octets = data.serialNumber.toSignedBytes();
  ASSERT_FALSE(root.serialHex.empty());
  EXPECT_EQ(root.serialHex.size(), octets.size() * 2);
  EXPECT_EQ(root.serialHex.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(root.serialHex, lookup.facts->serialHex);
  EXPECT_NE(lookup.facts->issuer.find("CN="), std::string::npos);
}
