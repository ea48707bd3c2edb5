// Reading the kernel's TCP socket tables /proc/net/tcp and /proc/net/tcp6.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumiqo::platform::linux_proc {

struct TcpSocket {
  std::string localAddress;  // canonical text; an IPv4-mapped IPv6 address as plain IPv4
  int localPort = 0;
  std::uint64_t inode = 0;
};

// The sockets listed in one table's text (the header line and malformed lines are skipped).
std::vector<TcpSocket> parseTcpTable(std::string_view text, bool ipv6);

// The canonical text of an address as parseTcpTable gives it, or nothing when it is not one.
std::optional<std::string> canonicalAddress(std::string_view address);

}  // namespace lumiqo::platform::linux_proc
