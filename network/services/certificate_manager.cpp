#include "network/services/certificate_manager.h"

#include "network/transport/tls_transport.h"

#include <system_error>

#include <asio/co_spawn.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/async_signal.h"
#include "network/util/file_util.h"
#include "base/logger.h"
#include "network/util/uri.h"
#include "base/worker_pool.h"
#include "platform/paths.h"

namespace lumiqo {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// One run of a once-at-a-time task. Callers that arrive during the run wait until it ends and
// then share its outcome.
struct CertificateManager::Run {
  asio::awaitable<void> wait() {
    while (!done) co_await signal.wait();
    if (error) std::rethrow_exception(error);
  }

  void finish(std::exception_ptr outcome) {
    error = std::move(outcome);
    done = true;
    signal.notify();
  }

  AsyncSignal signal;
  bool done = false;
  std::exception_ptr error;
};

namespace {

constexpr auto kDay = std::chrono::hours(24);
constexpr auto kRenewBefore = 7 * kDay;

// The folder that holds the root key: created user-only when missing; refused when others may
// write to it (they could swap the files).
void prepareFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path());
    fs::create_directory(folder);
#ifndef _WIN32
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
#endif
  }
#ifndef _WIN32
  auto perms = fs::status(folder).permissions();
  if ((perms & fs::perms::others_write) != fs::perms::none) {
    throw CertificateException("The folder " + folder.string() +
                               " is writable by other users; the root key is not kept there");
  }
#endif
}

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

[[noreturn]] void tlsFail(const std::string& what) { throw CertificateException(opensslFailureText(what)); }

TlsServerContext makeContext(const std::string& leafPem, const RsaPrivateKey& key) {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) tlsFail("cannot create a TLS context");
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(leafPem.data(), static_cast<int>(leafPem.size())),
                                                &BIO_free);
  if (!bio) tlsFail("cannot read the leaf certificate");
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  if (!cert || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1) tlsFail("cannot use the leaf certificate");
  if (SSL_CTX_use_PrivateKey(ctx.get(), key.evp()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    tlsFail("cannot use the leaf key");
  }
  SSL_CTX_clear_options(ctx.get(), SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION);
  // Every byte is decrypted and encrypted again by the proxy: the cheapest strong suites first.
  SSL_CTX_set_ciphersuites(ctx.get(), "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  SSL_CTX_set_options(ctx.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
  tls::prepareServerContext(ctx.get());  // before any loop shares it
  return TlsServerContext(ctx.release(), CtxFree{});
}

template <typename F>
auto withContext(const std::string& what, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    std::throw_with_nested(CertificateException(what + ": " + e.what()));
  }
}

// Outside the coroutine: GCC 12 mislays a lambda made in a coroutine's full expression.
X509CertificateData readRootCertificate(const fs::path& certPath, const std::string& text) {
  return withContext("The root certificate " + certPath.string() + " is not valid",
                     [&] { return X509Utils::x509CertificateFromPem(text); });
}

RsaPrivateKey readRootKey(const fs::path& keyPath, const std::string& text) {
  return withContext("The root key " + keyPath.string() + " is not valid",
                     [&] { return CryptoUtils::rsaPrivateKeyFromPem(text); });
}

}  // namespace

CertificateManager::CertificateManager(fs::path folder)
    : folder_(std::move(folder)), clock_([] { return system_clock::now(); }) {}

CertificateManager::~CertificateManager() = default;

TextMap CertificateManager::rootSubject() {
  TextMap subject;
  subject["C"] = "CN";
  subject["ST"] = "QD";
  subject["L"] = "Varnholt";
  subject["O"] = "ostrune";
  subject["OU"] = "Lumiqo";
  subject["CN"] = "Lumiqo Root CA";
  return subject;
}

std::string CertificateManager::randomSerialNumber() {
  BigInt serial = BigInt::fromUnsignedBytes(CryptoUtils::secureRandomBytes(16));
  if (serial.isZero()) serial = BigInt(1);
  return serial.toDecimal();
}

std::string CertificateManager::generate(const X509CertificateData& caCert, const RsaPublicKey& publicKey,
                                         const RsaPrivateKey& caPriKey, const std::string& host,
                                         std::optional<system_clock::time_point> now) {
  TextMap subject;
  subject["C"] = "CN";
  subject["ST"] = "QD";
  subject["L"] = "Varnholt";
  subject["O"] = "ostrune";
  subject["OU"] = "Lumiqo";
  subject["CN"] = host;
  CertificateOptions options;
  options.now = now;
  return X509Utils::generateSelfSignedCertificate(caCert, publicKey, caPriKey, kLeafValidityDays, {host},
                                                  randomSerialNumber(), subject, options);
}

