// Who is at the other end of a local socket: the window messages' hub and its windows trust each
// other only when both run as the same user.
//
// Users are named by a text: the user id in decimal on Linux, the account's SID on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumiqo::platform {

// The user running this process.
std::string currentUser();
// The user at the other end of a connected local socket: its descriptor on Linux (SO_PEERCRED),
// a named pipe's handle on Windows (the owner of the process at the other end; `serverEnd` says
// which end `handle` is). Nothing when it cannot be told.
std::optional<std::string> localPeerUser(std::intptr_t handle, bool serverEnd);
// The user owning this machine's TCP socket whose own end is `address`:`port` and whose other end
// is `remoteAddress`:`remotePort` (a client's socket connected to this process): the kernel's
// record of it on Linux, the owner of the process holding it on Windows. "" when the socket is
// found but its owner cannot be read (on Windows, a process of another account); nothing when no
// such socket is known. Blocks briefly (it asks the system tables).
std::optional<std::string> userOfTcpConnection(std::string_view address, int port, std::string_view remoteAddress,
                                               int remotePort);
// The owner of the socket file `path` (Linux; not followed through links); nothing when it is
// missing or no socket. Windows pipes are no files: the current user.
std::optional<std::string> socketFileOwner(const std::filesystem::path& path);

}  // namespace lumiqo::platform
