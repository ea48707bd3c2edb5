#include "network/services/process_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include <gtest/gtest.h>

#include "platform/linux/proc_net.h"
#include "platform/local_peer.h"
#include "platform/process_lookup.h"
#include "network/util/file_util.h"
#include "support/loop.h"
#include "support/temp_dir.h"
#include "support/test_ports.h"

using namespace lumiqo;

namespace {

// ---- Windows command outputs ----

// netstat -ano | findstr :5000, as captured.
constexpr const char* kNetstat =
    "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1100\r\n"
    "  TCP    127.0.0.1:50001        127.0.0.1:9099         ESTABLISHED     7001\r\n"
    "  TCP    127.0.0.1:9099         127.0.0.1:5000         ESTABLISHED     4242\r\n"
    "  TCP    127.0.0.1:5000         127.0.0.1:9099         ESTABLISHED     6000\r\n"
    "  TCP    [::1]:5000             [::1]:9099             ESTABLISHED     6006\r\n"
    "  TCP    192.168.1.20:5001      1.2.3.4:443            ESTABLISHED     oops\r\n"
    "  UDP    127.0.0.1:5000         *:*                                    999\r\n";

TEST(ProcessOutput, NetstatMatchesTheLocalEndExactly) {
  struct Case {
    const char* address;
    int port;
    std::optional<int> pid;
  };
  const Case cases[] = {
      {"127.0.0.1", 5000, 6000},  // 50001 listed first must not match 5000
      {"127.0.0.1", 50001, 7001},
      {"127.0.0.1", 500, std::nullopt},
      {"::ffff:127.0.0.1", 5000, 6000},  // a dual-stack listener's view of an IPv4 client
      {"::1", 5000, 6006},
      {"[::1]", 5000, 6006},
      {"192.168.1.20", 5001, std::nullopt},  // PID column is not a number
      {"10.0.0.9", 5000, std::nullopt},      // a client on another machine
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_output::parseNetstat(kNetstat, c.address, c.port), c.pid) << c.address << ":" << c.port;
  }
  EXPECT_EQ(process_output::parseNetstat("  UDP    127.0.0.1:5000    *:*    999\r\n", "127.0.0.1", 5000), std::nullopt)
      << "lines with fewer than five columns are skipped";
}

TEST(ProcessOutput, WmicGivesTheSecondLine) {
  EXPECT_EQ(process_output::parseWmic("ExecutablePath                      \r\r\n"
                                      "C:\\Program Files\\App\\app.exe  \r\r\n\r\r\n"),
            "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(process_output::parseWmic("ExecutablePath\r\r\n\r\r\n"), "");
  EXPECT_THROW(process_output::parseWmic("No Instance(s) Available."), std::runtime_error);
}

TEST(ProcessInfo, IdAndNameFromThePath) {
  struct Case {
    const char* path;
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {"/usr/bin/python3.11", "python3.11", "python3"},
      {"/opt/app/player", "player", "player"},
      {"player.bin", "player.bin", "player"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto info = ProcessInfo::fromPath(c.path);
    EXPECT_EQ(info.id, c.id) << c.path;
    EXPECT_EQ(info.name, c.name) << c.path;
    EXPECT_EQ(info.path, c.path);
  }
  EXPECT_EQ(ProcessInfo("a.exe", "a", "C:\\a.exe").toJson().dump(), R"({"id":"a.exe","name":"a","path":"C:\\a.exe"})");
}

// ---- caching ----

class FakeLookup final : public ProcessLookup {
 public:
  std::optional<int> pid = 77;
  std::string path = "/usr/bin/app.bin";
  std::function<std::optional<Bytes>()> icon = [] { return std::optional<Bytes>(Bytes{1, 2, 3}); };
  int socketLookups = 0, pathLookups = 0, iconLookups = 0;

  asio::awaitable<std::optional<int>> processIdOfLocalSocket(std::string, int) override {
    ++socketLookups;
    co_return pid;
  }
  asio::awaitable<std::string> executablePath(int) override {
    ++pathLookups;
    co_return path;
  }
  asio::awaitable<std::optional<Bytes>> executableIcon(std::string) override {
    ++iconLookups;
    co_return icon();
  }
};

class ProcessCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessInfoUtils::setLookup(fake, [this] { return now; });
  }
  void TearDown() override { ProcessInfoUtils::setLookup(nullptr); }
  std::shared_ptr<ProcessInfo> lookup(const std::string& domain) {
    return TestLoop().run(ProcessInfoUtils::getProcessByPort("127.0.0.1", 50000, domain));
  }

  std::shared_ptr<FakeLookup> fake = std::make_shared<FakeLookup>();
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

TEST_F(ProcessCacheTest, ProgramIsCachedPerDomainForFiveMinutes) {
  auto first = lookup("https://a.com");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "app.bin");
  now += std::chrono::seconds(299);
  EXPECT_EQ(lookup("https://a.com"), first);
  EXPECT_EQ(fake->pathLookups, 1);
  EXPECT_EQ(fake->socketLookups, 2) << "the socket's owner is looked up every time";

  lookup("https://b.com");
  EXPECT_EQ(fake->pathLookups, 2) << "another domain is another entry";

  now += std::chrono::seconds(1);
  EXPECT_NE(lookup("https://a.com"), first);
  EXPECT_EQ(fake->pathLookups, 3) << "300 s after the store the entry is gone";

  fake->pid.reset();
  EXPECT_EQ(lookup("https://c.com"), nullptr);
  EXPECT_EQ(ProcessInfoUtils::processInfoCache().size(), 2u) << "nothing is cached for no process";

  fake->pid = 78;
  fake->path = "";
  auto ended = lookup("https://c.com");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->id, "");
  EXPECT_EQ(lookup("https://c.com"), ended) << "an unreadable program is cached like any other";
}

