#include "network/transport/tls_transport.h"

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/address.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "base/errors.h"
#include "base/logger.h"
#include "base/timeout.h"
#include "base/worker_pool.h"
#include "network/util/record_buffers.h"
#include "network/util/uri.h"
#include "platform/trust_store.h"

namespace lumiqo {

namespace {
// Set while the engine library loads, before anything has used OpenSSL.
[[maybe_unused]] const bool recordBuffersCached = tls::installRecordBufferCache();
}  // namespace

using namespace asio::experimental::awaitable_operators;

namespace {

// Encrypted bytes move through this buffer right after they are read; nothing else runs in
// between, so one buffer serves every connection of the thread.
thread_local std::array<std::uint8_t, 64 * 1024> tlsReadBuffer;

// Records for a write that goes out at once are built here; only what the socket does not take
// stays with the connection, so an idle connection keeps no output storage. Like the read buffer
// above, it relies on a TLS transport never running over another one.
thread_local Bytes tlsWriteScratch;
// A write of a large body leaves the scratch storage this large at most.
constexpr std::size_t kScratchKept = 256 * 1024;

bool isIpAddress(const std::string& host) {
  std::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The output side of a session: OpenSSL writes its records straight into a byte vector that the
// engine then takes as a whole, instead of into a growing memory buffer that is copied out again.
struct OutputBuffer {
  Bytes bytes;
};

int outputWrite(BIO* bio, const char* data, int length) {
  auto* out = static_cast<OutputBuffer*>(BIO_get_data(bio));
  out->bytes.insert(out->bytes.end(), data, data + length);
  return length;
}

long outputCtrl(BIO* bio, int command, long, void*) {
  auto* out = static_cast<OutputBuffer*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_PENDING:
    case BIO_CTRL_WPENDING: return static_cast<long>(out->bytes.size());
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

int outputCreate(BIO* bio) {
  BIO_set_data(bio, new OutputBuffer());
  BIO_set_init(bio, 1);
  return 1;
}

int outputDestroy(BIO* bio) {
  delete static_cast<OutputBuffer*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* outputMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumiqo output");
    BIO_meth_set_write(m, outputWrite);
    BIO_meth_set_ctrl(m, outputCtrl);
    BIO_meth_set_create(m, outputCreate);
    BIO_meth_set_destroy(m, outputDestroy);
    return m;
  }();
  return method;
}

// The input side: the encrypted bytes received and not yet read by OpenSSL. Its storage is given
// back once everything was read, so an idle connection keeps no buffer. Bytes just read from the
// socket are lent (`lent`): OpenSSL takes them straight from the read buffer, and only what it
// leaves of them is copied into `bytes`, before anything else runs.
struct InputBuffer {
  Bytes bytes;
  std::size_t read = 0;
  ByteView lent;

  std::size_t available() const { return bytes.size() - read + lent.size(); }
};

int inputRead(BIO* bio, char* data, int length) {
  auto* in = static_cast<InputBuffer*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  auto wanted = static_cast<std::size_t>(length);
  std::size_t n = 0;
  if (in->read < in->bytes.size()) {  // the older bytes come first
    n = std::min(in->bytes.size() - in->read, wanted);
    std::memcpy(data, in->bytes.data() + in->read, n);
    in->read += n;
  }
  if (n < wanted && !in->lent.empty()) {
    std::size_t more = std::min(in->lent.size(), wanted - n);
    std::memcpy(data + n, in->lent.data(), more);
    in->lent = in->lent.subspan(more);
    n += more;
  }
  if (n == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(n);
}

long inputCtrl(BIO* bio, int command, long, void*) {
  auto* in = static_cast<InputBuffer*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_PENDING: return static_cast<long>(in->available());
    case BIO_CTRL_WPENDING: return 0;
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

int inputCreate(BIO* bio) {
  BIO_set_data(bio, new InputBuffer());
  BIO_set_init(bio, 1);
  return 1;
}

int inputDestroy(BIO* bio) {
  delete static_cast<InputBuffer*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* inputMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumiqo input");
    BIO_meth_set_read(m, inputRead);
    BIO_meth_set_ctrl(m, inputCtrl);
    BIO_meth_set_create(m, inputCreate);
    BIO_meth_set_destroy(m, inputDestroy);
    return m;
  }();
  return method;
}

// Empties OpenSSL's error queue before a call whose result is read with SSL_get_error. Clearing
// it costs several times more than looking at it, and it is nearly always empty already.
inline void clearErrorQueue() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// Hands received bytes to the session.
void feedInput(SSL* ssl, ByteView bytes) {
  auto* in = static_cast<InputBuffer*>(BIO_get_data(SSL_get_rbio(ssl)));
  if (in->read == in->bytes.size()) {
    in->bytes.clear();
    in->read = 0;
  } else if (in->read > 0) {
    in->bytes.erase(in->bytes.begin(), in->bytes.begin() + static_cast<std::ptrdiff_t>(in->read));
    in->read = 0;
  }
  in->bytes.insert(in->bytes.end(), bytes.begin(), bytes.end());
}

InputBuffer& inputOf(SSL* ssl) { return *static_cast<InputBuffer*>(BIO_get_data(SSL_get_rbio(ssl))); }

// Lends received bytes to the session until keepUnread(); nothing may wait in between, since the
// bytes belong to a buffer that other connections of the thread use.
void lendInput(SSL* ssl, ByteView bytes) { inputOf(ssl).lent = bytes; }

// Copies what the session did not take of the lent bytes.
void keepUnread(SSL* ssl) {
  InputBuffer& in = inputOf(ssl);
  if (in.lent.empty()) return;
  ByteView rest = in.lent;
  in.lent = {};
  feedInput(ssl, rest);
}

// Whether the session has input it has not worked through: received bytes, or records it has
// taken in but not handed out yet.
bool inputWaiting(SSL* ssl) { return inputOf(ssl).available() > 0 || SSL_has_pending(ssl) == 1; }

// Gives the input storage back when OpenSSL has read all of it.
void releaseInput(SSL* ssl) {
  auto* in = static_cast<InputBuffer*>(BIO_get_data(SSL_get_rbio(ssl)));
  if (in->read == in->bytes.size()) {
    Bytes().swap(in->bytes);
    in->read = 0;
  }
}

// Takes everything OpenSSL wrote.
void drainTo(BIO* bio, Bytes& out) {
  auto* buffer = static_cast<OutputBuffer*>(BIO_get_data(bio));
  if (buffer->bytes.empty()) return;
  if (out.empty()) {
    out.swap(buffer->bytes);
  } else {
    out.insert(out.end(), buffer->bytes.begin(), buffer->bytes.end());
  }
  Bytes().swap(buffer->bytes);
}

// One application protocol offered to the client; the context's select callback reads it from
// the connection, so a context shared by every connection of a host offers per connection.
int selectAlpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  auto* offer = static_cast<const std::string*>(SSL_get_app_data(ssl));
  if (offer == nullptr || offer->empty()) return SSL_TLSEXT_ERR_NOACK;
  for (unsigned int i = 0; i < inlen;) {
    unsigned int len = in[i];
    if (i + 1 + len > inlen) break;
    if (len == offer->size() && std::memcmp(in + i + 1, offer->data(), len) == 0) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

SslPtr newSsl(SSL_CTX* ctx) {
  SslPtr ssl(SSL_new(ctx));
  if (!ssl) throw TlsHandshakeException("TLS session cannot be created: " + tls::errorQueueText(), "TLS error");
  BIO* rbio = BIO_new(inputMethod());
  BIO* wbio = BIO_new(outputMethod());
  SSL_set_bio(ssl.get(), rbio, wbio);
  return ssl;
}

struct HandshakeStep {
  int rc = 0;
  int error = 0;
  Bytes out;
  std::string failure;  // filled when the step failed
};

// One call into the handshake. Runs on a worker (it holds the key exchange, the private-key
// operation of a server and the certificate checks of a client);
// it touches nothing but this connection's TLS objects, which nobody else uses meanwhile.
HandshakeStep handshakeStep(SSL* ssl) {
  HandshakeStep step;
  clearErrorQueue();
  step.rc = SSL_do_handshake(ssl);
  drainTo(SSL_get_wbio(ssl), step.out);
  if (step.rc == 1) return step;
  step.error = SSL_get_error(ssl, step.rc);
  if (step.error == SSL_ERROR_WANT_READ) return step;
  std::string reason;
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  std::string queue = tls::errorQueueText();
  if (reason.empty()) reason = queue.empty() ? "handshake failed" : queue;
  step.failure = reason + (queue.empty() || queue == reason ? "" : " (" + queue + ")");
  return step;
}

std::atomic<bool> stepsOnWorkers{true};

// Drives a handshake: writes what OpenSSL produced, feeds what the peer sent, until done.
asio::awaitable<void> runHandshake(Transport& inner, SSL* ssl, std::string who, bool onWorker) {
  for (;;) {
    HandshakeStep step;
    // Only the steps that carry a peer's flight (a ClientHello to sign for, a certificate chain
    // to check) are worth a worker; short ones (Finished) cost less than the hand-over.
    if (onWorker && stepsOnWorkers.load(std::memory_order_relaxed) && BIO_ctrl_pending(SSL_get_rbio(ssl)) >= 256) {
      auto work = [ssl] { return handshakeStep(ssl); };
      step = co_await WorkerPool::handshakes().run(std::move(work));
    } else {
      step = handshakeStep(ssl);
    }
    if (!step.out.empty()) co_await inner.write(step.out);
    if (step.rc == 1) co_return;
    if (step.error == SSL_ERROR_WANT_READ) {
      std::size_t n = co_await inner.read(tlsReadBuffer);
      if (n == 0)
        throw TlsHandshakeException("TLS handshake with " + who + " failed: connection closed", "connection closed");
      feedInput(ssl, ByteView(tlsReadBuffer.data(), n));
      continue;
    }
    std::string reason = step.failure.substr(0, step.failure.find(" ("));
    throw TlsHandshakeException("TLS handshake with " + who + " failed: " + step.failure, reason);
  }
}

asio::awaitable<void> handshakeWithin(Transport& inner, SSL* ssl, std::string who, bool onWorker) {
  auto work = runHandshake(inner, ssl, who, onWorker);
  bool finished = co_await withTimeout(std::move(work), kTlsHandshakeTimeout);
  if (!finished) throw TlsHandshakeException("TLS handshake with " + who + " timed out", "handshake timed out");
}

}  // namespace

void tls::setHandshakeStepsOnWorkers(bool onWorkers) { stepsOnWorkers = onWorkers; }

std::string tls::errorQueueText() {
  std::string out;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

namespace {

// Client contexts and their sessions are shared by every loop.
std::mutex& clientMutex() {
  static std::mutex mutex;
  return mutex;
}

SslCtxPtr& clientSlot(bool trustOwnRoot) {
  static SslCtxPtr plain, withOwnRoot;
  return trustOwnRoot ? withOwnRoot : plain;
}

// Guarded by clientMutex().
struct OwnRoot {
  const void* owner = nullptr;
  tls::OwnRootSource source;
};
OwnRoot& ownRoot() {
  static OwnRoot root;
  return root;
}

// The last session of each server, by context, host and port. Bounded: the oldest entries go.
class SessionCache {
 public:
  static constexpr std::size_t kMax = 1024;

  ~SessionCache() { clear(); }

  void put(std::string key, SSL_SESSION* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(key);
    if (it != sessions_.end()) {
      SSL_SESSION_free(it->second);
      it->second = session;
      return;
    }
    if (sessions_.size() >= kMax) {
      auto oldest = sessions_.find(order_.front());
      if (oldest != sessions_.end()) {
        SSL_SESSION_free(oldest->second);
        sessions_.erase(oldest);
      }
      order_.pop_front();
    }
    order_.push_back(key);
    sessions_.emplace(std::move(key), session);
  }

  // A reference of its own to the session, or nullptr.
  SSL_SESSION* get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end() || SSL_SESSION_is_resumable(it->second) != 1) return nullptr;
    SSL_SESSION_up_ref(it->second);
    return it->second;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, session] : sessions_) SSL_SESSION_free(session);
    sessions_.clear();
    order_.clear();
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, SSL_SESSION*> sessions_;
  std::deque<std::string> order_;
};

SessionCache& sessionCache() {
  static SessionCache cache;
  return cache;
}

void freeSessionKey(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(key); }

// Where a client connection's sessions are kept: its key, as ex_data of the SSL, freed with it
// (tickets of TLS 1.3 arrive after the handshake, while the connection is in use).
int sessionKeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSessionKey);
  return index;
}

int keepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, sessionKeyIndex()));
  if (key == nullptr) return 0;  // not ours to keep
  sessionCache().put(*key, session);
  return 1;  // the cache owns the reference now
}

