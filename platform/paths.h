// Folders of the user and the application.
#pragma once

#include <filesystem>

namespace lumiqo::platform {

// The folder named by HOME, else USERPROFILE; when neither is set, the account's own home folder
// (the password database on Linux, the profile folder on Windows). "" only when none is known.
std::filesystem::path userHome();
#ifndef _WIN32
// The home folder of the account running the process, from the password database ("" when none).
std::filesystem::path accountHome();
#endif
// The per-user settings folder ".Lumiqo" under userHome().
std::filesystem::path settingsDir();
// The application-support folder (created on demand by its users):
// Linux: $XDG_DATA_HOME/Lumiqo/Lumiqo, else ~/.local/share/Lumiqo/Lumiqo;
// Windows: the roaming application-data folder, then Lumiqo\Lumiqo.
std::filesystem::path applicationSupportDir();
// The user's documents folder (XDG_DOCUMENTS_DIR or ~/Documents on Linux).
std::filesystem::path documentsDir();
std::filesystem::path tempDir();
// The folder of the running program ("" when it cannot be found).
std::filesystem::path executableDir();

}  // namespace lumiqo::platform
