// TLS over a connection's byte transport, driven by OpenSSL through memory BIOs: the engine moves
// the encrypted bytes itself. A server handshake can therefore start with bytes that were already
// read (the ClientHello), and a plain connection can become TLS in place.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "network/transport/transport.h"
#include "base/async_signal.h"

namespace lumiqo {

inline constexpr std::chrono::seconds kTlsHandshakeTimeout{30};

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::shared_ptr<SSL_CTX>;

namespace tls {

// The context for connections to real servers: the system's trusted roots, peer verification.
// With `trustOwnRoot` the application's own root authority is trusted as well (the path through
// the local proxy): the PEM text given to trustOwnRoot(), read when the context is made.
SslCtxPtr clientContext(bool trustOwnRoot = false);
// Where the client contexts take the own root from with `trustOwnRoot` (nothing: there is none
// yet). The engine sets it when it makes its authority, `owner` being that authority;
// forgetOwnRoot lets go of it again when `owner` is still the one set.
using OwnRootSource = std::function<std::optional<std::string>()>;
void trustOwnRoot(const void* owner, OwnRootSource source);
void forgetOwnRoot(const void* owner);
// Drops the cached client contexts (and their sessions), so the next connection reads the
// trusted roots again.
void resetClientContexts();

// Sets up a server context for handshakes on any thread (the application-protocol choice, no
// record buffers kept while idle, one session ticket per handshake). Call once, before the
// context is shared; handshakeServer does it for a context that missed it.
void prepareServerContext(SSL_CTX* ctx);

// The sessions of the client contexts, kept per context, host and port so that a later
// connection to the same server resumes instead of doing a full handshake.
std::size_t clientSessionCount();

// Client handshake on `inner` with `serverName` (no SNI for an IP address; the certificate is
// checked against the name or the IP address). Resumes the last session with the same server
// (name and port) when there is one. Fails with TlsHandshakeException, after 30 s too.
asio::awaitable<SslPtr> handshakeClient(Transport& inner, SSL_CTX* ctx, std::string serverName,
                                        std::vector<std::string> alpn = {});

// Server handshake on `inner`, starting with the bytes already read. `alpnOffer` is the one
// application protocol offered to the client, if any. Fails with TlsHandshakeException.
asio::awaitable<SslPtr> handshakeServer(Transport& inner, SSL_CTX* ctx, ByteView initial,
                                        std::optional<std::string> alpnOffer);

// The text of the OpenSSL errors queued on this thread (and clears them).
std::string errorQueueText();

// Whether the costly handshake steps (signing, checking a chain) go to the handshake pool, so a
// single loop keeps serving its other connections meanwhile (the default). With a loop per core
// they run on the connection's own loop: the hand-over to a pool thread and back would cost
// more than it spares.
void setHandshakeStepsOnWorkers(bool onWorkers);

}  // namespace tls

class TlsTransport final : public Transport {
 public:
  TlsTransport(std::unique_ptr<Transport> inner, SslPtr ssl);
  ~TlsTransport() override;

  asio::awaitable<std::size_t> read(std::span<std::uint8_t> into) override;
  asio::awaitable<void> write(ByteView bytes) override;
  asio::awaitable<void> writeMany(std::vector<ByteView> pieces) override;
  std::size_t writeNow(ByteView bytes) override;
  bool outputPending() const override { return !outPending_.empty() || inner_->outputPending(); }
  asio::awaitable<void> flushPending() override;
  void close() override;
  void cancelRead() override { inner_->cancelRead(); }
  bool isTls() const override { return true; }
  std::optional<std::string> selectedProtocol() const override;
  asio::ip::tcp::socket& socket() override { return inner_->socket(); }

 private:
  asio::awaitable<void> flushOutput();
  void encrypt(ByteView bytes);
  void collectOutput();

  std::unique_ptr<Transport> inner_;
  SslPtr ssl_;
  Bytes outPending_;
  bool flushing_ = false;
  bool closed_ = false;
  std::exception_ptr writeFailure_;
  AsyncSignal flushed_;
};

}  // namespace lumiqo
