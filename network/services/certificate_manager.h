// The root certificate authority of the engine and the per-host leaf certificates with which it
// completes TLS handshakes with client applications.
//
// The authority is two files in one folder: `Lumiqo.crt` (root certificate, PEM) and
// `Lumiqo_key.pem` (root private key, PKCS#8 PEM, readable by the user only). Both are created
// together when either is missing. A once-only initialisation reads them and makes the one key
// pair that every leaf shares; a leaf is made per host on first use and kept, and replaced when
// it has expired or expires within 7 days.
//
// One authority per folder, whichever processes use it: creating it and reading it hold an
// exclusive lock on `Lumiqo.lock` beside the files, so a process that waited for another's
// creation reads that one. Leaves are signed only with the key on disk: when the files were
// written anew since they were read, the authority is read again and its old leaves go.
//
// All members are used from the engine's control loop only, but cachedContext(), which any loop
// may call. Key generation runs on the worker pool, so the loop keeps serving meanwhile.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <atomic>
#include <cstdint>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <openssl/types.h>

#include "network/util/cert/x509_utils.h"
#include "network/util/cache.h"
#include "network/util/cert/crypto_utils.h"

namespace lumiqo {

// A TLS server context holding a leaf certificate and its key. Shared by every connection of its
// host: per-connection settings belong on the SSL object, not on the context.
using TlsServerContext = std::shared_ptr<SSL_CTX>;

// The authority's files cannot be created, read or used. The cause, when there is one, is nested
// (std::rethrow_if_nested).
class CertificateException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CertificateManager {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  enum class StartState { uninitialized, initializing, initialized };

  static constexpr char kCertificateFileName[] = "Lumiqo.crt";
  static constexpr char kPrivateKeyFileName[] = "Lumiqo_key.pem";
  static constexpr int kRootValidityDays = 3650;
  static constexpr int kLeafValidityDays = 180;
  // Leaves kept at most; beyond, the one made longest ago goes (and is made again when needed),
  // so a flood of made-up server names cannot grow the cache without end.
  static constexpr std::size_t kMaxLeaves = 4096;

  // An authority whose files live in `folder`.
  explicit CertificateManager(std::filesystem::path folder);
  ~CertificateManager();
  CertificateManager(const CertificateManager&) = delete;
  CertificateManager& operator=(const CertificateManager&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Where the files are; nothing is created.
  std::filesystem::path certificatePath() const { return folder_ / kCertificateFileName; }
  // The root certificate's PEM text when the file exists; nothing is created.
  std::optional<std::string> rootCertificatePem() const;
  std::filesystem::path privateKeyPath() const { return folder_ / kPrivateKeyFileName; }

  // The root certificate file ("/ssl" serves its bytes) and the key file, after creating the
  // authority when either file is missing. Creation runs once at a time; callers that arrive
  // meanwhile wait for it. Fails with CertificateException.
  asio::awaitable<std::filesystem::path> certificateFile();
  asio::awaitable<std::filesystem::path> privateKeyFile();

  // Loads the authority once: reads both files, checks that the key belongs to the certificate
  // and makes the leaf key pair. Callers during a run wait for its outcome; after a failure the
  // next call starts a new run. Fails with CertificateException.
  asio::awaitable<void> initCAConfig();
  // Starts initCAConfig() without waiting for it (server start); a failure is logged.
  void initCAConfigDetached(const asio::any_io_executor& executor);
  // The last load failed, and no load has succeeded since: TLS is not intercepted meanwhile.
  // Callable from any thread.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // After a failure, starts a new load on `control` (the control loop) when the last attempt is
  // 10 s old or older. Callable from any thread.
  void retryAfterFailure(const asio::any_io_executor& control);

  // A TLS server context with the leaf for `host` (brackets of an IPv6 literal are dropped;
  // letter case is kept). Loads the authority when needed; callers that come together get one
  // leaf. std::invalid_argument for "".
  asio::awaitable<TlsServerContext> getCertificateContext(std::string host);
  // The cached, still valid leaf context for `host`, or nullptr. Callable from any thread.
  TlsServerContext cachedContext(std::string_view host) const;

  // The leaf certificate PEM for `host`, signed by the root: random 128-bit serial, subject
  // C=CN, ST=QD, L=Varnholt, O=ostrune, OU=Lumiqo, CN=host, subjectAltName with the host as
  // dNSName (and iPAddress for an IP literal), valid from 3 days before `now` for 180 days.
  static std::string generate(const X509CertificateData& caCert, const RsaPublicKey& publicKey,
                              const RsaPrivateKey& caPriKey, const std::string& host,
                              std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

  // The root certificate's subject.
  static TextMap rootSubject();
  // A random positive 128-bit serial number as decimal text.
  static std::string randomSerialNumber();

  StartState state() const { return state_; }
  // The clock used for leaf validity and expiry checks (tests move it).
  void setClock(Clock clock) { clock_ = std::move(clock); }

 private:
  struct Run;
  struct Leaf {
    std::chrono::system_clock::time_point notAfter;
    TlsServerContext context;
  };

  struct DiskIdentity;

  asio::awaitable<void> ensureAuthority();
  asio::awaitable<void> loadAuthority();
  // Whether the files on disk are not the ones the authority in use was read from.
  bool differsFromDisk() const;
  // differsFromDisk(), looked at once a second at most; remembered until the authority is read
  // again.
  bool staleOnDisk() const;
  // Drops the authority in use and its leaves.
  void forgetAuthority();

  std::filesystem::path folder_;
  Clock clock_;
  StartState state_ = StartState::uninitialized;
  std::shared_ptr<Run> initRun_;
  std::shared_ptr<Run> createRun_;
  std::optional<RsaKeyPair> serverKeyPair_;
  std::optional<X509CertificateData> caCert_;
  std::optional<RsaPrivateKey> caPriKey_;
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> nextRetry_{0};  // steady-clock ticks
  mutable std::atomic<std::int64_t> nextDiskCheck_{0};
  mutable std::atomic<bool> stale_{false};
  // The leaf cache is shared with the connection loops (cachedContext): guarded by its mutex,
  // as is the identity of the files the authority in use was read from.
  mutable std::mutex leavesMutex_;
  // The leaves made most recently (one in use stays alive with its connections when evicted).
  LruCache<std::string, Leaf> certificateMap_{kMaxLeaves};
  std::unique_ptr<DiskIdentity> loaded_;
};

}  // namespace lumiqo
