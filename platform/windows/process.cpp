#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <system_error>
#include <vector>

#include "platform/windows/win_util.h"

namespace lumiqo::platform {

namespace {
constexpr std::size_t kOutputCap = 16 * 1024 * 1024;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

bool isFile(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// An absolute program path: given as such, or found in System32 or System32\wbem.
std::wstring resolveProgram(const std::string& program) {
  std::wstring name = win::widen(program);
  bool hasFolder = name.find_first_of(L"\\/:") != std::wstring::npos;
  if (hasFolder) {
    if (name.size() > 2 && (name[1] == L':' || (name[0] == L'\\' && name[1] == L'\\')) && isFile(name)) return name;
    throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(), "not an absolute program path: " + program);
  }
  wchar_t sys[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) win::throwLastError("GetSystemDirectoryW");
  std::wstring base(sys, n);
  bool hasExtension = name.find(L'.') != std::wstring::npos;
  for (const std::wstring& folder : {base, base + L"\\wbem"}) {
    std::wstring candidate = folder + L"\\" + name + (hasExtension ? L"" : L".exe");
    if (isFile(candidate)) return candidate;
  }
  throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(), "program not found: " + program);
}

// The inherited environment with the options' variables set, sorted by name without regard to
// case as CreateProcess expects.
std::wstring environmentBlock(const ProcessOptions& options) {
  auto nameOf = [](std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); };
  auto sameName = [](std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
  };
  std::vector<std::wstring> entries;
  for (const auto& [k, v] : options.environment) entries.push_back(win::widen(k) + L"=" + win::widen(v));
  std::size_t added = entries.size();
  LPWCH current = ::GetEnvironmentStringsW();
  for (LPWCH p = current; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring_view entry(p);
    bool replaced = false;
    for (std::size_t i = 0; i < added && !replaced; ++i) replaced = sameName(nameOf(entry), nameOf(entries[i]));
    if (!replaced) entries.emplace_back(entry);
  }
  if (current != nullptr) ::FreeEnvironmentStringsW(current);
  std::sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    auto na = nameOf(a);
    auto nb = nameOf(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                  TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

struct Reader {
  HANDLE pipe;
  std::string data;
};

DWORD WINAPI readAll(LPVOID param) {
  auto* r = static_cast<Reader*>(param);
  char buffer[8192];
  DWORD got = 0;
  while (::ReadFile(r->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (r->data.size() < kOutputCap) r->data.append(buffer, got);
  }
  return 0;
}

struct Writer {
  HANDLE pipe;
  const std::string* data;
};

DWORD WINAPI writeAll(LPVOID param) {
  auto* w = static_cast<Writer*>(param);
  std::size_t done = 0;
  while (done < w->data->size()) {
    DWORD put = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(w->data->size() - done, 1 << 16));
    if (!::WriteFile(w->pipe, w->data->data() + done, chunk, &put, nullptr)) break;
    done += put;
  }
  ::CloseHandle(w->pipe);
  return 0;
}

// Console programs print in the OEM code page; a few (such as wmic) print UTF-16 with a mark.
std::string toUtf8(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::wstring wide((bytes.size() - 2) / 2, L'\0');
    std::memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
    return win::narrow(wide);
  }
  return win::codePageToUtf8(bytes, ::GetOEMCP());
}

void makePipe(Handle& parentEnd, Handle& childEnd, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) win::throwLastError("CreatePipe");
  parentEnd.h = childReads ? w : r;
  childEnd.h = childReads ? r : w;
  ::SetHandleInformation(parentEnd.h, HANDLE_FLAG_INHERIT, 0);
}
}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  std::wstring exe = resolveProgram(program);
  std::wstring commandLine = win::widen(windowsCommandLine(win::narrow(exe), args));

  Handle inParent, inChild, outParent, outChild, errParent, errChild;
  makePipe(inParent, inChild, true);
  makePipe(outParent, outChild, false);
  makePipe(errParent, errChild, false);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inChild.h;
  si.hStdOutput = outChild.h;
  si.hStdError = errChild.h;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  std::wstring env = options.environment.empty() ? std::wstring() : environmentBlock(options);
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                        env.empty() ? nullptr : env.data(), nullptr, &si, &pi)) {
    win::throwLastError(("cannot start " + program).c_str());
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  inChild.reset();
  outChild.reset();
  errChild.reset();

  Reader outReader{outParent.h, {}};
  Reader errReader{errParent.h, {}};
  Writer writer{inParent.h, &options.input};
  inParent.h = nullptr;  // the writer closes it
  Handle outThread(::CreateThread(nullptr, 0, readAll, &outReader, 0, nullptr));
  Handle errThread(::CreateThread(nullptr, 0, readAll, &errReader, 0, nullptr));
  Handle inThread(::CreateThread(nullptr, 0, writeAll, &writer, 0, nullptr));
  if (inThread.h == nullptr) ::CloseHandle(writer.pipe);

  ProcessResult result;
  DWORD wait = ::WaitForSingleObject(process.h, static_cast<DWORD>(options.timeout.count()));
  if (wait != WAIT_OBJECT_0) {
    result.timedOut = true;
    ::TerminateProcess(process.h, 1);
    ::WaitForSingleObject(process.h, 5000);
  }
  // Programs that the child started may still hold the pipes: give the readers a moment, then
  // cancel their reads.
  for (HANDLE t : {outThread.h, errThread.h, inThread.h}) {
    if (t == nullptr) continue;
    if (::WaitForSingleObject(t, 2000) != WAIT_OBJECT_0) {
      ::CancelSynchronousIo(t);
      ::WaitForSingleObject(t, INFINITE);
    }
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(process.h, &code)) result.exitCode = static_cast<int>(code);
  result.out = toUtf8(outReader.data);
  result.err = toUtf8(errReader.data);
  return result;
}

}  // namespace lumiqo::platform
