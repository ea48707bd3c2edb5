// Access rights of files that hold secrets.
#pragma once

#include <filesystem>

namespace lumiqo::platform {

// Lets only the current user read and write the file (Windows: a protected DACL with a single
// entry for the user; elsewhere the file's mode, set when it is created, already does this).
// False when the rights could not be set.
bool restrictToOwner(const std::filesystem::path& file);

}  // namespace lumiqo::platform