std::string sessionKey(SSL_CTX* ctx, const std::string& host, Transport& inner) {
  std::error_code ec;
  auto remote = inner.socket().remote_endpoint(ec);
  std::string port = ec ? "?" : std::to_string(remote.port());
  return std::to_string(reinterpret_cast<std::uintptr_t>(ctx)) + " " + host + ":" + port;
}

}  // namespace

void tls::resetClientContexts() {
  std::lock_guard<std::mutex> lock(clientMutex());
  clientSlot(false).reset();
  clientSlot(true).reset();
  sessionCache().clear();
}

void tls::trustOwnRoot(const void* owner, OwnRootSource source) {
  std::lock_guard<std::mutex> lock(clientMutex());
  ownRoot() = OwnRoot{owner, std::move(source)};
}

void tls::forgetOwnRoot(const void* owner) {
  std::lock_guard<std::mutex> lock(clientMutex());
  if (ownRoot().owner == owner) ownRoot() = OwnRoot{};
}

std::size_t tls::clientSessionCount() { return sessionCache().size(); }

SslCtxPtr tls::clientContext(bool trustOwnRoot) {
  std::lock_guard<std::mutex> lock(clientMutex());
  SslCtxPtr& slot = clientSlot(trustOwnRoot);
  if (slot) return slot;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) throw TlsHandshakeException("TLS client context: " + errorQueueText(), "TLS error");
  SslCtxPtr owned(ctx, SSL_CTX_free);
  SSL_CTX_set_default_verify_paths(ctx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const Bytes& der : platform::systemRootCertificates()) {
    const unsigned char* p = der.data();
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
  }
  ERR_clear_error();  // duplicates in the store are not errors
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  // Sessions are kept by the engine, per server (keepNewSession), and offered again on the next
  // connection to it.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, keepNewSession);
  if (trustOwnRoot && ownRoot().source) {
    auto pem = ownRoot().source();
    if (pem) {
      BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
      if (X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, root);
        X509_free(root);
      }
      BIO_free(bio);
      ERR_clear_error();
    }
  }
  slot = owned;
  return slot;
}

