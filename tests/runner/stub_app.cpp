// A stand-in for the app library: records the arguments its entry is given as a JSON document in
// the file named by LUMIQO_STUB_RECORD and ends with the code in LUMIQO_STUB_EXIT (0 without it).
// On Windows, with LUMIQO_STUB_WINDOW set, it also makes a hidden main window, hands it to the
// program and records what the program did with it, up to the quit message at its destruction.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#define STUB_EXPORT extern "C" __declspec(dllexport)
#else
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

#ifdef _WIN32
bool fontsReloaded = false;

void reloadFonts(void* context) { fontsReloaded = context == &fontsReloaded; }

LRESULT CALLBACK stubWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// The window steps, as JSON members.
std::string runWindow() {
  using HandOver = int (*)(void*, void (*)(void*), void*);
  using FirstFrame = void (*)();
  HMODULE program = ::GetModuleHandleW(nullptr);
  auto handOver =
      reinterpret_cast<HandOver>(reinterpret_cast<void (*)()>(::GetProcAddress(program, "LumiqoHostMainWindow")));
  auto firstFrame =
      reinterpret_cast<FirstFrame>(reinterpret_cast<void (*)()>(::GetProcAddress(program, "LumiqoHostFirstFrame")));
  if (handOver == nullptr || firstFrame == nullptr) return "\"window\":\"no hand-over\"";

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = stubWindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"LumiqoStubWindow";
  ::RegisterClassW(&windowClass);
  HWND window = ::CreateWindowExW(0, L"LumiqoStubWindow", L"stub", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
  std::string out = "\"window\":{";
  out += "\"taken\":" + std::to_string(handOver(window, reloadFonts, &fontsReloaded));
  RECT rect{};
  ::GetWindowRect(window, &rect);
  out += ",\"rect\":[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right - rect.left) + "," + std::to_string(rect.bottom - rect.top) + "]";
  wchar_t title[64] = {};
  ::GetWindowTextW(window, title, 64);
  out += std::string(",\"title\":") + (std::wstring(title) == L"Lumiqo" ? "\"Lumiqo\"" : "\"other\"");
  out += std::string(",\"hiddenAtFirst\":") + (::IsWindowVisible(window) ? "false" : "true");
  firstFrame();
  out += std::string(",\"shownAtFirstFrame\":") + (::IsWindowVisible(window) ? "true" : "false");
  ::SendMessageW(window, WM_FONTCHANGE, 0, 0);
  out += std::string(",\"fontsReloaded\":") + (fontsReloaded ? "true" : "false");
  ::DestroyWindow(window);
  MSG message;
  bool quit = false;
  // The destruction posted the quit message, so this loop ends.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  quit = message.message == WM_QUIT;
  out += std::string(",\"quit\":") + (quit ? "true" : "false") + "}";
  return out;
}
#endif

}  // namespace

STUB_EXPORT int lumiqo_app_main(int argc, const char* const* argv) {
  std::string record = "{\"arguments\":[";
  for (int i = 0; i < argc; ++i) record += (i > 0 ? "," : "") + quoted(argv[i]);
  record += "]";
#ifdef _WIN32
  if (std::getenv("LUMIQO_STUB_WINDOW") != nullptr) record += "," + runWindow();
#endif
  record += "}\n";
  if (const char* path = std::getenv("LUMIQO_STUB_RECORD")) {
    if (FILE* file = std::fopen(path, "wb")) {
      std::fwrite(record.data(), 1, record.size(), file);
      std::fclose(file);
    }
  }
  const char* code = std::getenv("LUMIQO_STUB_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
