#include "platform/file_access.h"

#include <sys/stat.h>

namespace lumiqo::platform {

bool restrictToOwner(const std::filesystem::path& file) { return ::chmod(file.c_str(), 0600) == 0; }

}  // namespace lumiqo::platform