asio::awaitable<SslPtr> tls::handshakeClient(Transport& inner, SSL_CTX* ctx, std::string serverName,
                                             std::vector<std::string> alpn) {
  std::string host = unbracketHost(serverName);
  SslPtr ssl = newSsl(ctx);
  SSL_set_connect_state(ssl.get());
  auto* key = new std::string(sessionKey(ctx, host, inner));
  SSL_set_ex_data(ssl.get(), sessionKeyIndex(), key);  // the SSL owns it from here on
  if (SSL_SESSION* last = sessionCache().get(*key)) {
    SSL_set_session(ssl.get(), last);
    SSL_SESSION_free(last);
  }
  if (isIpAddress(host)) {
    // No server name for an address; the certificate must name the address itself.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    SSL_set1_host(ssl.get(), host.c_str());
  }
  if (!alpn.empty()) {
    Bytes wire;
    for (const auto& p : alpn) {
      wire.push_back(static_cast<std::uint8_t>(p.size()));
      wire.insert(wire.end(), p.begin(), p.end());
    }
    SSL_set_alpn_protos(ssl.get(), wire.data(), static_cast<unsigned>(wire.size()));
  }
  co_await handshakeWithin(inner, ssl.get(), host, true);
  co_return ssl;
}

namespace {
std::mutex& preparedMutex() {
  static std::mutex mutex;
  return mutex;
}
// A mark in the context itself: it was set up.
int preparedIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
}  // namespace

