// The user's own folders of the program (the settings folder and the application-support
// folder): readable by the user alone, and rid of what interrupted saves and removed entries left.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace lumiqo::home_folders {

// Makes `folder` (with missing parents) if needed and leaves it readable, writable and
// searchable by its owner alone (0700): an existing folder with group or other bits is tightened.
// A symbolic link in its place is not followed or changed. Logs what it cannot do; never throws.
void makePrivate(const std::filesystem::path& folder);

// Whether `name` is the temporary file of an atomic write: "<file>.tmp-" and eight letters or
// digits.
bool isInterruptedSave(std::string_view name);

// Removes the temporary files of atomic writes that an ended process left in `folder` and its
// subfolders (one level down), when last written `age` or longer ago (a save under way in
// another process is younger). The number removed.
std::size_t removeInterruptedSaves(const std::filesystem::path& folder,
                                   std::chrono::seconds age = std::chrono::seconds(10));

// Removes the regular files directly in `folder` whose name `ours` accepts and `named` does not,
// when last written `age` or longer ago (a file another process has just made for an entry it
// has not saved yet is younger). The number removed.
std::size_t removeUnnamed(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours,
                          const std::function<bool(const std::filesystem::path&)>& named,
                          std::chrono::seconds age = std::chrono::seconds(60));

}  // namespace lumiqo::home_folders
