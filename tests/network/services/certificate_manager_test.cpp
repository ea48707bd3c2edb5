#include "network/services/certificate_manager.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <openssl/ssl.h>

#include "network/util/file_util.h"
#include "support/loop.h"
#include "support/openssl_cert.h"
#include "support/process.h"
#include "support/temp_dir.h"

using namespace lumiqo;
namespace fs = std::filesystem;
using std::chrono::hours;

namespace {

// One authority per test process: key generation is the slow part.
struct SharedAuthority {
  TempDir dir;
  TestLoop loop;
  CertificateManager manager{dir / "support"};
  SharedAuthority() { loop.run(manager.initCAConfig()); }
};
SharedAuthority& authority() {
  static SharedAuthority a;
  return a;
}

TlsServerContext contextFor(const std::string& host) {
  auto& a = authority();
  return a.loop.run(a.manager.getCertificateContext(host));
}

std::string leafPem(const TlsServerContext& context) { return certificatePem(SSL_CTX_get0_certificate(context.get())); }

fs::perms permissionsOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// A folder holding a copy of the shared authority's files.
void copyAuthority(const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all);
  for (const char* name : {CertificateManager::kCertificateFileName, CertificateManager::kPrivateKeyFileName}) {
    fs::copy_file(authority().manager.folder() / name, to / name);
  }
}

// Whether `leaf` verifies against the root certificate file `root` (openssl verify).
::testing::AssertionResult verifiesAgainst(const fs::path& root, const TlsServerContext& leaf,
                                           const fs::path& scratch) {
  files::writeAtomic(scratch, leafPem(leaf));
  auto r = runProcess({"openssl", "verify", "-CAfile", root.string(), scratch.string()});
  if (r.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.output;
}

}  // namespace