void tls::prepareServerContext(SSL_CTX* ctx) {
  std::lock_guard<std::mutex> lock(preparedMutex());
  static char mark;
  if (SSL_CTX_get_ex_data(ctx, preparedIndex()) == &mark) return;
  SSL_CTX_set_ex_data(ctx, preparedIndex(), &mark);
  SSL_CTX_set_alpn_select_cb(ctx, selectAlpn, nullptr);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);  // an idle connection keeps no record buffers
  SSL_CTX_set_num_tickets(ctx, 1);                  // one ticket is enough to come back with
}

asio::awaitable<SslPtr> tls::handshakeServer(Transport& inner, SSL_CTX* ctx, ByteView initial,
                                             std::optional<std::string> alpnOffer) {
  // Each context is set up once, before any handshake of it runs on a worker.
  prepareServerContext(ctx);
  SslPtr ssl = newSsl(ctx);
  SSL_set_accept_state(ssl.get());
  auto offer = std::make_unique<std::string>(alpnOffer.value_or(""));
  SSL_set_app_data(ssl.get(), offer.get());
  if (!initial.empty()) feedInput(ssl.get(), initial);
  std::exception_ptr failure;
  try {
    std::string who = "the client";
    co_await handshakeWithin(inner, ssl.get(), who, true);
  } catch (...) {
    failure = std::current_exception();
  }
  SSL_set_app_data(ssl.get(), nullptr);
  if (failure) std::rethrow_exception(failure);
  co_return ssl;
}

