#include "platform/local_peer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumiqo::platform {

std::string currentUser() { return std::to_string(::getuid()); }

std::optional<std::string> localPeerUser(std::intptr_t handle, bool) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  return std::to_string(credentials.uid);
}

std::optional<std::string> socketFileOwner(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return std::to_string(st.st_uid);
}

}  // namespace lumiqo::platform