TEST(CertificateAuthority, FirstStartCreatesTheFilesAndTheNextReusesThem) {
  TempDir dir;
  fs::path folder = dir / "Lumiqo" / "Lumiqo";
  TestLoop loop;
  {
    CertificateManager first(folder);
    loop.run(first.initCAConfig());
    EXPECT_EQ(first.state(), CertificateManager::StartState::initialized);
  }
  fs::path cert = folder / "Lumiqo.crt", key = folder / "Lumiqo_key.pem";
  EXPECT_EQ(permissionsOf(key), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all);
  std::string certText = files::readText(cert).value(), keyText = files::readText(key).value();
  EXPECT_TRUE(keyText.starts_with("-----BEGIN PRIVATE KEY-----\n"));

  CertificateManager second(folder);
  EXPECT_EQ(loop.run(second.certificateFile()), cert);
  loop.run(second.initCAConfig());
  EXPECT_EQ(files::readText(cert), certText);
  EXPECT_EQ(files::readText(key), keyText);

  auto check = runProcess({"openssl", "pkey", "-check", "-noout", "-in", key.string()});
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST(CertificateAuthority, RootProfile) {
  fs::path cert = authority().manager.certificatePath();
  std::string pem = files::readText(cert).value();
  auto text = runProcess({"openssl", "x509", "-noout", "-text", "-in", cert.string()});
  ASSERT_EQ(text.exitCode, 0) << text.output;
  for (const char* expected :
       {"Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption",
        "Issuer: C = CN, ST = QD, L = Varnholt, O = ostrune, OU = Lumiqo, CN = Lumiqo Root CA\n",
        "Subject: C = CN, ST = QD, L = Varnholt, O = ostrune, OU = Lumiqo, CN = Lumiqo Root CA\n",
        "Public-Key: (2048 bit)", "Exponent: 65537", "X509v3 Basic Constraints: critical\n                CA:TRUE\n",
        "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign\n"}) {
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
  }
  for (const char* absent : {"Subject Alternative Name", "Extended Key Usage"}) {
    EXPECT_EQ(text.output.find(absent), std::string::npos) << absent;
  }
  X509CertificateData data = X509Utils::x509CertificateFromPem(pem);
  EXPECT_FALSE(data.serialNumber.isNegative() || data.serialNumber.isZero());
  EXPECT_LE(data.serialNumber.bitLength(), 128);
  auto hash = runProcess({"openssl", "x509", "-noout", "-subject_hash_old", "-in", cert.string()});
  EXPECT_EQ(hash.output, X509Utils::getSubjectHashName(data.subject) + "\n");
}

TEST(CertificateAuthority, LeavesVerifyForNamesAndAddresses) {
  TempDir dir;
  std::string root = authority().manager.certificatePath().string();
  struct Case {
    std::string host;
    std::vector<std::string> check;
    std::string san;
  } cases[] = {
      {"localhost", {"-verify_hostname", "localhost"}, "DNS:localhost\n"},
      {"127.0.0.1", {"-verify_ip", "127.0.0.1"}, "DNS:127.0.0.1, IP Address:127.0.0.1\n"},
      {"[::1]", {"-verify_ip", "::1"}, "DNS:::1, IP Address:0:0:0:0:0:0:0:1\n"},
  };
  for (const auto& c : cases) {
    fs::path leaf = dir / "leaf.pem";
    files::writeAtomic(leaf, leafPem(contextFor(c.host)));
    std::vector<std::string> verify = {"openssl", "verify", "-CAfile", root};
    verify.insert(verify.end(), c.check.begin(), c.check.end());
    verify.push_back(leaf.string());
    auto r = runProcess(verify);
    EXPECT_EQ(r.exitCode, 0) << c.host << ": " << r.output;
    auto text = runProcess({"openssl", "x509", "-noout", "-text", "-in", leaf.string()});
    EXPECT_NE(text.output.find("X509v3 Subject Alternative Name: \n                " + c.san), std::string::npos)
        << text.output;
  }
  fs::path leaf = dir / "localhost.pem";
  files::writeAtomic(leaf, leafPem(contextFor("localhost")));
  auto wrongName =
      runProcess({"openssl", "verify", "-CAfile", root, "-verify_hostname", "other.example", leaf.string()});
  EXPECT_NE(wrongName.exitCode, 0) << wrongName.output;

  // Leaf profile: our subject, the root's subject as issuer byte for byte, SAN only, 180 days.
  auto text = runProcess({"openssl", "x509", "-noout", "-text", "-in", leaf.string()});
  EXPECT_NE(text.output.find("Subject: C = CN, ST = QD, L = Varnholt, O = ostrune, OU = Lumiqo, CN = localhost\n"),
            std::string::npos);
  for (const char* absent : {"Basic Constraints", "Key Usage", "critical"}) {
    EXPECT_EQ(text.output.find(absent), std::string::npos) << absent << "\n" << text.output;
  }
  auto rootCert = opensslCertificate(files::readText(root).value());
  auto leafCert = opensslCertificate(files::readText(leaf).value());
  ASSERT_TRUE(rootCert && leafCert);
  EXPECT_EQ(nameDer(X509_get_issuer_name(leafCert.get())), nameDer(X509_get_subject_name(rootCert.get())));
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(leafCert.get()), X509_get0_notAfter(leafCert.get())),
            1);
  EXPECT_EQ(days, 183);
}

TEST(CertificateAuthority, NssAcceptsTheRootAndALeaf) {
  TempDir dir;
  std::string db = "sql:" + (dir / "nssdb").string();
  fs::create_directories(dir / "nssdb");
  fs::path leaf = dir / "leaf.pem";
  files::writeAtomic(leaf, leafPem(contextFor("nss.example")));
  std::string root = authority().manager.certificatePath().string();
  std::vector<std::vector<std::string>> steps = {
      {"certutil", "-N", "-d", db, "--empty-password"},
      {"certutil", "-A", "-d", db, "-n", "root", "-t", "C,,", "-i", root},
      {"certutil", "-V", "-d", db, "-n", "root", "-u", "L"},
      {"certutil", "-A", "-d", db, "-n", "leaf", "-t", ",,", "-i", leaf.string()},
      {"certutil", "-V", "-d", db, "-n", "leaf", "-u", "V"},
      {"vfychain", "-d", db, "-p", "-a", "-u", "1", leaf.string()},
  };
  for (const auto& step : steps) {
    auto r = runProcess(step);
    EXPECT_EQ(r.exitCode, 0) << step[0] << " " << step[1] << ": " << r.output;
    if (step[1] == "-V") {
      EXPECT_NE(r.output.find("certificate is valid"), std::string::npos) << r.output;
    }
    if (step[0] == "vfychain") {
      EXPECT_NE(r.output.find("Chain is good!"), std::string::npos) << r.output;
    }
  }
}