TEST_F(ProcessCacheTest, IconIsCachedByIdUnlessTheLookFailed) {
  ProcessInfo a("app.bin", "app", "/usr/bin/app.bin");
  EXPECT_EQ(TestLoop().run(a.getIcon()), (Bytes{1, 2, 3}));
  EXPECT_EQ(TestLoop().run(a.getIcon()), (Bytes{1, 2, 3}));
  ProcessInfo again("app.bin", "app", "/usr/bin/app.bin");
  EXPECT_EQ(TestLoop().run(again.getIcon()), (Bytes{1, 2, 3}));
  EXPECT_EQ(fake->iconLookups, 1);

  fake->icon = []() -> std::optional<Bytes> { throw std::runtime_error("unreadable"); };
  for (int i = 0; i < 2; ++i) {
    ProcessInfo broken("broken", "broken", "/x/broken");
    EXPECT_EQ(TestLoop().run(broken.getIcon()), Bytes{});
    EXPECT_EQ(TestLoop().run(broken.getIcon()), Bytes{}) << "kept on the object";
  }
  EXPECT_EQ(fake->iconLookups, 3) << "a failed look is asked again for the next new object";

  fake->icon = [] { return std::optional<Bytes>(); };
  ProcessInfo none("none", "none", "/x/none");
  EXPECT_EQ(TestLoop().run(none.getIcon()), Bytes{});
  ProcessInfo noneAgain("none", "none", "/x/none");
  EXPECT_EQ(TestLoop().run(noneAgain.getIcon()), Bytes{});
  EXPECT_EQ(fake->iconLookups, 4) << "\"no icon\" is cached";
}

// ---- the real lookup through /proc ----

TEST(ProcNet, ParsesTheKernelTables) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "fixture is in little-endian words";
  const char* tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 12345 1 0 100 0 0 10 0\n"
      "   1: 0202000A:C350 0100007F:2383 01 00000000:00000000 00:00000000 00000000  1000        0 0 1 0\n"
      "garbage line\n";
  auto v4 = platform::linux_proc::parseTcpTable(tcp, false);
  ASSERT_EQ(v4.size(), 2u);
  EXPECT_EQ(v4[0].localAddress, "127.0.0.1");
  EXPECT_EQ(v4[0].localPort, 8080);
  EXPECT_EQ(v4[0].inode, 12345u);
  EXPECT_EQ(v4[1].localAddress, "10.0.2.2");
  EXPECT_EQ(v4[1].localPort, 50000);

  const char* tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:2383 01 00000000:00000000 00:00000000 00000000  1000        0 555 1 0\n"
      "   1: 00000000000000000000000001000000:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 556 1 0\n";
  auto v6 = platform::linux_proc::parseTcpTable(tcp6, true);
  ASSERT_EQ(v6.size(), 2u);
  EXPECT_EQ(v6[0].localAddress, "127.0.0.1") << "IPv4-mapped entries read as IPv4";
  EXPECT_EQ(v6[0].localPort, 50001);
  EXPECT_EQ(v6[1].localAddress, "::1");
  EXPECT_EQ(v6[1].localPort, 80);
}

