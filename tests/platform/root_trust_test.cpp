#include "platform/root_trust.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "network/util/cert/x509_utils.h"
#include "network/util/file_util.h"
#include "support/loop.h"
#include "support/process.h"
#include "support/recording_runner.h"
#include "support/temp_dir.h"

using namespace lumiqo;
using platform::Command;
using platform::NssRootTrust;
using platform::RootCertificate;
using platform::WindowsRootTrust;

namespace {

const RsaKeyPair& testKey() {
  static const RsaKeyPair pair = CryptoUtils::generateRSAKeyPair();
  return pair;
}

// A self-signed root written as PEM into `dir`.
RootCertificate makeRoot(const std::filesystem::path& dir, const std::string& cn, const std::string& serial = "4242") {
  X509CertificateData issuer;
  issuer.subject["CN"] = cn;
  issuer.signatureAlgorithm = std::string(kSha256WithRsaEncryption);
  CertificateOptions options;
  options.keyUsage = std::vector<KeyUsage>{KeyUsage::KEY_CERT_SIGN, KeyUsage::CRL_SIGN};
  options.basicConstraints = true;
  std::string pem = X509Utils::generateSelfSignedCertificate(issuer, testKey().publicKey, testKey().privateKey, 30, {},
                                                             serial, issuer.subject, options);
  RootCertificate root;
  root.file = dir / (cn + ".crt");
  files::writeAtomic(root.file, pem);
  root.der = CryptoUtils::getBytesFromPEMString(pem);
  return root;
}

bool haveCertutil() { return runProcess({"certutil", "-H"}).exitCode != -1; }

std::string certutil(const std::string& db, std::vector<std::string> args) {
  args.insert(args.begin(), {"certutil", "-d", db});
  auto r = runProcess(args);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

}  // namespace

TEST(NssRootTrust, ListRowsAndPemBlocksAreRead) {
  const char* listing =
      "\n"
      "Certificate Nickname                                         Trust Attributes\n"
      "                                                             SSL,S/MIME,JAR/XPI\n"
      "\n"
      "Lumiqo CA                                                    C,,  \n"
      "my  spaced  name                                             CT,C,c\n"
      "untrusted                                                    ,,   \r\n"
      "Builtin Object Token:GlobalSign                              C,C,C\n";
  auto rows = NssRootTrust::parseList(listing);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].nickname, "Lumiqo CA");
  EXPECT_EQ(rows[0].trust, "C,,");
  EXPECT_EQ(rows[1].nickname, "my  spaced  name");
  EXPECT_EQ(rows[2].trust, ",,");
  EXPECT_EQ(rows[3].nickname, "Builtin Object Token:GlobalSign");
  EXPECT_TRUE(NssRootTrust::parseList("certutil: function failed: SEC_ERROR_BAD_DATABASE").empty());

  std::string two = "-----BEGIN CERTIFICATE-----\r\n" + base64Encode(toBytes("one")) +
                    "\r\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n" + base64Encode(toBytes("two")) +
                    "\n-----END CERTIFICATE-----\n";
  auto blocks = NssRootTrust::parsePem(two);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1], toBytes("two"));
}

TEST(NssRootTrust, CommandsAreArgumentLists) {
  EXPECT_EQ(NssRootTrust::addCommand("sql:/h/.pki/nssdb", "/a b/Lumiqo.crt"),
            (Command{"certutil", {"-d", "sql:/h/.pki/nssdb", "-A", "-t", "C,,", "-n", "Lumiqo CA", "-i", "/a b/Lumiqo.crt"}}));
  EXPECT_EQ(NssRootTrust::exportCommand("sql:/h", "x; rm -rf ~"),
            (Command{"certutil", {"-d", "sql:/h", "-L", "-n", "x; rm -rf ~", "-a"}}));
  EXPECT_EQ(NssRootTrust::createCommand("sql:/h"), (Command{"certutil", {"-d", "sql:/h", "-N", "--empty-password"}}));
  EXPECT_EQ(NssRootTrust("/home/u").database(), "sql:/home/u/.pki/nssdb");
}

