#include "platform/embedded_browser.h"

#include <filesystem>
#include <system_error>

namespace lumiqo::platform {

std::string embeddedBrowserProcessName() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  std::string file = self.filename().string();
  return file.substr(0, file.find('.'));
}

}  // namespace lumiqo::platform
