#include "platform/process_lookup.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "platform/linux/proc_net.h"
#include "platform/local_peer.h"

namespace lumiqo::platform {

namespace fs = std::filesystem;

namespace linux_proc {

namespace {

template <typename T>
bool parseHex(std::string_view text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && p == text.data() + text.size();
}

std::string toText(int family, const void* addr) {
  char buffer[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(family, addr, buffer, sizeof buffer) != nullptr ? buffer : "";
}

// IPv4-mapped IPv6 addresses are written as the IPv4 address they carry.
std::string v6Text(const in6_addr& a) {
  if (IN6_IS_ADDR_V4MAPPED(&a)) return toText(AF_INET, a.s6_addr + 12);
  return toText(AF_INET6, &a);
}
}  // namespace

std::vector<TcpSocket> parseTcpTable(std::string_view text, bool ipv6) {
  std::vector<TcpSocket> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto f = splitWhitespace(text.substr(pos, end - pos));
    pos = end + 1;
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') continue;
    std::string_view local = f[1];
    std::size_t colon = local.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view addrHex = local.substr(0, colon);
    unsigned port = 0;
    std::uint64_t inode = 0;
    auto [end9, ec9] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);  // decimal
    if (!parseHex(local.substr(colon + 1), port) || port > 65535 || ec9 != std::errc() ||
        end9 != f[9].data() + f[9].size()) {
      continue;
    }

