#include "platform/device_id.h"

#include <windows.h>

#include "platform/windows/win_util.h"

namespace lumiqo::platform {

std::optional<std::string> deviceId() {
  wchar_t buffer[128] = {};
  DWORD size = sizeof buffer;
  LSTATUS rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId",
                              RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  std::wstring id(buffer);
  if (id.size() >= 2 && id.front() == L'{' && id.back() == L'}') id = id.substr(1, id.size() - 2);
  if (id.empty()) return std::nullopt;
  return win::narrow(id);
}

}  // namespace lumiqo::platform
