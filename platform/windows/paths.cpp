#include "platform/paths.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

namespace lumiqo::platform {

namespace {
std::filesystem::path env(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  return (v != nullptr && *v != L'\0') ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw != nullptr) {
    result = std::filesystem::path(raw);
  }
  ::CoTaskMemFree(raw);
  return result;
}
}  // namespace

std::filesystem::path userHome() {
  auto home = env(L"HOME");
  if (!home.empty()) return home;
  home = env(L"USERPROFILE");
  if (!home.empty()) return home;
  return knownFolder(FOLDERID_Profile);
}

std::filesystem::path settingsDir() { return userHome() / ".Lumiqo"; }

std::filesystem::path applicationSupportDir() {
  auto roaming = knownFolder(FOLDERID_RoamingAppData);
  if (roaming.empty()) roaming = env(L"APPDATA");
  return roaming / "Lumiqo" / "Lumiqo";
}

std::filesystem::path documentsDir() {
  auto docs = knownFolder(FOLDERID_Documents);
  if (!docs.empty()) return docs;
  return userHome() / "Documents";
}

std::filesystem::path tempDir() {
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? userHome() : t;
}

std::filesystem::path executableDir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace lumiqo::platform
