#include "network/util/tls.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

using namespace lumiqo;

namespace {

void put16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

Bytes serverNameExtension(std::uint8_t entryType, std::string_view name) {
  Bytes ext;
  put16(ext, 0);  // server_name
  put16(ext, 2 + 3 + name.size());
  put16(ext, 3 + name.size());
  ext.push_back(entryType);
  put16(ext, name.size());
  ext.insert(ext.end(), name.begin(), name.end());
  return ext;
}

Bytes otherExtension(std::size_t type, std::size_t length) {
  Bytes ext;
  put16(ext, type);
  put16(ext, length);
  ext.insert(ext.end(), length, 0xab);
  return ext;
}

// A ClientHello handshake message with the given extension bytes.
Bytes clientHello(const Bytes& extensions, std::size_t sessionIdLength = 32) {
  Bytes body = {3, 3};
  body.insert(body.end(), 32, 0x11);  // random
  body.push_back(static_cast<std::uint8_t>(sessionIdLength));
  body.insert(body.end(), sessionIdLength, 0x22);
  put16(body, 4);
  for (std::uint8_t b : {0x13, 0x01, 0x13, 0x02}) body.push_back(b);  // cipher suites
  body.push_back(1);
  body.push_back(0);
  put16(body, extensions.size());
  body.insert(body.end(), extensions.begin(), extensions.end());
  Bytes hs(4 + body.size());
  hs[0] = 1;  // ClientHello
  hs[1] = static_cast<std::uint8_t>(body.size() >> 16);
  hs[2] = static_cast<std::uint8_t>(body.size() >> 8);
  hs[3] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), hs.begin() + 4);
  return hs;
}

// The handshake bytes in records of at most `recordSize` bytes each.
Bytes records(const Bytes& handshake, std::size_t recordSize = 16384) {
  Bytes out;
  for (std::size_t at = 0; at < handshake.size(); at += recordSize) {
    std::size_t n = std::min(recordSize, handshake.size() - at);
    for (std::uint8_t b : {22, 3, 1}) out.push_back(b);
    put16(out, n);
    out.insert(out.end(), handshake.begin() + static_cast<std::ptrdiff_t>(at),
               handshake.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string describe(const TLS::Domain& d) {
  switch (d.answer) {
    case TlsAnswer::yes: return "yes " + d.name.value_or("?");
    case TlsAnswer::no: return d.name ? "no with a name" : "no";
    case TlsAnswer::needMore: return d.name ? "needMore with a name" : "needMore";
  }
  return "";
}

}  // namespace

TEST(Tls, RecognisesTheStartOfAClientHello) {
  Bytes hello = records(clientHello(serverNameExtension(0, "a.test")));
  auto with = [&](std::size_t index, std::uint8_t value, std::size_t size) {
    Bytes b(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(size));
    b[index] = value;
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    TlsAnswer expected;
  };
  std::vector<Case> cases = {
      {"43 bytes", Bytes(hello.begin(), hello.begin() + 43), TlsAnswer::yes},
      {"42 bytes wait for more", Bytes(hello.begin(), hello.begin() + 42), TlsAnswer::needMore},
      {"one byte 22", Bytes{22}, TlsAnswer::needMore},
      {"nothing yet", Bytes{}, TlsAnswer::needMore},
      {"plain HTTP", toBytes("GET / HTTP/1.1\r\n"), TlsAnswer::no},
      {"record version 3,4", with(2, 4, 43), TlsAnswer::no},
      {"client version 3,4", with(10, 4, 43), TlsAnswer::no},
      {"record version 3,4 in a short prefix", with(2, 4, 5), TlsAnswer::no},
      {"not a ClientHello", with(5, 2, 43), TlsAnswer::no},
      {"alert record", with(0, 21, 3), TlsAnswer::no},
  };
  for (const auto& c : cases) EXPECT_EQ(TLS::isTLSClientHello(c.bytes), c.expected) << c.name;
}

TEST(Tls, ServerNameOfHandBuiltClientHellos) {
  Bytes sni = serverNameExtension(0, "video.example.test");
  Bytes truncatedSni = sni;
  truncatedSni[8] = 0x40;  // name length beyond the extension
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"name only", records(clientHello(sni)), "yes video.example.test"},
      {"after other extensions", records(clientHello(concat({otherExtension(10, 8), otherExtension(43, 3), sni}))),
       "yes video.example.test"},
      {"empty session id", records(clientHello(sni, 0)), "yes video.example.test"},
      {"spread over records of 50 bytes", records(clientHello(concat({otherExtension(21, 300), sni})), 50),
       "yes video.example.test"},
      {"bytes after the hello are ignored", concat({records(clientHello(sni)), Bytes{23, 3, 3, 0, 1, 0}}),
       "yes video.example.test"},
      {"first entry is not a host name",
       records(clientHello(concat({serverNameExtension(1, "x"), serverNameExtension(0, "later.test")}))), "no"},
      {"no server name", records(clientHello(otherExtension(10, 4))), "no"},
      {"no extensions at all", records(clientHello({})), "no"},
      {"name length past the extension", records(clientHello(truncatedSni)), "no"},
      {"empty name", records(clientHello(serverNameExtension(0, ""))), "no"},
      {"plain HTTP", toBytes("GET / HTTP/1.1\r\nHost: a\r\n\r\n" + std::string(40, 'x')), "no"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(TLS::getDomain(c.bytes)), c.expected) << c.name;
}

namespace {

// Runs `openssl s_client` against a listener on 127.0.0.1 and returns the first bytes it sends
// (its ClientHello). Empty when openssl cannot be run here.
Bytes captureOpensslClientHello(const std::string& serverName) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener);
    return {};
  }
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"openssl", "s_client", "-connect", target, "-servername", serverName};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(listener);
    return {};
  }

  Bytes received;
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, 10000) == 1) {
    int conn = ::accept(listener, nullptr, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Read until the first record is complete.
    while (conn >= 0 && std::chrono::steady_clock::now() < deadline) {
      if (received.size() >= 5 && received.size() >= 5 + ((std::size_t{received[3]} << 8) | received[4])) break;
      pollfd c{conn, POLLIN, 0};
      if (::poll(&c, 1, 1000) != 1) continue;
      std::uint8_t buf[4096];
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      received.insert(received.end(), buf, buf + n);
    }
    if (conn >= 0) ::close(conn);
  }
  ::close(listener);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return received;
}

}  // namespace

TEST(Tls, RealClientHelloCutAtEveryOffset) {
  const std::string name = "capture.lumiqo.test";
  Bytes hello = captureOpensslClientHello(name);
  if (hello.empty()) GTEST_SKIP() << "openssl s_client is not available";
  ASSERT_GE(hello.size(), 5u);
  const std::size_t recordEnd = 5 + ((std::size_t{hello[3]} << 8) | hello[4]);
  ASSERT_GE(hello.size(), recordEnd);
  hello.resize(recordEnd);

  for (std::size_t k = 0; k < hello.size(); ++k) {
    ByteView prefix(hello.data(), k);
    ASSERT_EQ(TLS::isTLSClientHello(prefix), k < 43 ? TlsAnswer::needMore : TlsAnswer::yes) << k;
    ASSERT_EQ(describe(TLS::getDomain(prefix)), "needMore") << k;
  }
  EXPECT_EQ(describe(TLS::getDomain(hello)), "yes " + name);
}