// ---- TlsTransport ----

TlsTransport::TlsTransport(std::unique_ptr<Transport> inner, SslPtr ssl)
    : inner_(std::move(inner)), ssl_(std::move(ssl)) {}

TlsTransport::~TlsTransport() = default;

std::optional<std::string> TlsTransport::selectedProtocol() const {
  const unsigned char* data = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl_.get(), &data, &len);
  if (data == nullptr || len == 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data), len);
}

void TlsTransport::collectOutput() { drainTo(SSL_get_wbio(ssl_.get()), outPending_); }

asio::awaitable<void> TlsTransport::flushOutput() {
  collectOutput();
  if (flushing_) {
    // Another writer is on the wire; our bytes are in its queue.
    while (flushing_ && !writeFailure_) co_await flushed_.wait(std::chrono::seconds(5));
    if (writeFailure_) std::rethrow_exception(writeFailure_);
    co_return;
  }
  if (writeFailure_) std::rethrow_exception(writeFailure_);
  flushing_ = true;
  std::exception_ptr failure;
  try {
    while (!outPending_.empty()) {
      Bytes chunk = std::move(outPending_);
      outPending_.clear();
      co_await inner_->write(chunk);
      collectOutput();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  flushing_ = false;
  if (failure) {
    writeFailure_ = failure;
    outPending_.clear();
  }
  flushed_.notify();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::size_t> TlsTransport::read(std::span<std::uint8_t> into) {
  SSL* ssl = ssl_.get();
  for (;;) {
    // A closed session stays closed; one with nothing to work through waits for the socket
    // instead of asking OpenSSL first.
    if ((SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0) co_return 0;
    if (inputWaiting(ssl)) {
      clearErrorQueue();
      int n = SSL_read(ssl, into.data(), static_cast<int>(into.size()));
      if (n > 0) {
        // Take every complete record that is already here, so large transfers move in large pieces.
        std::size_t total = static_cast<std::size_t>(n);
        while (total < into.size() && inputWaiting(ssl)) {
          int more = SSL_read(ssl, into.data() + total, static_cast<int>(into.size() - total));
          if (more <= 0) break;
          total += static_cast<std::size_t>(more);
        }
        keepUnread(ssl);
        clearErrorQueue();
        releaseInput(ssl);
        if (BIO_ctrl_pending(SSL_get_wbio(ssl)) > 0) co_await flushOutput();  // tickets, key updates
        co_return total;
      }
      int err = SSL_get_error(ssl, n);
      std::string text = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_ZERO_RETURN ? "" : tls::errorQueueText();
      keepUnread(ssl);
      if (BIO_ctrl_pending(SSL_get_wbio(ssl)) > 0) co_await flushOutput();
      if (err == SSL_ERROR_ZERO_RETURN) co_return 0;
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        throw SocketException("SocketException: TLS read failed: " + text, text.empty() ? "TLS read failed" : text);
      }
      if (err == SSL_ERROR_WANT_WRITE) continue;
    }
    std::size_t got = co_await inner_->read(tlsReadBuffer);
    if (got == 0) co_return 0;
    lendInput(ssl, ByteView(tlsReadBuffer.data(), got));
  }
}

void TlsTransport::encrypt(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    clearErrorQueue();
    int n = SSL_write(ssl_.get(), bytes.data() + done,
                      static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20)));
    if (n <= 0) {
      std::string text = tls::errorQueueText();
      throw SocketException("SocketException: TLS write failed: " + text, text.empty() ? "TLS write failed" : text);
    }
    done += static_cast<std::size_t>(n);
  }
}