asio::awaitable<void> CertificateManager::ensureAuthority() {
  if (auto run = createRun_) {
    co_await run->wait();
    co_return;
  }
  std::error_code ec;
  if (fs::exists(certificatePath(), ec) && fs::exists(privateKeyPath(), ec)) co_return;

  auto run = std::make_shared<Run>();
  createRun_ = run;
  std::exception_ptr error;
  try {
    prepareFolder(folder_);
    struct Made {
      std::string certificate;
      std::string key;
    };
    Made made = co_await runOnWorker([] {
      RsaKeyPair pair = CryptoUtils::generateRSAKeyPair();
      TextMap subject = rootSubject();
      X509CertificateData issuer;
      issuer.subject = rootSubject();
      issuer.signatureAlgorithm = std::string(kSha256WithRsaEncryption);
      CertificateOptions options;
      options.keyUsage = std::vector<KeyUsage>{KeyUsage::KEY_CERT_SIGN, KeyUsage::CRL_SIGN};
      options.basicConstraints = true;
      std::string pem = X509Utils::generateSelfSignedCertificate(issuer, pair.publicKey, pair.privateKey,
                                                                 kRootValidityDays, {}, randomSerialNumber(),
                                                                 subject, options);
      return Made{std::move(pem), CryptoUtils::encodeRSAPrivateKeyToPemPkcs8(pair.privateKey)};
    });
    // The key first: a crash between the two writes leaves the certificate missing, and the
    // pair is made again on the next access.
    files::writeAtomic(privateKeyPath(), made.key, /*ownerOnly=*/true);
    files::writeAtomic(certificatePath(), made.certificate);
    logInfo("created the root certificate authority in {}", folder_.string());
  } catch (const CertificateException&) {
    error = std::current_exception();
  } catch (const std::exception& e) {
    try {
      std::throw_with_nested(
          CertificateException("Cannot create the root certificate authority in " + folder_.string() + ": " + e.what()));
    } catch (...) {
      error = std::current_exception();
    }
  }
  createRun_.reset();
  run->finish(error);
  if (error) std::rethrow_exception(error);
}

asio::awaitable<fs::path> CertificateManager::certificateFile() {
  co_await ensureAuthority();
  co_return certificatePath();
}

asio::awaitable<fs::path> CertificateManager::privateKeyFile() {
  co_await ensureAuthority();
  co_return privateKeyPath();
}

asio::awaitable<void> CertificateManager::loadAuthority() {
  RsaKeyPair serverPair = co_await runOnWorker([] { return CryptoUtils::generateRSAKeyPair(); });

  fs::path certPath = co_await certificateFile();
  auto certText = files::readText(certPath);
  if (!certText) throw CertificateException("Cannot read the root certificate " + certPath.string());
  X509CertificateData caCert = readRootCertificate(certPath, *certText);

  fs::path keyPath = co_await privateKeyFile();
  auto keyText = files::readText(keyPath);
  if (!keyText) throw CertificateException("Cannot read the root key " + keyPath.string());
  RsaPrivateKey caKey = readRootKey(keyPath, *keyText);

  // The key must be the one the certificate names, else every handshake would fail later.
  static constexpr std::string_view kProbe = "root key check";
  bool matches = caCert.publicKey && *caCert.publicKey == caKey.publicKey() &&
                 CryptoUtils::verify(*caCert.publicKey, Digest::sha256, asBytes(kProbe),
                                     CryptoUtils::sign(caKey, Digest::sha256, asBytes(kProbe)));
  if (!matches) {
    throw CertificateException("The root key " + keyPath.string() + " does not belong to the root certificate " +
                               certPath.string());
  }
  serverKeyPair_.emplace(std::move(serverPair));
  caCert_.emplace(std::move(caCert));
  caPriKey_.emplace(std::move(caKey));
}

asio::awaitable<void> CertificateManager::initCAConfig() {
  if (state_ == StartState::initialized) co_return;
  if (state_ == StartState::initializing) {
    auto run = initRun_;
    co_await run->wait();
    co_return;
  }
  state_ = StartState::initializing;
  auto run = std::make_shared<Run>();
  initRun_ = run;
  std::exception_ptr error;
  try {
    co_await loadAuthority();
    state_ = StartState::initialized;
  } catch (...) {
    error = std::current_exception();
    serverKeyPair_.reset();
    caCert_.reset();
    caPriKey_.reset();
    state_ = StartState::uninitialized;
  }
  initRun_.reset();
  run->finish(error);
  if (error) std::rethrow_exception(error);
}

void CertificateManager::initCAConfigDetached(const asio::any_io_executor& executor) {
  asio::co_spawn(executor, initCAConfig(), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logError("root certificate authority: {}", e.what());
    }
  });
}

TlsServerContext CertificateManager::cachedContext(std::string_view host) const {
  std::string key = unbracketHost(std::string(host));
  auto now = clock_();
  std::lock_guard<std::mutex> lock(leavesMutex_);
  const Leaf* leaf = certificateMap_.get(key);
  if (leaf != nullptr && leaf->notAfter - now > kRenewBefore) return leaf->context;
  return nullptr;
}

asio::awaitable<TlsServerContext> CertificateManager::getCertificateContext(std::string host) {
  host = unbracketHost(host);
  if (host.empty()) throw std::invalid_argument("A leaf certificate needs a host name");
  if (auto cached = cachedContext(host)) co_return cached;

  if (state_ != StartState::initialized) co_await initCAConfig();
  // Callers that waited for the authority together make the leaf once.
  if (auto cached = cachedContext(host)) co_return cached;
  auto now = clock_();
  std::string pem = generate(*caCert_, serverKeyPair_->publicKey, *caPriKey_, host, now);
  Leaf leaf{now + kLeafValidityDays * kDay, makeContext(pem, serverKeyPair_->privateKey)};
  TlsServerContext context = leaf.context;
  std::lock_guard<std::mutex> lock(leavesMutex_);
  certificateMap_.set(host, std::move(leaf));
  co_return context;
}

std::optional<std::string> CertificateManager::rootCertificatePem() const { return files::readText(certificatePath()); }

}  // namespace lumiqo
