#include "network/channel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "network/network.h"
#include "support/loop.h"

using namespace lumiqo;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// A pair of connected TCP sockets on loopback.
asio::awaitable<std::pair<tcp::socket, tcp::socket>> socketPair() {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket a(ex);
  co_await a.async_connect(acceptor.local_endpoint(), use_awaitable);
  tcp::socket b = co_await acceptor.async_accept(use_awaitable);
  co_return std::make_pair(std::move(a), std::move(b));
}

asio::awaitable<std::string> readAll(tcp::socket& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    std::error_code ec;
    std::size_t n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    out.append(buf, n);
  }
  co_return out;
}

class PassThrough final : public Network {
 public:
  using Network::Network;
  asio::awaitable<void> onEvent(ByteView data, std::shared_ptr<ChannelContext> ctx,
                                std::shared_ptr<Channel> channel) override {
    auto& pipeline = channel->pipeline();
    co_await pipeline.channelRead(ctx, channel, data);
  }
};

// A client and a server channel relaying raw bytes to each other, both reading.
std::shared_ptr<ChannelContext> relayBetween(const asio::any_io_executor& ex, tcp::socket clientSide,
                                             tcp::socket serverSide) {
  auto ctx = std::make_shared<ChannelContext>();
  auto net = std::make_shared<PassThrough>(ex, nullptr);
  ctx->clientChannel = std::make_shared<Channel>(ex, std::make_unique<TcpTransport>(std::move(clientSide)));
  ctx->serverChannel = std::make_shared<Channel>(ex, std::make_unique<TcpTransport>(std::move(serverSide)));
  auto raw = std::make_shared<RawCodec>();
  ctx->clientChannel->pipeline().handle(raw, raw, std::make_shared<RelayHandler>(ctx->serverChannel));
  ctx->serverChannel->pipeline().handle(raw, raw, std::make_shared<RelayHandler>(ctx->clientChannel));
  net->listen(ctx->clientChannel, ctx);
  net->listen(ctx->serverChannel, ctx);
  return ctx;
}

// Bytes that differ from their neighbours and from one 64 KiB block to the next.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 65536) % 251);
  return out;
}

}  // namespace

TEST(Channel, WritesInOrderAndCloseDrainsTheQueue) {
  TestLoop loop;
  std::string received = loop.run([]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto [ours, theirs] = co_await socketPair();
    auto channel = std::make_shared<Channel>(ex, std::make_unique<TcpTransport>(std::move(ours)));
    for (int i = 0; i < 2000; ++i) channel->writeBytes(toBytes(std::to_string(i) + ","));
    co_await channel->close();
    EXPECT_FALSE(channel->isOpen());
    channel->writeBytes(toBytes("after close"));  // ignored
    co_return co_await readAll(theirs);
  }());
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(received, expected);
}

TEST(Channel, BytesLentToAWriteAreKeptWhereTheSocketTookThemOnlyInPart) {
  // Nobody reads yet, so the socket takes the first large write only in part: the rest, and the
  // writes after it, must follow from where it stopped.
  TestLoop loop;
  const std::string sent = patterned(8 * 1024 * 1024);
  std::string received = loop.run([&sent]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto [ours, theirs] = co_await socketPair();
    auto channel = std::make_shared<Channel>(ex, std::make_unique<TcpTransport>(std::move(ours)));
    const std::size_t first = 6 * 1024 * 1024;
    channel->writeBytes(ByteView(reinterpret_cast<const std::uint8_t*>(sent.data()), first));
    for (std::size_t at = first; at < sent.size(); at += 64 * 1024) {
      channel->writeBytes(ByteView(reinterpret_cast<const std::uint8_t*>(sent.data()) + at, 64 * 1024));
    }
    std::string got;
    bool done = false;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          got = co_await readAll(theirs);
          done = true;
        },
        asio::detached);
    co_await channel->close();
    asio::steady_timer tick(ex);
    while (!done) {
      tick.expires_after(std::chrono::milliseconds(5));
      co_await tick.async_wait(use_awaitable);
    }
    co_return got;
  }());
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the written bytes differ";
}

TEST(Channel, WriteToAPeerThatWentAwayMarksTheChannelClosed) {
  TestLoop loop;
  loop.run([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [ours, theirs] = co_await socketPair();
    auto channel = std::make_shared<Channel>(ex, std::make_unique<TcpTransport>(std::move(ours)));
    theirs.close();
    for (int i = 0; i < 50 && channel->isOpen(); ++i) {
      channel->writeBytes(Bytes(64 * 1024, 'x'));
      co_await channel->flush();
    }
    EXPECT_FALSE(channel->isOpen());
  }());
}

TEST(Channel, RelayCarriesBothDirectionsAndPropagatesClose) {
  TestLoop loop;
  loop.run([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [userEnd, clientSide] = co_await socketPair();
    auto [serverSide, originEnd] = co_await socketPair();
    auto ctx = relayBetween(ex, std::move(clientSide), std::move(serverSide));

    co_await asio::async_write(userEnd, asio::buffer(std::string("ping")), use_awaitable);
    char buf[4];
    co_await asio::async_read(originEnd, asio::buffer(buf), use_awaitable);
    EXPECT_EQ(std::string(buf, 4), "ping");
    co_await asio::async_write(originEnd, asio::buffer(std::string("pong")), use_awaitable);
    co_await asio::async_read(userEnd, asio::buffer(buf), use_awaitable);
    EXPECT_EQ(std::string(buf, 4), "pong");

    userEnd.shutdown(tcp::socket::shutdown_send);
    std::string rest = co_await readAll(originEnd);  // ends when the relay closes its side
    EXPECT_EQ(rest, "");
  }());
}

TEST(Channel, RelayKeepsEveryByteInOrderWhenItsReaderFallsBehind) {
  // The reader starts late with a small receive buffer, so the relay's writes back up: what the
  // socket does not take must be kept, in order, until it does.
  TestLoop loop;
  loop.run([]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [userEnd, clientSide] = co_await socketPair();
    auto [serverSide, originEnd] = co_await socketPair();
    userEnd.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    auto ctx = relayBetween(ex, std::move(clientSide), std::move(serverSide));

    const std::string sent = patterned(12 * 1024 * 1024);
    asio::co_spawn(
        ex,
        [&originEnd, &sent]() -> asio::awaitable<void> {
          co_await asio::async_write(originEnd, asio::buffer(sent), use_awaitable);
          originEnd.shutdown(tcp::socket::shutdown_send);
        },
        asio::detached);
    asio::steady_timer late(ex, std::chrono::milliseconds(200));
    co_await late.async_wait(use_awaitable);
    std::string received = co_await readAll(userEnd);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the relayed bytes differ";
  }());
}
