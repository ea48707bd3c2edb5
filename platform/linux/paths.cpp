#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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

std::optional<std::filesystem::path> userDirFromText(std::string_view text, std::string_view name,
                                                     const std::filesystem::path& home) {
  // The file is written for the shell: NAME="value" lines, the value either "$HOME/…" or absolute,
  // with \", \\ and \$ escaped. The last line that names the folder wins, as when it is sourced.
  std::optional<std::filesystem::path> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(name) || line.substr(name.size()).substr(0, 2) != "=\"") continue;
    line.remove_prefix(name.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    if (value == "$HOME") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      found = value.size() == 6 ? home : home / value.substr(6);
    } else if (value.starts_with('/')) {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

std::filesystem::path documentsDir() {
  auto docs = env("XDG_DOCUMENTS_DIR");
  if (!docs.empty()) return docs;
  const std::filesystem::path home = userHome();
  auto config = env("XDG_CONFIG_HOME");
  if (config.empty() || !config.is_absolute()) config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (auto dir = userDirFromText(text.str(), "XDG_DOCUMENTS_DIR", home)) return *dir;
  }
  return home / "Documents";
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
