#include "runner/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string_view>

#include "runner/glue.h"

namespace lumiqo::runner {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16 on Windows");

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr) return {};
  return WideToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), std::wcslen(text)));
}

std::vector<std::string> argumentsUtf8FromCommandLine(const wchar_t* commandLine) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(commandLine, &count);
  if (split == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(split[i]));
  ::LocalFree(split);
  return arguments;
}

std::vector<std::string> CommandLineArgumentsUtf8() { return argumentsUtf8FromCommandLine(::GetCommandLineW()); }

}  // namespace lumiqo::runner
