// Access rights of files that hold secrets, and the files this process holds open.
#pragma once

#include <filesystem>
#include <vector>

namespace lumiqo::platform {

// Lets only the current user read and write the file (Windows: a protected DACL with a single
// entry for the user; elsewhere the file's mode, set when it is created, already does this).
// False when the rights could not be set.
bool restrictToOwner(const std::filesystem::path& file);

// The files this process has open now, by path (Linux: /proc/self/fd). Windows gives none: a file
// open there cannot be deleted in the first place.
std::vector<std::filesystem::path> filesHeldOpen();

}  // namespace lumiqo::platform
