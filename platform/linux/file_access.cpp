#include "platform/file_access.h"

#include <sys/stat.h>

#include <system_error>

namespace lumiqo::platform {

bool restrictToOwner(const std::filesystem::path& file) { return ::chmod(file.c_str(), 0600) == 0; }

std::vector<std::filesystem::path> filesHeldOpen() {
  std::vector<std::filesystem::path> held;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link;
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), link);
    // Sockets, pipes and the like read "socket:[…]"; only paths count.
    if (!link && target.is_absolute()) held.push_back(target);
  }
  return held;
}

}  // namespace lumiqo::platform
