// What the program loads: the app library and its assets in the folder "data" beside the program,
// the app's entry and the arguments it is given.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumiqo::runner {

// The app's C-linkage entry: the arguments without the program name, as UTF-8; gives the exit code.
using AppEntry = int (*)(int argc, const char* const* argv);

struct AppLibrary {
  static constexpr const char* kDataFolder = "data";
#ifdef _WIN32
  static constexpr const char* kAppLibrary = "app.dll";
#else
  static constexpr const char* kAppLibrary = "libapp.so";
#endif
  static constexpr const char* kEntryPoint = "lumiqo_app_main";

  // The folder "data" inside `programFolder`; empty when the program's folder is unknown, so that
  // nothing is ever looked up relative to the current folder.
  std::filesystem::path dataFolder;
  // The app library, by its full path inside the data folder.
  std::filesystem::path appLibrary;
  std::vector<std::string> arguments;

  static AppLibrary beside(const std::filesystem::path& programFolder);
};

// Loads the project's app library and finds its entry. The library stays loaded for the life of
// the process. On failure gives nullptr and says why in `error`.
AppEntry loadAppEntry(const AppLibrary& project, std::string& error);

// Calls the entry with the project's arguments.
int runApp(AppEntry entry, const AppLibrary& project);

// What the program writes to standard error when the app library cannot be started.
inline constexpr const char* kViewControllerFailure = "Failed to create view controller.";

}  // namespace lumiqo::runner