TEST(WindowsRootTrust, ArgumentListsAsData) {
  EXPECT_EQ(WindowsRootTrust::certutilPath("C:\\Windows\\System32"), "C:\\Windows\\System32\\certutil.exe");
  EXPECT_EQ(WindowsRootTrust::checkCommand("C:\\Windows\\System32", "00ff10"),
            (Command{"C:\\Windows\\System32\\certutil.exe", {"-store", "root", "00ff10"}}));
  struct Case {
    const char* path;
    const char* parameters;
  } cases[] = {
      {"C:\\Users\\Ann Lee\\AppData\\Roaming\\Lumiqo\\Lumiqo\\Lumiqo.crt",
       "-addstore root \"C:\\Users\\Ann Lee\\AppData\\Roaming\\Lumiqo\\Lumiqo\\Lumiqo.crt\""},
      {"C:\\plain\\Lumiqo.crt", "-addstore root \"C:\\plain\\Lumiqo.crt\""},
      // A quote cannot end the argument early, nor can backslashes before the closing quote.
      {"C:\\odd\"name\\", "-addstore root \"C:\\odd\\\"name\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsRootTrust::installParameters(c.path), c.parameters) << c.path;
}

TEST(WindowsRootTrust, CheckReadsTheExitCodeAndInstallElevatesCertutil) {
  TestLoop loop;
  int exitCode = 0;
  auto runner = std::make_shared<RecordingRunner>([&](const Command&) {
    return platform::ProcessResult{exitCode, "================ Certificate 0 ================\r\nNotAfter: 2034/1/2 3:04\r\n", "", false};
  });
  std::vector<std::pair<std::string, std::string>> elevated;
  WindowsRootTrust trust("D:\\Win\\System32", runner, [&](const std::string& program, const std::string& parameters) {
    elevated.emplace_back(program, parameters);
    return platform::ElevatedRun{1223, "the elevation was refused"};
  });
  RootCertificate root{"C:\\data\\Lumiqo.crt", toBytes("der"), "0a0b"};
  auto found = loop.run(trust.check(root));
  EXPECT_TRUE(found.installed);
  EXPECT_NE(found.printout.find("NotAfter"), std::string::npos);
  ASSERT_EQ(runner->commands.size(), 1u);
  EXPECT_EQ(runner->commands[0], (Command{"D:\\Win\\System32\\certutil.exe", {"-store", "root", "0a0b"}}));
  exitCode = -2146885628;  // CRYPT_E_NOT_FOUND
  auto missing = loop.run(trust.check(root));
  EXPECT_FALSE(missing.installed);
  EXPECT_TRUE(missing.printout.empty());

  auto done = loop.run(trust.install(root));
  EXPECT_EQ(done.code, 1223);
  EXPECT_EQ(done.text, "the elevation was refused");
  ASSERT_EQ(elevated.size(), 1u);
  EXPECT_EQ(elevated[0].first, "D:\\Win\\System32\\certutil.exe");
  EXPECT_EQ(elevated[0].second, "-addstore root \"C:\\data\\Lumiqo.crt\"");
}

// The user's real NSS database, in a throw-away home.
TEST(NssRootTrust, FindsTheRootByItsCertificateWhateverItsNickname) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  TestLoop loop;
  TempDir home;
  NssRootTrust trust(home.path());
  RootCertificate ours = makeRoot(home.path(), "Lumiqo");

  // No database: not installed, and the check makes none.
  EXPECT_FALSE(loop.run(trust.check(ours)).installed);
  EXPECT_FALSE(std::filesystem::exists(trust.folder()));

  // The install makes the database and adds the root under its nickname, trusted for servers.
  auto added = loop.run(trust.install(ours));
  EXPECT_EQ(added.code, 0) << added.text;
  EXPECT_TRUE(loop.run(trust.check(ours)).installed);
  std::string listing = certutil(trust.database(), {"-L"});
  EXPECT_NE(listing.find("Lumiqo CA"), std::string::npos) << listing;
  EXPECT_EQ(std::filesystem::status(trust.folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // A second database where the root was added by hand under another name, among others.
  TempDir other;
  NssRootTrust byHand(other.path());
  std::filesystem::create_directories(byHand.folder());
  certutil(byHand.database(), {"-N", "--empty-password"});
  RootCertificate first = makeRoot(other.path(), "First Other", "101");
  RootCertificate last = makeRoot(other.path(), "Last Other", "102");
  certutil(byHand.database(), {"-A", "-t", "C,,", "-n", "first other", "-i", first.file.string()});
  certutil(byHand.database(), {"-A", "-t", "C,,", "-n", "my proxy root", "-i", ours.file.string()});
  certutil(byHand.database(), {"-A", "-t", "C,,", "-n", "zz last", "-i", last.file.string()});
  EXPECT_TRUE(loop.run(byHand.check(ours)).installed);

  // Present but not trusted to issue server certificates: not installed.
  certutil(byHand.database(), {"-M", "-n", "my proxy root", "-t", ",,"});
  EXPECT_FALSE(loop.run(byHand.check(ours)).installed);
  // A root that is not ours, under our nickname, does not count either.
  TempDir third;
  NssRootTrust impostor(third.path());
  ASSERT_EQ(loop.run(impostor.install(first)).code, 0);
  EXPECT_FALSE(loop.run(impostor.check(ours)).installed);
}
