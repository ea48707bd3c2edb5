// Folders of the user and the application.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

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
// The user's documents folder. Linux: XDG_DOCUMENTS_DIR from the environment, else from the
// desktop's user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config), else ~/Documents.
std::filesystem::path documentsDir();
#ifndef _WIN32
// One folder of a user-dirs.dirs text (`name` such as "XDG_DOCUMENTS_DIR"), "$HOME" at its start
// replaced by `home`; nothing when the text does not set it or sets it to a relative path.
std::optional<std::filesystem::path> userDirFromText(std::string_view text, std::string_view name,
                                                     const std::filesystem::path& home);
#endif
std::filesystem::path tempDir();
// The folder of the running program ("" when it cannot be found).
std::filesystem::path executableDir();

}  // namespace lumiqo::platform
