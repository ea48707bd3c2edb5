// The process behind a local TCP socket, and facts about a process. These calls block briefly
// (they read system tables); the engine runs them off its loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace lumiqo::platform {

// The id of the process that owns the TCP socket whose local end is exactly `address`:`port`
// (IPv4, IPv6, or an IPv4-mapped IPv6 address, which matches the IPv4 socket and the mapped
// entry alike). Nothing when no socket of this machine has that local end.
std::optional<int> processIdOfLocalSocket(std::string_view address, int port);
// The same for a connected socket whose other end is also known (the proxy's own address and
// port): the system can then find it directly instead of looking through every socket.
std::optional<int> processIdOfConnection(std::string_view address, int port, std::string_view remoteAddress,
                                         int remotePort);

// The full path of the process's executable; "" when it has ended or cannot be read.
std::string executablePath(int pid);

// The program's icon as image bytes (PNG, SVG, XPM or ICO); nothing when no icon can be found.
// Throws when the file cannot be looked at.
std::optional<Bytes> executableIcon(const std::string& path);

}  // namespace lumiqo::platform