TEST(CertificateAuthority, OpensslClientCompletesAHandshake) {
  TlsServerContext context = contextFor("localhost");
  EXPECT_EQ(SSL_CTX_get_options(context.get()) & SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION, 0u);

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  // A minimal TLS server for two connections on the context.
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      pollfd waiting{listener, POLLIN, 0};
      if (::poll(&waiting, 1, 10000) != 1) return;  // no client: give up instead of hanging
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(context.get());
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        SSL_write(ssl, "hello\n", 6);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  });
  std::string root = authority().manager.certificatePath().string();
  auto client = [&](const std::string& name) {
    return runProcess({"openssl", "s_client", "-connect", "127.0.0.1:" + port, "-verify_return_error", "-CAfile", root,
                       "-servername", "localhost", "-verify_hostname", name, "-brief"});
  };
  auto good = client("localhost");
  auto bad = client("other.example");
  server.join();
  ::close(listener);
  EXPECT_EQ(good.exitCode, 0) << good.output;
  EXPECT_NE(good.output.find("Verification: OK"), std::string::npos) << good.output;
  EXPECT_NE(bad.exitCode, 0) << bad.output;
}

TEST(CertificateAuthority, ContextsAreCachedPerHostAsWritten) {
  TlsServerContext a = contextFor("Cache.example");
  EXPECT_EQ(contextFor("Cache.example"), a);
  TlsServerContext lower = contextFor("cache.example");
  EXPECT_NE(lower, a);
  auto certA = X509Utils::x509CertificateFromPem(leafPem(a));
  auto certLower = X509Utils::x509CertificateFromPem(leafPem(lower));
  EXPECT_EQ(certA.subject["2.5.4.3"], "Cache.example");
  EXPECT_EQ(certLower.subject["2.5.4.3"], "cache.example");
  EXPECT_NE(certA.serialNumber, certLower.serialNumber);
  EXPECT_EQ(contextFor("[::1]"), contextFor("::1"));
  EXPECT_THROW(contextFor(""), std::invalid_argument);
}

TEST(CertificateAuthority, LeavesAreReplacedBeforeTheyExpire) {
  auto& manager = authority().manager;
  auto start = std::chrono::system_clock::now();
  auto now = start;
  manager.setClock([&now] { return now; });
  TlsServerContext first = contextFor("renew.example");
  now = start + hours(24 * 172);  // 8 days left
  EXPECT_EQ(contextFor("renew.example"), first);
  now = start + hours(24 * 174);  // 6 days left
  TlsServerContext renewed = contextFor("renew.example");
  manager.setClock([] { return std::chrono::system_clock::now(); });
  ASSERT_NE(renewed, first);
  auto cert = opensslCertificate(leafPem(renewed));
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(opensslCertificate(leafPem(first)).get()),
                 X509_get0_notBefore(cert.get()));
  EXPECT_EQ(days, 174);
}

