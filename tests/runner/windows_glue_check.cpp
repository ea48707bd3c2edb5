// Checks the runner's Windows glue on Windows itself (run under wine here): the split of command
// lines, WideToUtf8 against the system's own conversion, and the frame setting read from the
// registry. `runner_glue_check` runs the tables and ends with 0 when all pass; `runner_glue_check
// theme` prints the AppsUseLightTheme value read and the frame it gives.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows/window_frame.h"
#include "runner/command_line.h"
#include "runner/glue.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    ++failures;
    std::printf("FAIL %s\n", what);
  }
}

// The system's conversion, with invalid text an error, as the reference.
std::string systemUtf8(const std::wstring& text) {
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.c_str(), -1, out.data(), n, nullptr, nullptr) == 0) {
    return {};
  }
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

void checkConversions() {
  const std::vector<std::wstring> texts = {
      L"",
      L"multi_window",
      L"\u00e9\u4e2d",
      std::wstring{0xD83D, 0xDE00},
      std::wstring{L'a', 0xD800},
      std::wstring{0xDC00, L'b'},
      std::wstring{0xDE00, 0xD83D},
  };
  for (const std::wstring& text : texts) {
    check(lumiqo::runner::WideToUtf8(text.c_str()) == systemUtf8(text), "WideToUtf8 agrees with the system");
  }
  check(lumiqo::runner::WideToUtf8(nullptr).empty(), "no text gives \"\"");
}

void checkCommandLines() {
  struct Case {
    const wchar_t* commandLine;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {L"Lumiqo.exe", {}},
      {L"\"C:\\Program Files\\Lumiqo\\Lumiqo.exe\" \"a b\" c", {"a b", "c"}},
      {L"Lumiqo.exe multi_window 3 \"{\\\"name\\\":\\\"TimestampPage\\\"}\"",
       {"multi_window", "3", "{\"name\":\"TimestampPage\"}"}},
      {L"Lumiqo.exe \"\" x", {"", "x"}},
      {L"Lumiqo.exe a\\\\b a\\\\\\\"b \"c\\\\\"", {"a\\\\b", "a\\\"b", "c\\"}},
      {L"Lumiqo.exe -platform offscreen --reverse", {"-platform", "offscreen", "--reverse"}},
      {L"Lumiqo.exe \u00e9 \xD800 y", {"\xc3\xa9", "", "y"}},
  };
  for (const Case& c : cases) {
    check(lumiqo::runner::argumentsUtf8FromCommandLine(c.commandLine) == c.arguments, "command line split");
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"theme") {
    auto value = lumiqo::platform::win::readAppsUseLightTheme();
    auto dark = lumiqo::runner::darkFrameFor(value);
    std::printf("light-theme=%s frame=%s\n", value ? std::to_string(*value).c_str() : "none",
                dark ? (*dark ? "dark" : "light") : "unchanged");
    return 0;
  }
  checkConversions();
  checkCommandLines();
  std::printf("glue: %s\n", failures == 0 ? "all checks passed" : "checks failed");
  return failures == 0 ? 0 : 1;
}