// A client in a child process connects to a listener of this process; the lookup of the
// accepted connection's peer must name the child, not this process (which owns the other end).
// The client's own end is a reserved port: an ephemeral one may at the same time be the local end
// of another program's connection to somewhere else, which the system allows.
struct ChildClient {
  test::ReservedPort clientPort;
  pid_t pid = -1;
  int release[2] = {-1, -1};
  int accepted = -1;
  bool bound = false;
  std::string peerAddress;
  int peerPort = 0;

  // With `runAs`, the child takes that user id before it connects (root only).
  ChildClient(int family, const char* listenAddress, const char* connectAddress, std::optional<uid_t> runAs = {}) {
    int listener = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, listenAddress, &a->sin_addr);
      len = sizeof(sockaddr_in);
    } else {
      int off = 0;
      ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, listenAddress, &a->sin6_addr);
      len = sizeof(sockaddr_in6);
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listener);
      return;
    }
    bound = true;
    if (family == AF_INET6) ::inet_pton(AF_INET6, connectAddress, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr);
    if (::pipe(release) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      // Child: connect, then hold the socket until the parent closes the pipe.
      ::close(listener);
      ::close(release[1]);
      if (runAs && (::setgid(*runAs) != 0 || ::setuid(*runAs) != 0)) ::_exit(2);
      int s = ::socket(family, SOCK_STREAM, 0);
      sockaddr_storage own{};
      if (family == AF_INET) {
        auto* o = reinterpret_cast<sockaddr_in*>(&own);
        o->sin_family = AF_INET;
        o->sin_port = htons(static_cast<std::uint16_t>(clientPort.port()));
      } else {
        int off = 0;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto* o = reinterpret_cast<sockaddr_in6*>(&own);
        o->sin6_family = AF_INET6;
        o->sin6_port = htons(static_cast<std::uint16_t>(clientPort.port()));
      }
      if (::bind(s, reinterpret_cast<sockaddr*>(&own), len) != 0) ::_exit(1);
      if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) ::_exit(1);
      char c;
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(release[0]);
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 10000) == 1) accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    ::close(listener);
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
      auto* p = reinterpret_cast<sockaddr_in*>(&peer);
      ::inet_ntop(AF_INET, &p->sin_addr, text, sizeof text);
      peerPort = ntohs(p->sin_port);
    } else {
      auto* p = reinterpret_cast<sockaddr_in6*>(&peer);
      ::inet_ntop(AF_INET6, &p->sin6_addr, text, sizeof text);
      peerPort = ntohs(p->sin6_port);
    }
    peerAddress = text;
  }
  ~ChildClient() {
    if (release[1] >= 0) ::close(release[1]);
    if (accepted >= 0) ::close(accepted);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

// The local end of a socket as address text and port.
std::pair<std::string, int> localEnd(int fd) {
  sockaddr_storage own{};
  socklen_t ownLen = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen) != 0) return {"", 0};
  char text[INET6_ADDRSTRLEN] = {};
  if (own.ss_family == AF_INET) {
    auto* o = reinterpret_cast<sockaddr_in*>(&own);
    ::inet_ntop(AF_INET, &o->sin_addr, text, sizeof text);
    return {text, ntohs(o->sin_port)};
  }
  auto* o = reinterpret_cast<sockaddr_in6*>(&own);
  ::inet_ntop(AF_INET6, &o->sin6_addr, text, sizeof text);
  return {text, ntohs(o->sin6_port)};
}

