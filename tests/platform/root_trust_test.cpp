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
            (Command{"certutil",
                     {"-d", "sql:/h/.pki/nssdb", "-A", "-t", "C,,", "-n", "Lumiqo CA", "-i", "/a b/Lumiqo.crt"}}));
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
    return platform::ProcessResult{
        exitCode, "================ Certificate 0 ================\r\nNotAfter: 2034/1/2 3:04\r\n", "", false};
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

// ---- Linux: every place ----

using platform::LinuxRootTrust;
using platform::SystemRootTrust;
using platform::TrustPlace;

TEST(LinuxRootTrust, ReadsTheProfilesThatProfilesIniLists) {
  const char* ini =
      "[Install4F96D1932A9F858E]\nDefault=abcd.default-release\nLocked=1\n\n"
      "[Profile1]\nName=work\nIsRelative=0\nPath=/data/ff/work\n\n"
      "; a comment\n[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=abcd.default-release\r\nDefault=1\r\n\n"
      "[Profile2]\nPath=Profiles/nameless\n\n"
      "[Profile3]\nName=no path\n\n"
      "[General]\nStartWithLastProfile=1\nVersion=2\n";
  auto profiles = LinuxRootTrust::firefoxProfiles(ini, "/home/u/.mozilla/firefox");
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].name, "work");
  EXPECT_EQ(profiles[0].folder, "/data/ff/work");
  EXPECT_EQ(profiles[1].name, "default-release");
  EXPECT_EQ(profiles[1].folder, "/home/u/.mozilla/firefox/abcd.default-release");
  EXPECT_EQ(profiles[2].name, "Profiles/nameless") << "named after its folder";
  EXPECT_TRUE(LinuxRootTrust::firefoxProfiles("", "/x").empty());
}

TEST(SystemRootTrust, TheInstallIsOneFixedScriptWithThePathsAsArguments) {
  SystemRootTrust::Paths paths;
  const std::string script = SystemRootTrust::kInstallScript;
  EXPECT_EQ(SystemRootTrust::installCommand(false, "/home/a b/$(x)/Lumiqo.crt", paths),
            (Command{"pkexec",
                     {"/bin/sh", "-c", script, "sh", "/home/a b/$(x)/Lumiqo.crt",
                      "/usr/local/share/ca-certificates/lumiqo.crt", "update-ca-certificates"}}));
  EXPECT_EQ(SystemRootTrust::installCommand(true, "/r/Lumiqo.crt", paths),
            (Command{"/bin/sh",
                     {"-c", script, "sh", "/r/Lumiqo.crt", "/usr/local/share/ca-certificates/lumiqo.crt",
                      "update-ca-certificates"}}));
}

// A home with the user's NSS database place, two Firefox installations' profiles (one listed but
// gone), and a system store in the test's folder whose "update-ca-certificates" builds the bundle
// from the anchors as the real one does.
struct PlacesFixture {
  TempDir home;
  TempDir system;
  std::filesystem::path firefox = home / ".mozilla/firefox/abcd.default-release";
  std::filesystem::path snap = home / "snap/firefox/common/.mozilla/firefox/snapprofile";
  platform::LinuxTrustOptions options;

  PlacesFixture() {
    std::filesystem::create_directories(firefox);
    std::filesystem::create_directories(snap);
    files::writeAtomic(home / ".mozilla/firefox/profiles.ini",
                       "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\n\n"
                       "[Profile1]\nName=gone\nIsRelative=1\nPath=removed\n");
    files::writeAtomic(home / "snap/firefox/common/.mozilla/firefox/profiles.ini",
                       "[Profile0]\nName=default\nIsRelative=0\nPath=" + snap.string() + "\n");
    certutil("sql:" + firefox.string(), {"-N", "--empty-password"});
    options.home = home.path();
    options.system.bundle = system / "certs/ca-certificates.crt";
    options.system.anchor = system / "anchors/lumiqo.crt";
    options.system.update = (system / "update").string();
    files::writeAtomic(options.system.update, "#!/bin/sh\ncat " + (system / "anchors").string() + "/*.crt > " +
                                                  options.system.bundle.string() + "\n");
    std::filesystem::permissions(options.system.update, std::filesystem::perms::owner_all);
    files::writeAtomic(options.system.bundle, "");
    options.elevated = true;
  }
  std::vector<std::pair<std::string, bool>> trusted(const platform::TrustLookup& lookup) const {
    std::vector<std::pair<std::string, bool>> out;
    for (const TrustPlace& p : lookup.places) {
      std::string name = p.kind == TrustPlace::Kind::nss      ? "nss"
                         : p.kind == TrustPlace::Kind::system ? "system"
                                                              : "firefox " + p.name;
      out.emplace_back(name, p.trusted);
    }
    return out;
  }
};