TEST(CertificateAuthority, ConcurrentCallersShareOneRunAndTheLoopKeepsServing) {
  TempDir dir;
  TestLoop loop;
  asio::io_context& io = loop.io;
  CertificateManager manager(dir / "support");
  std::vector<std::future<TlsServerContext>> contexts;
  for (int i = 0; i < 4; ++i) {
    contexts.push_back(
        asio::co_spawn(io, manager.getCertificateContext("h" + std::to_string(i) + ".example"), asio::use_future));
  }
  auto init = asio::co_spawn(io, manager.initCAConfig(), asio::use_future);
  int ticks = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        do {
          ++ticks;
          co_await asio::post(ex, asio::use_awaitable);
        } while (manager.state() != CertificateManager::StartState::initialized);
      },
      asio::detached);
  io.run();
  init.get();
  EXPECT_GT(ticks, 1);
  // One run made one leaf key pair: every leaf carries the same public key.
  std::optional<RsaPublicKey> shared;
  for (auto& f : contexts) {
    auto data = X509Utils::x509CertificateFromPem(leafPem(f.get()));
    ASSERT_TRUE(data.publicKey);
    if (!shared) shared = data.publicKey;
    EXPECT_EQ(*data.publicKey, *shared);
  }
}

TEST(CertificateAuthority, AFailedRunReachesEveryWaiterAndTheNextCallRetries) {
  TempDir dir;
  fs::path folder = dir / "support";
  files::writeAtomic(folder / "Lumiqo.crt", "not a certificate");
  files::writeAtomic(folder / "Lumiqo_key.pem", "not a key", true);
  TestLoop loop;
  asio::io_context& io = loop.io;
  CertificateManager manager(folder);
  std::vector<std::future<TlsServerContext>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(asio::co_spawn(io, manager.getCertificateContext("x.example"), asio::use_future));
  io.run();
  std::set<std::string> messages;
  for (auto& f : calls) {
    try {
      f.get();
      ADD_FAILURE() << "succeeded";
    } catch (const CertificateException& e) {
      messages.insert(e.what());
    }
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages.begin()->find("Lumiqo.crt"), std::string::npos) << *messages.begin();
  EXPECT_EQ(manager.state(), CertificateManager::StartState::uninitialized);
  EXPECT_TRUE(manager.failed());
  EXPECT_EQ(files::readText(folder / "Lumiqo.crt"), "not a certificate");  // existing files are kept

  fs::remove(folder / "Lumiqo.crt");
  EXPECT_TRUE(loop.run(manager.getCertificateContext("x.example")));
  EXPECT_EQ(manager.state(), CertificateManager::StartState::initialized);
  EXPECT_FALSE(manager.failed());
}

