#include "platform/os.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "platform/windows/win_util.h"

namespace lumiqo::platform {

std::string machineName() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(buffer, &size)) return {};
  return win::narrow(std::wstring_view(buffer, size));
}

std::string systemLocale() {
  wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
  int n = ::GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH);
  if (n <= 1) return {};
  return win::narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

unsigned long raiseOpenFileLimit() {
  // Sockets are not limited by a per-process descriptor count on Windows.
  return 0;
}

unsigned usableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void setThreadName(const char* name) {
  // Thread names are a debugging aid; SetThreadDescription is not on every supported version.
  (void)name;
}

}  // namespace lumiqo::platform