TEST(ProcessLookup, FindsTheChildBehindAnAcceptedConnection) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Case {
    int family;
    const char* listen;
    const char* connect;
    const char* alsoAs;  // the same socket named the other way
  };
  const Case cases[] = {
      {AF_INET, "127.0.0.1", "127.0.0.1", "::ffff:127.0.0.1"},
      {AF_INET6, "::ffff:127.0.0.1", "::ffff:127.0.0.1", "127.0.0.1"},  // a tcp6 entry holding an IPv4 address
      {AF_INET6, "::1", "::1", "[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect);
    ChildClient child(c.family, c.listen, c.connect);
    if (!child.bound && c.family == AF_INET6) {
      std::cout << "no IPv6 loopback here; skipped " << c.connect << "\n";
      continue;
    }
    ASSERT_GT(child.pid, 0);
    ASSERT_GE(child.accepted, 0);
    EXPECT_EQ(platform::processIdOfLocalSocket(child.peerAddress, child.peerPort), child.pid) << child.peerAddress;
    EXPECT_EQ(platform::processIdOfLocalSocket(c.alsoAs, child.peerPort), child.pid);
    EXPECT_EQ(platform::executablePath(child.pid), self);

    // Found by both ends of the connection, as the proxy asks for it.
    auto [ownText, ownPort] = localEnd(child.accepted);
    ASSERT_NE(ownPort, 0);
    EXPECT_EQ(platform::processIdOfConnection(child.peerAddress, child.peerPort, ownText, ownPort), child.pid);
    EXPECT_EQ(platform::processIdOfConnection(c.alsoAs, child.peerPort, ownText, ownPort), child.pid);
    EXPECT_EQ(platform::processIdOfConnection(child.peerAddress, child.peerPort, ownText,
                                              ownPort + 1 == 65536 ? 1 : ownPort + 1),
              std::nullopt);  // another connection

    auto info = TestLoop().run(ProcessInfoUtils::getProcessByPort(child.peerAddress, child.peerPort, "https://x.test"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, self);
    EXPECT_EQ(info->id, std::filesystem::path(self).filename().string());
  }
}

TEST(ProcessLookup, TheUserBehindAConnection) {
  // (user the child runs as, what the lookup says)
  std::vector<std::pair<std::optional<uid_t>, std::string>> cases = {{std::nullopt, platform::currentUser()}};
  if (::getuid() == 0) {
    cases.emplace_back(65534, "65534");
  } else {
    std::cout << "not root: the connection of another user is not tried\n";
  }
  for (const auto& [runAs, user] : cases) {
    SCOPED_TRACE(user);
    ChildClient child(AF_INET, "127.0.0.1", "127.0.0.1", runAs);
    ASSERT_GT(child.pid, 0);
    ASSERT_GE(child.accepted, 0);
    auto [own, ownPort] = localEnd(child.accepted);
    EXPECT_EQ(platform::userOfTcpConnection(child.peerAddress, child.peerPort, own, ownPort), user);
    EXPECT_EQ(platform::userOfTcpConnection("::ffff:" + child.peerAddress, child.peerPort, own, ownPort), user);
    EXPECT_EQ(
        platform::userOfTcpConnection(child.peerAddress, child.peerPort, own, ownPort + 1 == 65536 ? 1 : ownPort + 1),
        std::nullopt)
        << "another connection";
  }
}

TEST(ProcessLookup, NoSocketNoProcess) {
  // A port of this machine that no socket uses.
  const test::ReservedPort unused;
  EXPECT_EQ(platform::processIdOfLocalSocket("127.0.0.1", unused.port()), std::nullopt);
  EXPECT_EQ(platform::processIdOfLocalSocket("not an address", 80), std::nullopt);
  EXPECT_EQ(TestLoop().run(ProcessInfoUtils::getProcessByPort("127.0.0.1", unused.port(), "d")), nullptr);
  EXPECT_EQ(platform::executablePath(-5), "");
}

// Icons are found through desktop entries and the icon theme of the XDG data folders, which the
// test points at a folder of its own.
class IconLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("XDG_DATA_HOME", (tmp / "home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (tmp / "sys").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  TempDir tmp;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(IconLookupTest, FindsTheIconOfTheDesktopEntryOrTheProgramName) {
  files::writeAtomic(tmp / "sys/applications/viewer.desktop",
                     "[Desktop Entry]\nName=Viewer\nExec=\"/opt/viewer/viewer-bin\" %U\nIcon=viewer-logo\n"
                     "[Desktop Action new]\nIcon=wrong\n");
  files::writeAtomic(tmp / "sys/icons/hicolor/48x48/apps/viewer-logo.png", "PNG48");
  files::writeAtomic(tmp / "sys/icons/hicolor/256x256/apps/viewer-logo.png", "PNG256");
  files::writeAtomic(tmp / "home/icons/hicolor/scalable/apps/plainprog.svg", "<svg/>");

  EXPECT_EQ(platform::executableIcon("/opt/viewer/viewer-bin"), toBytes("PNG256")) << "largest size first";
  EXPECT_EQ(platform::executableIcon("/usr/bin/plainprog"), toBytes("<svg/>"));
  EXPECT_EQ(platform::executableIcon("/usr/bin/lumiqo-test-no-such-program"), std::nullopt);

  ProcessInfoUtils::setLookup(nullptr);
  ProcessInfo missing = ProcessInfo::fromPath("/nonexistent/lumiqo-test-no-such-program");
  EXPECT_EQ(TestLoop().run(missing.getIcon()), Bytes{}) << "never fails";
  ProcessInfo viewer = ProcessInfo::fromPath("/opt/viewer/viewer-bin");
  EXPECT_EQ(TestLoop().run(viewer.getIcon()), toBytes("PNG256"));
}

}  // namespace
