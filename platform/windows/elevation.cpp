// The Windows halves of the root-certificate trust: the system folder and the elevated run.
#include "platform/elevation.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/win_util.h"

namespace lumiqo::platform {

std::filesystem::path systemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32");
  return std::filesystem::path(std::wstring(buffer, n));
}

ElevatedRun runElevated(const std::string& program, const std::string& parameters) {
  std::wstring file = win::widen(program);
  std::wstring args = win::widen(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = args.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_CANCELLED) return ElevatedRun{1, "the elevation was refused"};
    return ElevatedRun{1, std::system_category().message(static_cast<int>(error))};
  }
  if (info.hProcess == nullptr) return ElevatedRun{1, "the elevated program gave no process to wait for"};
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  if (!::GetExitCodeProcess(info.hProcess, &code)) code = 1;
  ::CloseHandle(info.hProcess);
  return ElevatedRun{static_cast<int>(code), std::string()};
}

}  // namespace lumiqo::platform
