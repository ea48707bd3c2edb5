// Facts about the running system: its name, the machine's name and the user's language.
#pragma once

#include <string>
#include <string_view>

namespace lumiqo::platform {

// The platform name the engine reports: "windows" on Windows, "linux" on Linux.
constexpr std::string_view osName() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

// The machine's host name ("" when it cannot be read).
std::string machineName();

// The user's locale as a language tag such as "zh-CN" or "en_US.UTF-8" ("" when none is set).
std::string systemLocale();

// Names the calling thread for debuggers and profilers (at most 15 characters are kept).
void setThreadName(const char* name);

// Raises the process's soft limit of open files (sockets included) to its hard limit; returns the
// limit now in force (0 when there is none to tell).
unsigned long raiseOpenFileLimit();

// The cores this process may run on (its CPU affinity), at least 1. A process pinned to a few
// cores gets as many; without an affinity to read, the machine's core count.
unsigned usableCores();

}  // namespace lumiqo::platform
