// Folders of the user and the application.
#pragma once

#include <filesystem>

namespace lumiqo::platform {

// The folder named by HOME, else USERPROFILE ("" when neither is set).
std::filesystem::path userHome();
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
