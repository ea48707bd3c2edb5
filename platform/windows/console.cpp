#include "platform/windows/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

namespace lumiqo::platform::win {

namespace {

// A standard handle that leads to a file or a pipe: the parent redirected it.
bool redirected(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD type = ::GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// Reopens `stream` on the console's output device; when that fails, makes `descriptor` a copy of
// standard output's descriptor. The standard handle follows, so libraries loaded later (the app
// and its runtime) find the console too.
void bindToConsole(FILE* stream, int descriptor, DWORD which) {
  FILE* reopened = nullptr;
  if (::_wfreopen_s(&reopened, L"CONOUT$", L"w", stream) != 0 || reopened == nullptr) {
    ::_dup2(::_fileno(stdout), descriptor);
  }
  intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  if (handle != -1 && handle != -2) ::SetStdHandle(which, reinterpret_cast<HANDLE>(handle));
}

// The C++ streams write through the C ones again, and forget any failure from before.
void resynchronise() {
  std::ios::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
  std::wcout.clear();
  std::wcerr.clear();
  std::wclog.clear();
}

}  // namespace

bool attachParentConsole() {
  // Decided before attaching: the handles the parent passed on are what "redirected" means.
  const bool outRedirected = redirected(STD_OUTPUT_HANDLE);
  const bool errRedirected = redirected(STD_ERROR_HANDLE);
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  if (!outRedirected) bindToConsole(stdout, 1, STD_OUTPUT_HANDLE);
  if (!errRedirected) bindToConsole(stderr, 2, STD_ERROR_HANDLE);
  resynchronise();
  return true;
}

void OpenDebugConsole() {
  if (!::AllocConsole()) return;
  bindToConsole(stdout, 1, STD_OUTPUT_HANDLE);
  bindToConsole(stderr, 2, STD_ERROR_HANDLE);
  resynchronise();
}

}  // namespace lumiqo::platform::win
