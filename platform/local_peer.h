// Who is at the other end of a local socket: the window messages' hub and its windows trust each
// other only when both run as the same user.
//
// Users are named by a text: the user id in decimal on Linux, the account's SID on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumiqo::platform {

// The user running this process.
std::string currentUser();
// The user at the other end of a connected local socket: its descriptor on Linux (SO_PEERCRED),
// a named pipe's handle on Windows (the owner of the process at the other end; `serverEnd` says
// which end `handle` is). Nothing when it cannot be told.
std::optional<std::string> localPeerUser(std::intptr_t handle, bool serverEnd);
// The owner of the socket file `path` (Linux; not followed through links); nothing when it is
// missing or no socket. Windows pipes are no files: the current user.
std::optional<std::string> socketFileOwner(const std::filesystem::path& path);

}  // namespace lumiqo::platform
