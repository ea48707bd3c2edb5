#include "runner/app_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace lumiqo::runner {

namespace {
std::string pathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
}  // namespace

AppLibrary AppLibrary::beside(const std::filesystem::path& programFolder) {
  AppLibrary project;
  if (programFolder.empty() || !programFolder.is_absolute()) return project;
  project.dataFolder = programFolder / kDataFolder;
  project.appLibrary = project.dataFolder / kAppLibrary;
  return project;
}

AppEntry loadAppEntry(const AppLibrary& project, std::string& error) {
  if (project.appLibrary.empty()) {
    error = "the program's own folder is unknown";
    return nullptr;
  }
#ifdef _WIN32
  // By full path; the libraries it needs come from its own folder and the system's, never from
  // the current folder.
  HMODULE library = ::LoadLibraryExW(project.appLibrary.c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library == nullptr) {
    error = "cannot load " + pathText(project.appLibrary) + " (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  // Through the generic function type, which every function pointer may be cast to and from.
  auto entry =
      reinterpret_cast<AppEntry>(reinterpret_cast<void (*)()>(::GetProcAddress(library, AppLibrary::kEntryPoint)));
#else
  void* library = ::dlopen(project.appLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : "cannot load " + pathText(project.appLibrary);
    return nullptr;
  }
  auto entry = reinterpret_cast<AppEntry>(::dlsym(library, AppLibrary::kEntryPoint));
#endif
  if (entry == nullptr) error = pathText(project.appLibrary) + " has no entry " + AppLibrary::kEntryPoint;
  return entry;
}

int runApp(AppEntry entry, const AppLibrary& project) {
  std::vector<const char*> argv;
  argv.reserve(project.arguments.size() + 1);
  for (const std::string& argument : project.arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return entry(static_cast<int>(project.arguments.size()), argv.data());
}

}  // namespace lumiqo::runner