    TcpSocket s;
    s.localPort = static_cast<int>(port);
    s.inode = inode;
    // The kernel prints each 32-bit word of the address as a number in the machine's byte order.
    if (!ipv6 && addrHex.size() == 8) {
      std::uint32_t word = 0;
      if (!parseHex(addrHex, word)) continue;
      in_addr a{};
      std::memcpy(&a, &word, 4);
      s.localAddress = toText(AF_INET, &a);
    } else if (ipv6 && addrHex.size() == 32) {
      in6_addr a{};
      bool ok = true;
      for (int i = 0; i < 4 && ok; ++i) {
        std::uint32_t word = 0;
        ok = parseHex(addrHex.substr(static_cast<std::size_t>(i) * 8, 8), word);
        std::memcpy(a.s6_addr + i * 4, &word, 4);
      }
      if (!ok) continue;
      s.localAddress = v6Text(a);
    } else {
      continue;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::string> canonicalAddress(std::string_view address) {
  std::string text(address);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return toText(AF_INET, &v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return v6Text(v6);
  return std::nullopt;
}

}  // namespace linux_proc

namespace {
std::optional<std::string> readSmallFile(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buffer[16384];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

// Whether the process holds a descriptor of the socket named `wanted` ("socket:[inode]").
bool processHoldsSocket(int pid, const std::string& wanted) {
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(fdDir.c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* f = ::readdir(fds)) {
    if (f->d_name[0] == '.') continue;
    char target[64];
    // Read relative to the open folder: the kernel does not walk /proc/<pid>/fd again per link.
    ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target);
    if (n > 0 && static_cast<std::size_t>(n) == wanted.size() &&
        std::memcmp(target, wanted.data(), wanted.size()) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// The process that holds a descriptor of the socket with this inode.
std::optional<int> ownerOfInode(std::uint64_t inode) {
  std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<int> found;
  while (!found) {
    dirent* e = ::readdir(proc);
    if (e == nullptr) break;
    int pid = 0;
    auto [p, ec] = std::from_chars(e->d_name, e->d_name + std::strlen(e->d_name), pid);
    if (ec != std::errc() || *p != '\0') continue;
    if (processHoldsSocket(pid, wanted)) found = pid;
  }
  ::closedir(proc);
  return found;
}
}  // namespace

namespace {

// A netlink socket for socket queries to the kernel (sock_diag).
struct SockDiag {
  int fd = -1;
  SockDiag() = default;
  SockDiag(const SockDiag&) = delete;
  SockDiag& operator=(const SockDiag&) = delete;
  ~SockDiag() {
    if (fd >= 0) ::close(fd);
  }
  bool open() {
    fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    return fd >= 0;
  }
  bool send(const void* message, std::size_t size) const {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, message, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0;
  }
};

// The inode of the TCP socket with this local address and port, asked of the kernel directly
// (sock_diag), which costs far less than having it print every socket of /proc/net/tcp.
// Nothing when netlink is not available; 0 when the kernel knows no such socket.
std::optional<std::uint64_t> socketInodeByNetlink(const std::string& address, int port) {
  in_addr v4{};
  in6_addr v6{};
  int family;
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    family = AF_INET;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    family = AF_INET6;
  } else {
    return std::nullopt;
  }
  SockDiag diag;
  if (!diag.open()) return std::nullopt;

  // A dump of this family's TCP sockets, filtered in the kernel to source port == port.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
    rtattr attribute;
    inet_diag_bc_op ops[2];
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u & ~(1u << 6 /* TIME_WAIT: owned by nobody */);
  message.attribute.rta_type = INET_DIAG_REQ_BYTECODE;
  message.attribute.rta_len = RTA_LENGTH(sizeof message.ops);
  message.ops[0] = inet_diag_bc_op{INET_DIAG_BC_S_EQ, sizeof message.ops, sizeof message.ops + 4};
  message.ops[1] = inet_diag_bc_op{0, 0, static_cast<unsigned short>(port)};
  if (!diag.send(&message, sizeof message)) return std::nullopt;

  std::uint64_t found = 0;
  alignas(nlmsghdr) char buffer[32 * 1024];
  for (;;) {
    ssize_t n = ::recv(diag.fd, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_DONE) return found;
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(diag->id.idiag_sport) != port || diag->idiag_inode == 0) continue;
      bool same = family == AF_INET ? std::memcmp(diag->id.idiag_src, &v4, 4) == 0
                                    : std::memcmp(diag->id.idiag_src, &v6, 16) == 0;
      if (same) found = diag->idiag_inode;
    }
  }
}

// What the kernel records of a connected TCP socket: its inode and its owner's user id.
struct ConnectionRecord {
  std::uint64_t inode = 0;  // 0: no such socket
  std::uint32_t uid = 0;
};

// The connected TCP socket with exactly these two ends: the kernel finds it in its connection
// table without walking every socket. Nothing when netlink is not available; an inode of 0 when
// there is no such socket.
std::optional<ConnectionRecord> connectionByNetlink(const std::string& local, int localPort, const std::string& remote,
                                                    int remotePort) {
  std::uint8_t src[16] = {}, dst[16] = {};
  int family;
  if (::inet_pton(AF_INET, local.c_str(), src) == 1 && ::inet_pton(AF_INET, remote.c_str(), dst) == 1) {
    family = AF_INET;
  } else if (::inet_pton(AF_INET6, local.c_str(), src) == 1 && ::inet_pton(AF_INET6, remote.c_str(), dst) == 1) {
    family = AF_INET6;
  } else {
    return std::nullopt;
  }
  SockDiag diag;
  if (!diag.open()) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(localPort));
  message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(remotePort));
  std::memcpy(message.request.id.idiag_src, src, family == AF_INET ? 4 : 16);
  std::memcpy(message.request.id.idiag_dst, dst, family == AF_INET ? 4 : 16);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (!diag.send(&message, sizeof message)) return std::nullopt;
  alignas(nlmsghdr) char buffer[8 * 1024];
  ssize_t n = ::recv(diag.fd, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
      return err->error == -ENOENT ? std::optional<ConnectionRecord>(ConnectionRecord{}) : std::nullopt;
    }
    if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      const auto* record = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      return ConnectionRecord{record->idiag_inode, record->idiag_uid};
    }
  }
  return ConnectionRecord{};
}

// The same, with an IPv4 pair also looked up as the IPv4-mapped IPv6 pair an IPv6 socket holds.
std::optional<ConnectionRecord> connectionRecord(std::string_view address, int port, std::string_view remoteAddress,
                                                 int remotePort) {
  auto local = linux_proc::canonicalAddress(address);
  auto remote = linux_proc::canonicalAddress(remoteAddress);
  if (!local || !remote) return std::nullopt;
  auto record = connectionByNetlink(*local, port, *remote, remotePort);
  if (record && record->inode == 0 && local->find(':') == std::string::npos && remote->find(':') == std::string::npos) {
    record = connectionByNetlink("::ffff:" + *local, port, "::ffff:" + *remote, remotePort);
  }
  return record;
}

// Processes that owned sockets lately: the programs that talk through the proxy are few, so
// their descriptors are looked through first, before every process of the system.
std::mutex recentOwnersMutex;
std::vector<int> recentOwners;

std::optional<int> ownerOfInodeRemembered(std::uint64_t inode) {
  std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::vector<int> recent;
  {
    std::lock_guard lock(recentOwnersMutex);
    recent = recentOwners;
  }
  std::optional<int> pid;
  for (int candidate : recent) {
    if (processHoldsSocket(candidate, wanted)) {
      pid = candidate;
      break;
    }
  }
  if (!pid) pid = ownerOfInode(inode);
  if (pid) {
    std::lock_guard lock(recentOwnersMutex);
    auto it = std::find(recentOwners.begin(), recentOwners.end(), *pid);
    if (it != recentOwners.end()) recentOwners.erase(it);
    recentOwners.insert(recentOwners.begin(), *pid);
    if (recentOwners.size() > 8) recentOwners.pop_back();
  }
  return pid;
}

}  // namespace

std::optional<int> processIdOfConnection(std::string_view address, int port, std::string_view remoteAddress,
                                         int remotePort) {
  if (auto record = connectionRecord(address, port, remoteAddress, remotePort)) {
    if (record->inode == 0) return std::nullopt;
    return ownerOfInodeRemembered(record->inode);
  }
  return processIdOfLocalSocket(address, port);
}

