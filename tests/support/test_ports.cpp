#include "support/test_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumiqo::test {

namespace {

constexpr int kFirstReserved = 20000;
constexpr int kLastReserved = 29999;

// The machine's ephemeral range, which the reserved ports must stay below.
std::pair<int, int> ephemeralPorts() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  in >> low >> high;
  return {low, high};
}

struct TcpSocket {
  int localPort;
  std::string state;  // "0A": listening
  std::string inode;
};

// Every TCP socket of this network namespace.
std::vector<TcpSocket> tcpSockets() {
  std::vector<TcpSocket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      sockets.push_back({std::stoi(local.substr(colon + 1), nullptr, 16), state, inode});
    }
  }
  return sockets;
}

// Every local TCP port some socket holds, in any state.
std::set<int> localPortsInUse() {
  std::set<int> ports;
  for (const TcpSocket& socket : tcpSockets()) ports.insert(socket.localPort);
  return ports;
}

std::filesystem::path lockFolder() {
  return std::filesystem::temp_directory_path() / ("lumiqo-test-ports-" + std::to_string(::getuid()));
}

}  // namespace

ReservedPort::ReservedPort() {
  const auto [ephemeralLow, ephemeralHigh] = ephemeralPorts();
  const std::filesystem::path folder = lockFolder();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const int count = kLastReserved - kFirstReserved + 1;
  std::random_device device;
  const int start = std::uniform_int_distribution<int>(0, count - 1)(device);
  std::set<int> inUse;
  for (int attempt = 0; attempt < count; ++attempt) {
    const int port = kFirstReserved + (start + attempt) % count;
    if (port >= ephemeralLow && port <= ephemeralHigh) continue;
    if (attempt % 64 == 0) inUse = localPortsInUse();
    if (inUse.count(port)) continue;
    const std::string path = (folder / (std::to_string(port) + ".lock")).string();
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || localPortsInUse().count(port)) {
      ::close(fd);
      continue;
    }
    port_ = port;
    lock_ = fd;
    return;
  }
  throw std::runtime_error("every reserved test port is held");
}

ReservedPort::~ReservedPort() {
  if (lock_ >= 0) ::close(lock_);
}

int listeningPort(long pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code readError;
    const std::string target = std::filesystem::read_symlink(it->path(), readError).string();
    if (!readError && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  for (const TcpSocket& socket : tcpSockets()) {
    if (socket.state == "0A" && inodes.count(socket.inode)) return socket.localPort;
  }
  return 0;
}

ClosedPort::ClosedPort() {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(socket_);
    throw std::runtime_error("cannot hold a closed port: " + reason);
  }
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
  if (socket_ >= 0) ::close(socket_);
}

}  // namespace lumiqo::test