TEST(LinuxRootTrust, EachPlaceIsCheckedAndInstalledOnItsOwnAndANewRootReplacesTheOld) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  TestLoop loop;
  PlacesFixture f;
  LinuxRootTrust trust(f.options);
  RootCertificate old = makeRoot(f.home.path(), "Lumiqo", "1001");

  auto before = loop.run(trust.check(old));
  EXPECT_FALSE(before.installed);
  using Row = std::pair<std::string, bool>;
  EXPECT_EQ(
      f.trusted(before),
      (std::vector<Row>{
          {"nss", false}, {"firefox default-release", false}, {"firefox default (Snap)", false}, {"system", false}}))
      << "a profile whose folder is gone is no place";

  auto done = loop.run(trust.install(old));
  EXPECT_EQ(done.code, 0) << done.text;
  ASSERT_EQ(done.places.size(), 4u);
  auto after = loop.run(trust.check(old));
  EXPECT_TRUE(after.installed);
  EXPECT_EQ(f.trusted(after),
            (std::vector<Row>{
                {"nss", true}, {"firefox default-release", true}, {"firefox default (Snap)", true}, {"system", true}}));
  EXPECT_EQ(std::filesystem::status(f.options.system.anchor).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // Installed again: the places that trust it are left alone.
  EXPECT_TRUE(loop.run(trust.install(old)).places.empty());

  // A new root (the authority made again): every place takes it, and the old one goes.
  RootCertificate fresh = makeRoot(f.home.path(), "Lumiqo New", "1002");
  EXPECT_FALSE(loop.run(trust.check(fresh)).installed);
  EXPECT_EQ(loop.run(trust.install(fresh)).code, 0);
  auto replaced = loop.run(trust.check(fresh));
  EXPECT_EQ(f.trusted(replaced),
            (std::vector<Row>{
                {"nss", true}, {"firefox default-release", true}, {"firefox default (Snap)", true}, {"system", true}}));
  auto oldNow = loop.run(trust.check(old));
  EXPECT_EQ(
      f.trusted(oldNow),
      (std::vector<Row>{
          {"nss", false}, {"firefox default-release", false}, {"firefox default (Snap)", false}, {"system", false}}));
  for (const auto& db : {"sql:" + (f.home / ".pki/nssdb").string(), "sql:" + f.firefox.string()}) {
    std::string listing = certutil(db, {"-L"});
    EXPECT_EQ(NssRootTrust::parseList(listing).size(), 1u) << listing;
  }
}

TEST(LinuxRootTrust, InstalledMeansTheNssDatabaseOrTheSystemStore) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  struct Case {
    const char* where;
    bool nss, firefox, system;
    bool installed;
  };
  const Case cases[] = {
      {"nowhere", false, false, false, false},
      {"a Firefox profile only", false, true, false, false},
      {"the NSS database", true, false, false, true},
      {"the system store", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TestLoop loop;
    PlacesFixture f;
    RootCertificate root = makeRoot(f.home.path(), "Lumiqo");
    if (c.nss) {
      ASSERT_EQ(loop.run(NssRootTrust(f.home.path()).install(root)).code, 0);
    }
    if (c.firefox) {
      ASSERT_EQ(loop.run(NssRootTrust::inFolder(f.firefox).install(root)).code, 0);
    }
    if (c.system) files::writeAtomic(f.options.system.bundle, *files::readText(root.file));
    EXPECT_EQ(loop.run(LinuxRootTrust(f.options).check(root)).installed, c.installed);
  }
}

// Without root the system store goes through pkexec; however its prompt ends, the others are in.
TEST(LinuxRootTrust, ThePasswordPromptDecidesOnlyForTheSystemStore) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  struct Case {
    const char* prompt;
    int exitCode;  // -1: pkexec is not installed
    int code;
    bool cancelled;
  };
  const Case cases[] = {
      {"dismissed", 126, 0, true},
      {"no authentication agent", 127, 127, false},
      {"pkexec missing", -1, 1, false},
      {"the password given", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    TestLoop loop;
    PlacesFixture f;
    f.options.elevated = false;
    std::vector<Command> pkexec;
    // Real certutil; pkexec answered as the prompt ends.
    struct Runner : platform::CommandRunner {
      std::function<asio::awaitable<platform::ProcessResult>(Command)> run_;
      asio::awaitable<platform::ProcessResult> run(Command command) override { return run_(std::move(command)); }
    };
    auto runner = std::make_shared<Runner>();
    auto real = std::make_shared<platform::ProcessCommandRunner>();
    runner->run_ = [&, real](Command command) -> asio::awaitable<platform::ProcessResult> {
      if (command.program != "pkexec") co_return co_await real->run(std::move(command));
      pkexec.push_back(command);
      if (c.exitCode < 0) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
      co_return platform::ProcessResult{c.exitCode, "", c.exitCode ? "Error executing command as another user" : "",
                                        false};
    };
    LinuxRootTrust trust(f.options, runner);
    RootCertificate root = makeRoot(f.home.path(), "Lumiqo");
    auto done = loop.run(trust.install(root));
    EXPECT_EQ(done.code, c.code) << done.text;
    ASSERT_EQ(done.places.size(), 4u);
    EXPECT_EQ(done.places.back().place.kind, TrustPlace::Kind::system) << "asked last";
    EXPECT_EQ(done.places.back().cancelled, c.cancelled);
    if (c.code != 0) {
      EXPECT_TRUE(done.text.starts_with("the system store: ")) << done.text;
    }
    ASSERT_EQ(pkexec.size(), 1u);
    EXPECT_EQ(pkexec[0], SystemRootTrust::installCommand(false, root.file, f.options.system));
    auto after = loop.run(trust.check(root));
    EXPECT_TRUE(after.installed) << "the NSS database has it";
    EXPECT_TRUE(after.places[1].trusted && after.places[2].trusted) << "and the Firefox profiles";
  }
}
