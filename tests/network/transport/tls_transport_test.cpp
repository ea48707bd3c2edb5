#include "network/transport/tls_transport.h"

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "network/services/certificate_manager.h"
#include "support/test_engine.h"

using namespace lumiqo;
using asio::ip::tcp;

namespace {

// A TLS client that does its own record work over a blocking socket, so the test decides how the
// encrypted bytes are cut into TCP sends.
class ChunkingClient {
 public:
  explicit ChunkingClient(int port) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    socket_.set_option(tcp::no_delay(true));
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_connect_state(ssl_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
  }
  ~ChunkingClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  void handshake() {
    while (SSL_do_handshake(ssl_) != 1) {
      sendAll(takeOutput());
      char buf[16384];
      std::size_t n = socket_.read_some(asio::buffer(buf));
      BIO_write(SSL_get_rbio(ssl_), buf, static_cast<int>(n));
    }
    sendAll(takeOutput());
  }

  // The records of `text`, as they would go on the wire.
  std::string seal(const std::string& text) {
    SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    return takeOutput();
  }
  // The text of received records.
  std::string open(const std::string& wire) {
    BIO_write(SSL_get_rbio(ssl_), wire.data(), static_cast<int>(wire.size()));
    std::string text;
    char buf[16384];
    int n;
    while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
  std::string closeNotify() {
    SSL_shutdown(ssl_);
    return takeOutput();
  }

  // Sends `bytes` in pieces of the given sizes (the last one repeats), pausing between them so
  // that each arrives on its own.
  void sendInPieces(const std::string& bytes, std::vector<std::size_t> sizes) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
      std::size_t n = std::min(sizes[std::min(i, sizes.size() - 1)], bytes.size() - at);
      sendAll(bytes.substr(at, n));
      at += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  tcp::socket& socket() { return socket_; }

 private:
  std::string takeOutput() {
    std::string out;
    char buf[16384];
    int n;
    while ((n = BIO_read(SSL_get_wbio(ssl_), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  void sendAll(const std::string& bytes) {
    if (!bytes.empty()) asio::write(socket_, asio::buffer(bytes));
  }

  asio::io_context io_;
  tcp::socket socket_{io_};
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

struct ReadResult {
  std::string text;
  bool endedWithZero = false;
};

}  // namespace

// Records cut at every awkward place (inside a header, inside a body, several in one piece) and a
// read buffer smaller than a record: every byte arrives once and in order, and the peer's
// close_notify ends the reading while its TCP connection is still open. Each read starts with a
// stale error in the thread's OpenSSL error queue.
TEST(TlsTransportRead, RecordsCutAnywhereArriveWholeAndCloseNotifyEndsTheStream) {
  TestEngine loop;
  tcp::acceptor acceptor(loop.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int port = acceptor.local_endpoint().port();

  auto served = std::make_shared<std::promise<ReadResult>>();
  auto serverResult = served->get_future();
  asio::co_spawn(
      loop.executor(),
      [&loop, &acceptor, served]() -> asio::awaitable<void> {
        ReadResult result;
        try {
          tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
          std::unique_ptr<Transport> tcpSide = std::make_unique<TcpTransport>(std::move(socket));
          auto context = co_await loop.engine.certificates().getCertificateContext("localhost");
          auto ssl = co_await tls::handshakeServer(*tcpSide, context.get(), {}, std::nullopt);
          TlsTransport tls(std::move(tcpSide), std::move(ssl));
          std::array<std::uint8_t, 1000> buf{};  // smaller than a record
          for (;;) {
            // An error some other work of the thread left in OpenSSL's queue must not make a
            // read that waits for more bytes look like a failed one.
            ERR_raise(ERR_LIB_USER, 1);
            std::size_t n = co_await tls.read(buf);
            if (n == 0) break;
            result.text.append(reinterpret_cast<const char*>(buf.data()), n);
          }
          result.endedWithZero = true;
        } catch (const std::exception& e) {
          result.text = std::string("failed: ") + e.what();
        }
        served->set_value(std::move(result));
      },
      asio::detached);

  std::string big(20000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string expected = "alpha|" + big + "|omega";

  ChunkingClient client(port);
  try {
    client.handshake();
    std::string wire = client.seal("alpha|");  // one statement each: records are numbered in order
    wire += client.seal(big);
    wire += client.seal("|omega");
    // Bytes at first, so the first record header and body are cut; then large pieces, each
    // holding the end of one record and the start of the next.
    client.sendInPieces(wire.substr(0, 40), {1, 2, 3, 4, 5, 6, 7});
    client.sendInPieces(wire.substr(40), {3001, 4999, 7, 9000});
    client.sendInPieces(client.closeNotify(), {2});
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the client failed: " << e.what();
  }

  // The TCP connection stays open: only the close_notify can end the reading.
  ASSERT_EQ(serverResult.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ReadResult result = serverResult.get();
  EXPECT_TRUE(result.endedWithZero) << result.text.substr(0, 200);
  EXPECT_EQ(result.text.size(), expected.size());
  EXPECT_TRUE(result.text == expected);
  loop.call([&acceptor] { acceptor.close(); });
}

// Immediate writes into a socket that fills up: the records the socket did not take stay with
// the connection and go out before any later write, so the peer reads every byte once and in
// order.
TEST(TlsTransportWrite, ImmediateWritesKeepTheirOrderWhenTheSocketFillsUp) {
  TestEngine loop;
  tcp::acceptor acceptor(loop.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int port = acceptor.local_endpoint().port();

  std::string expected;
  std::vector<std::string> pieces;
  for (std::size_t i = 0; expected.size() < 3 * 1024 * 1024; ++i) {
    std::string piece(1000 + (i * 7919) % 70000, static_cast<char>('a' + i % 26));
    piece.front() = '<';
    piece.back() = '>';
    expected += piece;
    pieces.push_back(std::move(piece));
  }

  struct Outcome {
    bool leftSomeBehind = false;
    std::string failure;
  };
  auto done = std::make_shared<std::promise<Outcome>>();
  auto outcome = done->get_future();
  asio::co_spawn(
      loop.executor(),
      [&loop, &acceptor, &pieces, done]() -> asio::awaitable<void> {
        Outcome result;
        try {
          tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
          socket.set_option(asio::socket_base::send_buffer_size(16 * 1024));
          socket.non_blocking(true);
          std::unique_ptr<Transport> tcpSide = std::make_unique<TcpTransport>(std::move(socket));
          auto context = co_await loop.engine.certificates().getCertificateContext("localhost");
          auto ssl = co_await tls::handshakeServer(*tcpSide, context.get(), {}, std::nullopt);
          TlsTransport tls(std::move(tcpSide), std::move(ssl));
          for (const std::string& piece : pieces) {
            ByteView bytes = asBytes(piece);
            if (tls.writeNow(bytes) == bytes.size()) {
              result.leftSomeBehind = result.leftSomeBehind || tls.outputPending();
              continue;
            }
            co_await tls.flushPending();
            co_await tls.write(bytes);
          }
          co_await tls.flushPending();
        } catch (const std::exception& e) {
          result.failure = e.what();
        }
        done->set_value(std::move(result));
      },
      asio::detached);

  ChunkingClient client(port);
  client.socket().set_option(asio::socket_base::receive_buffer_size(16 * 1024));
  std::string received;
  try {
    client.handshake();
    // Let the writer fill both socket buffers before anything is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string wire;
    char buf[65536];
    while (received.size() < expected.size()) {
      std::size_t n = client.socket().read_some(asio::buffer(buf));
      wire.append(buf, n);
      received += client.open(wire);
      wire.clear();
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the client failed: " << e.what();
  }

  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Outcome result = outcome.get();
  EXPECT_EQ(result.failure, "");
  EXPECT_TRUE(result.leftSomeBehind) << "no immediate write was cut short; the test proves nothing";
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
  loop.call([&acceptor] { acceptor.close(); });
}