TEST(CertificateAuthority, ARootKeyThatDoesNotMatchIsRefused) {
  TempDir dir;
  copyAuthority(dir / "a");
  auto other = runProcess({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                           (dir / "a" / "Lumiqo_key.pem").string()});
  ASSERT_EQ(other.exitCode, 0) << other.output;
  copyAuthority(dir / "b");
  files::writeAtomic(dir / "b" / "Lumiqo_key.pem", "-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----",
                     true);

  TestLoop loop;
  asio::io_context& io = loop.io;
  struct Case {
    fs::path folder;
    std::string message;
  } cases[] = {{dir / "a", "does not belong to the root certificate"}, {dir / "b", "Lumiqo_key.pem is not valid"}};
  for (const auto& c : cases) {
    CertificateManager manager(c.folder);
    auto f = asio::co_spawn(io, manager.initCAConfig(), asio::use_future);
    io.restart();
    io.run();
    try {
      f.get();
      ADD_FAILURE() << "accepted " << c.folder;
    } catch (const CertificateException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(CertificateAuthority, AMissingKeyFileMakesANewAuthority) {
  TempDir dir;
  copyAuthority(dir / "c");
  std::string oldCert = files::readText(dir / "c" / "Lumiqo.crt").value();
  fs::remove(dir / "c" / "Lumiqo_key.pem");
  TestLoop loop;
  CertificateManager manager(dir / "c");
  loop.run(manager.certificateFile());
  std::string newCert = files::readText(dir / "c" / "Lumiqo.crt").value();
  EXPECT_NE(newCert, oldCert);
  EXPECT_NE(X509Utils::x509CertificateFromPem(newCert).serialNumber,
            X509Utils::x509CertificateFromPem(oldCert).serialNumber);
  loop.run(manager.initCAConfig());  // the new pair belongs together
}

TEST(CertificateAuthority, ManagersStartingTogetherOnOneFolderMakeOneAuthority) {
  // Each manager stands for a process of its own: the lock is a file lock, which two opens of the
  // lock file contend for as two processes do.
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    fs::path folder = dir / "support";
    constexpr int kManagers = 3;
    std::vector<std::unique_ptr<CertificateManager>> managers;
    for (int i = 0; i < kManagers; ++i) managers.push_back(std::make_unique<CertificateManager>(folder));
    std::vector<std::string> seen(kManagers);
    std::vector<TlsServerContext> leaves(kManagers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kManagers; ++i) {
      threads.emplace_back([&, i] {
        TestLoop loop;
        loop.run(managers[i]->initCAConfig());
        // What was on disk when this one was ready: a later creation would change it.
        seen[i] = files::readText(folder / "Lumiqo.crt").value_or("");
        leaves[i] = loop.run(managers[i]->getCertificateContext("together.example"));
      });
    }
    for (auto& t : threads) t.join();
    std::string onDisk = files::readText(folder / "Lumiqo.crt").value();
    for (int i = 0; i < kManagers; ++i) {
      EXPECT_TRUE(seen[i] == onDisk) << "the file changed after manager " << i << " was ready, round " << round;
      EXPECT_TRUE(verifiesAgainst(folder / "Lumiqo.crt", leaves[i], dir / "leaf.pem"))
          << "round " << round << ", manager " << i;
    }
    EXPECT_EQ(permissionsOf(folder / "Lumiqo.lock"), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(CertificateAuthority, LeavesAreSignedOnlyWithTheKeyOnDisk) {
  TempDir dir;
  fs::path folder = dir / "d";
  copyAuthority(folder);
  TestLoop loop;
  CertificateManager manager(folder);
  TlsServerContext before = loop.run(manager.getCertificateContext("before.example"));
  ASSERT_TRUE(verifiesAgainst(folder / "Lumiqo.crt", before, dir / "leaf.pem"));

  // Another process makes the authority anew (here: the files go, and a request for the
  // certificate file makes a new pair).
  fs::remove(folder / "Lumiqo.crt");
  CertificateManager other(folder);
  loop.run(other.certificateFile());

  struct Case {
    const char* host;
  } cases[] = {{"after.example"}, {"before.example"}};
  for (const auto& c : cases) {
    TlsServerContext leaf = loop.run(manager.getCertificateContext(c.host));
    EXPECT_TRUE(verifiesAgainst(folder / "Lumiqo.crt", leaf, dir / "leaf.pem")) << c.host;
  }
  EXPECT_NE(loop.run(manager.getCertificateContext("before.example")), before);

  // Leaves already made are not handed out from the cache once the files changed (the files are
  // looked at once a second).
  TlsServerContext cached = loop.run(manager.getCertificateContext("cached.example"));
  EXPECT_EQ(manager.cachedContext("cached.example"), cached);
  fs::remove(folder / "Lumiqo.crt");
  loop.run(other.certificateFile());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(manager.cachedContext("cached.example"), nullptr);
  EXPECT_TRUE(verifiesAgainst(folder / "Lumiqo.crt", loop.run(manager.getCertificateContext("cached.example")),
                              dir / "leaf.pem"));
}

TEST(CertificateAuthority, AFolderOthersMayWriteIsRefused) {
  TempDir dir;
  fs::path folder = dir / "open";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  TestLoop loop;
  asio::io_context& io = loop.io;
  CertificateManager manager(folder);
  auto f = asio::co_spawn(io, manager.certificateFile(), asio::use_future);
  io.run();
  EXPECT_THROW(f.get(), CertificateException);
  EXPECT_FALSE(fs::exists(folder / "Lumiqo_key.pem"));
}
