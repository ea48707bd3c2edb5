#include "platform/local_peer.h"

#include <windows.h>
#include <sddl.h>

#include "platform/process_lookup.h"

namespace lumiqo::platform {

namespace {

// The SID of a token's user as text; nothing when it cannot be read.
std::optional<std::string> userOfToken(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LPSTR text = nullptr;
  if (!::ConvertSidToStringSidA(user->User.Sid, &text)) return std::nullopt;
  std::string out(text);
  ::LocalFree(text);
  return out;
}

std::optional<std::string> userOfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  std::optional<std::string> user = userOfToken(token);
  ::CloseHandle(token);
  return user;
}

}  // namespace

std::string currentUser() { return userOfProcess(::GetCurrentProcess()).value_or(std::string()); }

std::optional<std::string> localPeerUser(std::intptr_t handle, bool serverEnd) {
  HANDLE pipe = reinterpret_cast<HANDLE>(handle);
  ULONG pid = 0;
  const BOOL known = serverEnd ? ::GetNamedPipeClientProcessId(pipe, &pid) : ::GetNamedPipeServerProcessId(pipe, &pid);
  if (!known || pid == 0) return std::nullopt;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  std::optional<std::string> user = userOfProcess(process);
  ::CloseHandle(process);
  return user;
}

std::optional<std::string> userOfTcpConnection(std::string_view address, int port, std::string_view remoteAddress,
                                               int remotePort) {
  auto pid = processIdOfConnection(address, port, remoteAddress, remotePort);
  if (!pid) return std::nullopt;
  // This account may open its own processes; another account's stay closed to it.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(*pid));
  if (process == nullptr) return std::string();
  std::optional<std::string> user = userOfProcess(process);
  ::CloseHandle(process);
  return user.value_or(std::string());
}

std::optional<std::string> socketFileOwner(const std::filesystem::path&) { return currentUser(); }

}  // namespace lumiqo::platform
