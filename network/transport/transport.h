// A connection's byte stream: plain TCP, or TLS over TCP (added by the TLS layer). A channel owns
// one and may replace it in place when the connection is upgraded to TLS.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/bytes.h"

namespace lumiqo {

// The address and port of a connection's peer.
struct InetSocketAddress {
  std::string address;  // numeric text; IPv4-mapped IPv6 addresses are given as IPv4
  int port = 0;

  static InetSocketAddress of(const asio::ip::tcp::endpoint& endpoint);
  const std::string& host() const { return address; }
  std::string toString() const { return "InetSocketAddress(" + address + ":" + std::to_string(port) + ")"; }
};

// A pending read was called off (cancelRead) while the connection stays open.
struct ReadInterrupted {};

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads what is available into `into`; 0 at the end of the stream. Throws SocketException.
  virtual asio::awaitable<std::size_t> read(std::span<std::uint8_t> into) = 0;
  // Writes all bytes. Throws SocketException.
  virtual asio::awaitable<void> write(ByteView bytes) = 0;
  // Writes without waiting: takes a prefix of `bytes` and gives its length (0 when nothing can go
  // now). What a transport took but could not put on the socket yet stays inside it
  // (outputPending()) until the next write or flushPending(). Throws SocketException.
  virtual std::size_t writeNow(ByteView bytes) = 0;
  virtual bool outputPending() const { return false; }
  // Puts what writeNow kept on the socket. Throws SocketException.
  virtual asio::awaitable<void> flushPending() { co_return; }
  // Writes several pieces in order, as one write where the transport can.
  virtual asio::awaitable<void> writeMany(std::vector<ByteView> pieces) {
    for (ByteView p : pieces) co_await write(p);
  }
  // Closes both directions at once; unsent data is dropped. Pending operations end.
  virtual void close() = 0;
  // Ends a pending read with ReadInterrupted (used before the transport is upgraded to TLS).
  virtual void cancelRead() = 0;
  virtual bool isTls() const { return false; }
  // The application protocol a TLS session selected (ALPN).
  virtual std::optional<std::string> selectedProtocol() const { return std::nullopt; }
  // The TCP socket underneath.
  virtual asio::ip::tcp::socket& socket() = 0;
};

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(asio::ip::tcp::socket socket);
  asio::awaitable<std::size_t> read(std::span<std::uint8_t> into) override;
  asio::awaitable<void> write(ByteView bytes) override;
  asio::awaitable<void> writeMany(std::vector<ByteView> pieces) override;
  std::size_t writeNow(ByteView bytes) override;
  void close() override;
  void cancelRead() override;
  asio::ip::tcp::socket& socket() override { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
  bool drained_ = false;  // the last read emptied the socket
};

// The text of a socket error as reports show it.
std::string socketErrorText(const std::error_code& ec, const std::string& what);

}  // namespace lumiqo