std::size_t TlsTransport::writeNow(ByteView bytes) {
  // Only when nothing older waits for the socket, so the records keep their order.
  if (bytes.empty() || flushing_ || writeFailure_ || outputPending()) return 0;
  // OpenSSL writes into the thread's scratch storage for the length of this call; records it
  // wrote earlier (none, as a rule) stay in front of the new ones.
  BIO* bio = SSL_get_wbio(ssl_.get());
  auto* output = static_cast<OutputBuffer*>(BIO_get_data(bio));
  Bytes& records = tlsWriteScratch;
  records.clear();
  records.swap(output->bytes);
  try {
    encrypt(bytes);
  } catch (...) {
    drainTo(bio, records);
    records.swap(output->bytes);  // what was written stays queued, as after any failed write
    throw;
  }
  drainTo(bio, records);
  std::size_t sent = 0;
  try {
    sent = inner_->writeNow(records);
  } catch (...) {
    writeFailure_ = std::current_exception();
    records.clear();
    throw;
  }
  if (sent < records.size()) outPending_.assign(records.begin() + static_cast<std::ptrdiff_t>(sent), records.end());
  records.clear();
  if (records.capacity() > kScratchKept) Bytes().swap(records);
  return bytes.size();
}

asio::awaitable<void> TlsTransport::flushPending() {
  co_await inner_->flushPending();
  co_await flushOutput();
}

asio::awaitable<void> TlsTransport::write(ByteView bytes) {
  encrypt(bytes);
  co_await flushOutput();
}

asio::awaitable<void> TlsTransport::writeMany(std::vector<ByteView> pieces) {
  // Records go out every few hundred KiB, so OpenSSL's output buffer stays small and is reused.
  for (ByteView p : pieces) {
    encrypt(p);
    if (BIO_ctrl_pending(SSL_get_wbio(ssl_.get())) >= 256 * 1024) co_await flushOutput();
  }
  co_await flushOutput();
}

void TlsTransport::close() {
  if (!closed_) {
    closed_ = true;
    // A clean end: close_notify goes out if the socket takes it at once, and the session stays
    // good for resumption (OpenSSL discards sessions of connections that end without it).
    if (!writeFailure_ && !SSL_in_init(ssl_.get())) {
      ERR_clear_error();
      SSL_shutdown(ssl_.get());
      Bytes notify;
      drainTo(SSL_get_wbio(ssl_.get()), notify);
      // Records an immediate write left behind go first: the close_notify must come last.
      if (!outPending_.empty() && !flushing_) notify.insert(notify.begin(), outPending_.begin(), outPending_.end());
      outPending_.clear();
      if (!notify.empty() && !flushing_) {
        std::error_code ec;
        auto& socket = inner_->socket();
        if (socket.is_open()) {
          socket.non_blocking(true, ec);
          if (!ec) socket.write_some(asio::buffer(notify), ec);
        }
      }
      ERR_clear_error();
    }
    SSL_set_shutdown(ssl_.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  }
  inner_->close();
}

}  // namespace lumiqo
