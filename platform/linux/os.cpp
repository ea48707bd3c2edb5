#include "platform/os.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace lumiqo::platform {

std::string machineName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

std::string systemLocale() {
  // The order in which the C library picks the locale of messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

}  // namespace lumiqo::platform
