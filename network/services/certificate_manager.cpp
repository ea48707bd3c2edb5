#include "network/services/certificate_manager.h"

#include "network/transport/tls_transport.h"

#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/async_signal.h"
#include "network/util/file_util.h"
#include "network/util/write_failures.h"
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
// How often the files on disk are compared with the authority in use while leaves come from the
// cache, and how soon after a failed load the next handshake tries again.
constexpr auto kDiskCheckEvery = std::chrono::seconds(1);
constexpr auto kRetryAfter = std::chrono::seconds(10);

// The lock file beside the authority: every process of the user that creates or reads the
// authority in this folder holds it meanwhile, so two processes starting together make one.
constexpr char kLockFileName[] = "Lumiqo.lock";

// An exclusive lock on the folder's lock file, held until destruction (flock: the kernel lets it
// go when the process ends, however it ends). Where the lock file cannot be made (a read-only
// or full folder) nothing is locked: no process can create the authority there either, and
// the reads or writes that follow report what is wrong.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : path_(folder / kLockFileName) {
#ifndef _WIN32
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) giveUp(errno);
#endif
  }
  FolderLock(FolderLock&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
  }

  // One attempt: true once the lock is held (or cannot be had at all), false while another
  // holds it.
  bool tryLock() {
#ifndef _WIN32
    if (fd_ < 0) return true;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return false;
      giveUp(errno);
      return true;
    }
#else
    return true;
#endif
  }

 private:
  void giveUp(int error) {
    logWarn("the root certificate authority is used without its lock: {}: {}", path_.string(),
            std::error_code(error, std::generic_category()).message());
  }

  fs::path path_;
  int fd_ = -1;
};

// Waits until the folder's lock is held, trying every 20 ms: the holder is another process (or
// another authority of this one) that only creates or reads two small files meanwhile. No thread
// waits, so waiters cannot starve the workers the holder needs.
asio::awaitable<FolderLock> lockFolder(fs::path folder) {
  FolderLock lock(folder);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!lock.tryLock()) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return lock;
}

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
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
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

std::int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

// Which files the authority in use was read from: a file written anew (even with the same size
// in the same second) is another inode, as every write renames a new file into place.
struct CertificateManager::DiskIdentity {
  struct File {
    std::uintmax_t inode = 0;
    std::uintmax_t device = 0;
    std::int64_t size = -1;
    std::int64_t modified = 0;
    bool operator==(const File&) const = default;
  };
  File certificate;
  File key;
  bool operator==(const DiskIdentity&) const = default;

