// Every test process gets a home, data and config folder of its own before any test runs, so
// nothing a test starts (settings, the certificate authority, key files) touches the real user's
// files.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct IsolatedHome {
  IsolatedHome() {
    auto root = std::filesystem::temp_directory_path() / ("lumiqo-test-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "config");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    path = root;
  }
  ~IsolatedHome() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

const IsolatedHome isolatedHome;

}  // namespace
