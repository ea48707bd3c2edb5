#include "network/transport/transport.h"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/errors.h"

namespace lumiqo {

InetSocketAddress InetSocketAddress::of(const asio::ip::tcp::endpoint& endpoint) {
  auto addr = endpoint.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return InetSocketAddress{addr.to_string(), endpoint.port()};
}

std::string socketErrorText(const std::error_code& ec, const std::string& what) {
  return "SocketException: " + ec.message() + (what.empty() ? "" : ", " + what);
}

TcpTransport::TcpTransport(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  std::error_code ec;
  socket_.non_blocking(true, ec);
}

asio::awaitable<std::size_t> TcpTransport::read(std::span<std::uint8_t> into) {
  // Wait for readability first and then read without blocking, so an idle connection holds no
  // buffer of its own while it waits. A read that did not fill the buffer emptied the socket, so
  // the next one waits at once instead of asking the socket again for nothing.
  for (;;) {
    std::error_code ec;
    if (!drained_) {
      std::size_t n = socket_.read_some(asio::buffer(into.data(), into.size()), ec);
      if (!ec) {
        drained_ = n < into.size();
        co_return n;
      }
      if (ec == asio::error::eof) co_return 0;
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        throw SocketException(socketErrorText(ec, "read"), ec.message());
      }
    }
    drained_ = false;
    co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted && socket_.is_open()) throw ReadInterrupted{};
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return 0;
      throw SocketException(socketErrorText(ec, "read"), ec.message());
    }
  }
}

asio::awaitable<void> TcpTransport::write(ByteView bytes) {
  std::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw SocketException(socketErrorText(ec, "write"), ec.message());
}

asio::awaitable<void> TcpTransport::writeMany(std::vector<ByteView> pieces) {
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(pieces.size());
  for (ByteView p : pieces) buffers.emplace_back(p.data(), p.size());
  std::error_code ec;
  co_await asio::async_write(socket_, buffers, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw SocketException(socketErrorText(ec, "write"), ec.message());
}

std::size_t TcpTransport::writeNow(ByteView bytes) {
  if (bytes.empty()) return 0;
  std::error_code ec;
  std::size_t n = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return 0;
  if (ec) throw SocketException(socketErrorText(ec, "write"), ec.message());
  return n;
}

void TcpTransport::cancelRead() {
  std::error_code ec;
  socket_.cancel(ec);
}

void TcpTransport::close() {
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

}  // namespace lumiqo
