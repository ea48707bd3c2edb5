// File names that fit the file systems and do not replace a file: what downloads, merges and
// recordings name their files with.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QString>

namespace lumiqo::ui {

// The longest file name, in UTF-8 bytes, the file systems take.
inline constexpr qsizetype kMaxFileNameBytes = 255;
// `name` cut to at most `maxBytes` UTF-8 bytes at a character boundary, keeping its extension
// (the text after the last ".", when that is at most 16 characters long).
QString fitFileName(const QString& name, qsizetype maxBytes = kMaxFileNameBytes);

// `wanted` when no file of that name exists and `taken` does not claim it; else the first free of
// "<stem> (1).<ext>", "<stem> (2).<ext>" … in the same folder, each name cut to fit.
using PathTaken = std::function<bool(const std::filesystem::path&)>;
std::filesystem::path freeFilePath(const std::filesystem::path& wanted, const PathTaken& taken = {});
// The same, and the name is claimed at once by creating an empty file there exclusively, so that
// no other writer takes it before its owner writes it (merges and recordings, whose program
// replaces the empty file). Nothing when no file can be created in the folder; `error` says why.
std::optional<std::filesystem::path> claimFreeFile(const std::filesystem::path& wanted, const PathTaken& taken = {},
                                                   std::string* error = nullptr);

}  // namespace lumiqo::ui
