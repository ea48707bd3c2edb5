// File helpers of the engine: whole-file reads, atomic whole-file writes, the resolution of
// relative paths kept inside stored files, the settings folder and the application assets.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace lumiqo::files {

// The whole file, or nothing when it cannot be read or is not a regular file (a FIFO, a device
// or a folder in its place is skipped with a log line instead of blocking the reader).
std::optional<std::string> readText(const std::filesystem::path& path);

// Writes the whole file to a temporary file in the same folder and renames it into place, so a
// reader never sees half a file. Creates missing folders. `ownerOnly` makes the file readable and
// writable by its owner alone from its creation on. Throws std::filesystem::filesystem_error.
void writeAtomic(const std::filesystem::path& path, std::string_view content, bool ownerOnly = false);

// Resolves a stored relative path (either separator) inside `folder`. Nothing when the result
// would leave the folder (absolute paths, "..", drive names).
std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& folder, std::string_view relative);

// Copies `path` to `path` + ".bak" once (an existing backup is kept). Used before a file that did
// not load is written over.
void backupOnce(const std::filesystem::path& path);

}  // namespace lumiqo::files

namespace lumiqo {

// The settings folder and plain file reads.
class FileRead {
 public:
  FileRead() = delete;
  // The settings folder ".Lumiqo" under HOME, else USERPROFILE, else the account's home folder,
  // with the platform's separator. The environment is read on the first call only. Throws
  // std::runtime_error when no home folder is known. The folder is not created here.
  static std::filesystem::path homeDir();
  // The bytes of an application asset such as "assets/ffmpeg/ffmpeg.zip", looked up inside the
  // asset root (the program's folder unless set). Nothing when it cannot be read or the key
  // leaves the root.
  static std::optional<Bytes> read(std::string_view key);
  static void setAssetRoot(std::filesystem::path root);
  // The bytes of a file; nothing when it cannot be read.
  static std::optional<Bytes> readFile(const std::filesystem::path& path);
};

}  // namespace lumiqo
