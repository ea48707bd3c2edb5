#include "platform/paths.h"

#include <cstdlib>
#include <vector>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace lumiqo::platform {

namespace {
std::filesystem::path env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::filesystem::path(v) : std::filesystem::path();
}
}  // namespace

std::filesystem::path accountHome() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return {};
    return std::filesystem::path(found->pw_dir);
  }
}

std::filesystem::path userHome() {
  auto home = env("HOME");
  if (!home.empty()) return home;
  home = env("USERPROFILE");
  if (!home.empty()) return home;
  return accountHome();
}

std::filesystem::path settingsDir() { return userHome() / ".Lumiqo"; }

std::filesystem::path applicationSupportDir() {
  auto data = env("XDG_DATA_HOME");
  if (data.empty()) data = userHome() / ".local" / "share";
  return data / "Lumiqo" / "Lumiqo";
}

std::filesystem::path documentsDir() {
  auto docs = env("XDG_DOCUMENTS_DIR");
  if (!docs.empty()) return docs;
  return userHome() / "Documents";
}

std::filesystem::path tempDir() {
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : t;
}

std::filesystem::path executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace lumiqo::platform