std::optional<std::string> userOfTcpConnection(std::string_view address, int port, std::string_view remoteAddress,
                                               int remotePort) {
  if (auto record = connectionRecord(address, port, remoteAddress, remotePort)) {
    if (record->inode == 0) return std::nullopt;
    return std::to_string(record->uid);
  }
  // Without netlink: the owner of the process that holds the socket.
  auto pid = processIdOfLocalSocket(address, port);
  if (!pid) return std::nullopt;
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(*pid)).c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_uid);
}

std::optional<int> processIdOfLocalSocket(std::string_view address, int port) {
  auto wanted = linux_proc::canonicalAddress(address);
  if (!wanted) return std::nullopt;
  if (auto inode = socketInodeByNetlink(*wanted, port)) {
    // An IPv4 client may hold an IPv6 socket with the IPv4-mapped address.
    if (*inode == 0 && wanted->find(':') == std::string::npos) {
      inode = socketInodeByNetlink("::ffff:" + *wanted, port).value_or(0);
    }
    if (*inode == 0) return std::nullopt;
    return ownerOfInodeRemembered(*inode);
  }
  for (auto [table, v6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
    auto text = readSmallFile(table, 64 * 1024 * 1024);
    if (!text) continue;
    for (const auto& s : linux_proc::parseTcpTable(*text, v6)) {
      // Sockets in TIME_WAIT belong to nobody and have inode 0.
      if (s.inode == 0 || s.localPort != port || s.localAddress != *wanted) continue;
      if (auto pid = ownerOfInodeRemembered(s.inode)) return pid;
    }
  }
  return std::nullopt;
}

std::string executablePath(int pid) {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : exe.string();
}

namespace {
std::vector<fs::path> dataDirs() {
  std::vector<fs::path> dirs;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome != nullptr && *dataHome != '\0') {
    dirs.emplace_back(dataHome);
  } else if (home != nullptr && *home != '\0') {
    dirs.push_back(fs::path(home) / ".local" / "share");
  }
  const char* dataDirsEnv = std::getenv("XDG_DATA_DIRS");
  std::string list = (dataDirsEnv != nullptr && *dataDirsEnv != '\0') ? dataDirsEnv : "/usr/local/share:/usr/share";
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ':')) {
    if (!item.empty()) dirs.emplace_back(item);
  }
  return dirs;
}

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The Icon= value of a desktop entry that starts this program, or nothing.
std::optional<std::string> desktopEntryIcon(const std::string& program) {
  for (const auto& dir : dataDirs()) {
    std::error_code ec;
    fs::directory_iterator it(dir / "applications", ec);
    if (ec) continue;
    for (const auto& entry : it) {
      if (entry.path().extension() != ".desktop") continue;
      auto text = readSmallFile(entry.path(), 256 * 1024);
      if (!text) continue;
      std::optional<std::string> icon;
      bool runsProgram = entry.path().stem() == program;
      bool inMainGroup = false;
      std::stringstream ss(*text);
      std::string line;
      while (std::getline(ss, line)) {
        if (!line.empty() && line.front() == '[') {
          inMainGroup = line.rfind("[Desktop Entry]", 0) == 0;
          continue;
        }
        if (!inMainGroup) continue;
        if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);
        if (line.rfind("Exec=", 0) == 0 || line.rfind("TryExec=", 0) == 0) {
          std::string command = line.substr(line.find('=') + 1);
          std::string first = command.substr(0, command.find(' '));
          if (first.size() >= 2 && first.front() == '"') first = first.substr(1, first.find('"', 1) - 1);
          runsProgram = runsProgram || baseName(first) == program;
        }
      }
      if (runsProgram && icon && !icon->empty()) return icon;
    }
  }
  return std::nullopt;
}

std::optional<Bytes> iconFile(const fs::path& path) {
  auto data = readSmallFile(path, 4 * 1024 * 1024);
  if (!data || data->empty()) return std::nullopt;
  return Bytes(data->begin(), data->end());
}

std::optional<Bytes> themedIcon(const std::string& name) {
  if (name.find('/') != std::string::npos) return iconFile(name);
  static const char* const kSizes[] = {"256x256", "128x128", "96x96", "64x64", "48x48", "32x32", "scalable"};
  for (const auto& dir : dataDirs()) {
    for (const char* size : kSizes) {
      for (const char* ext : {".png", ".svg"}) {
        if (auto icon = iconFile(dir / "icons" / "hicolor" / size / "apps" / (name + ext))) return icon;
      }
    }
  }
  for (const char* ext : {".png", ".svg", ".xpm"}) {
    if (auto icon = iconFile(fs::path("/usr/share/pixmaps") / (name + ext))) return icon;
  }
  return std::nullopt;
}
}  // namespace

std::optional<Bytes> executableIcon(const std::string& path) {
  std::string program = baseName(path);
  if (program.empty()) return std::nullopt;
  if (auto name = desktopEntryIcon(program)) {
    if (auto icon = themedIcon(*name)) return icon;
  }
  return themedIcon(program);
}

}  // namespace lumiqo::platform