  static std::optional<File> of(const fs::path& path) {
#ifndef _WIN32
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return File{static_cast<std::uintmax_t>(st.st_ino), static_cast<std::uintmax_t>(st.st_dev),
                static_cast<std::int64_t>(st.st_size),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
#else
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    auto time = fs::last_write_time(path, ec);
    return File{0, 0, static_cast<std::int64_t>(size), static_cast<std::int64_t>(time.time_since_epoch().count())};
#endif
  }
  static std::optional<DiskIdentity> read(const fs::path& certificate, const fs::path& key) {
    auto c = of(certificate);
    auto k = of(key);
    if (!c || !k) return std::nullopt;
    return DiskIdentity{*c, *k};
  }
};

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
    FolderLock lock = co_await lockFolder(folder_);
    // Another process of this user may have made the authority while this one waited: that one
    // is the authority of this home.
    if (fs::exists(certificatePath(), ec) && fs::exists(privateKeyPath(), ec)) {
      logInfo("the root certificate authority in {} was made by another process", folder_.string());
    } else {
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
        std::string pem = X509Utils::generateSelfSignedCertificate(
            issuer, pair.publicKey, pair.privateKey, kRootValidityDays, {}, randomSerialNumber(), subject, options);
        return Made{std::move(pem), CryptoUtils::encodeRSAPrivateKeyToPemPkcs8(pair.privateKey)};
      });
      // The key first: a crash between the two writes leaves the certificate missing, and the
      // pair is made again on the next access.
      files::writeAtomic(privateKeyPath(), made.key, /*ownerOnly=*/true);
      files::writeAtomic(certificatePath(), made.certificate);
      logInfo("created the root certificate authority in {}", folder_.string());
    }
  } catch (const CertificateException&) {
    error = std::current_exception();
  } catch (const std::exception& e) {
    try {
      std::throw_with_nested(CertificateException("Cannot create the root certificate authority in " +
                                                  folder_.string() + ": " + e.what()));
    } catch (...) {
      error = std::current_exception();
    }
  }
  createRun_.reset();
  run->finish(error);
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      write_failures::failed(write_failures::Cause::authority, certificatePath(), e);
    }
    std::rethrow_exception(error);
  }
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
  fs::path certPath = co_await certificateFile();
  fs::path keyPath = co_await privateKeyFile();
  std::optional<std::string> certText;
  std::optional<std::string> keyText;
  std::optional<DiskIdentity> identity;
  {
    // Under the lock both files are one pair, also while another process writes them.
    FolderLock lock = co_await lockFolder(folder_);
    identity = DiskIdentity::read(certPath, keyPath);
    certText = files::readText(certPath);
    keyText = files::readText(keyPath);
  }
  if (!certText) throw CertificateException("Cannot read the root certificate " + certPath.string());
  X509CertificateData caCert = readRootCertificate(certPath, *certText);
  if (!keyText) throw CertificateException("Cannot read the root key " + keyPath.string());
  RsaPrivateKey caKey = readRootKey(keyPath, *keyText);
  if (!identity) throw CertificateException("The root certificate authority in " + folder_.string() + " is incomplete");

  // The key must be the one the certificate names, else every handshake would fail later.
  static constexpr std::string_view kProbe = "root key check";
  bool matches = caCert.publicKey && *caCert.publicKey == caKey.publicKey() &&
                 CryptoUtils::verify(*caCert.publicKey, Digest::sha256, asBytes(kProbe),
                                     CryptoUtils::sign(caKey, Digest::sha256, asBytes(kProbe)));
  if (!matches) {
    throw CertificateException("The root key " + keyPath.string() + " does not belong to the root certificate " +
                               certPath.string());
  }
  // The key pair every leaf shares, once the authority is known to be usable.
  RsaKeyPair serverPair = co_await runOnWorker([] { return CryptoUtils::generateRSAKeyPair(); });
  serverKeyPair_.emplace(std::move(serverPair));
  caCert_.emplace(std::move(caCert));
  caPriKey_.emplace(std::move(caKey));
  std::lock_guard<std::mutex> lock(leavesMutex_);
  loaded_ = std::make_unique<DiskIdentity>(*identity);
}

bool CertificateManager::differsFromDisk() const {
  auto onDisk = DiskIdentity::read(certificatePath(), privateKeyPath());
  std::lock_guard<std::mutex> lock(leavesMutex_);
  return loaded_ && (!onDisk || !(*onDisk == *loaded_));
}

bool CertificateManager::staleOnDisk() const {
  if (stale_.load(std::memory_order_acquire)) return true;
  std::int64_t now = steadyNow();
  std::int64_t due = nextDiskCheck_.load(std::memory_order_relaxed);
  if (now < due) return false;
  // One caller a second looks at the files.
  std::int64_t next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kDiskCheckEvery).count();
  if (!nextDiskCheck_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return false;
  if (differsFromDisk()) stale_.store(true, std::memory_order_release);
  return stale_.load(std::memory_order_acquire);
}

void CertificateManager::forgetAuthority() {
  serverKeyPair_.reset();
  caCert_.reset();
  caPriKey_.reset();
  std::lock_guard<std::mutex> lock(leavesMutex_);
  loaded_.reset();
  certificateMap_.clear();
  stale_.store(false, std::memory_order_release);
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
    failed_.store(false, std::memory_order_release);
    write_failures::succeeded(write_failures::Cause::authority);
  } catch (...) {
    error = std::current_exception();
    forgetAuthority();
    state_ = StartState::uninitialized;
    nextRetry_.store(steadyNow() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kRetryAfter).count(),
                     std::memory_order_relaxed);
    failed_.store(true, std::memory_order_release);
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

void CertificateManager::retryAfterFailure(const asio::any_io_executor& control) {
  if (!failed()) return;
  std::int64_t now = steadyNow();
  std::int64_t due = nextRetry_.load(std::memory_order_relaxed);
  if (now < due) return;
  std::int64_t next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kRetryAfter).count();
  if (!nextRetry_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
  initCAConfigDetached(control);
}

TlsServerContext CertificateManager::cachedContext(std::string_view host) const {
  // Leaves of an authority that is no longer the one on disk are not handed out.
  if (staleOnDisk()) return nullptr;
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

  // A leaf is signed only with the key on disk: when the files changed since they were read
  // (another process made them anew), the authority is read again and its old leaves go.
  if (state_ == StartState::initialized && (stale_.load(std::memory_order_acquire) || differsFromDisk())) {
    logInfo("the root certificate authority in {} changed on disk; it is read again", folder_.string());
    forgetAuthority();
    state_ = StartState::uninitialized;
  }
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
