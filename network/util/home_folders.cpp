#include "network/util/home_folders.h"

#include <system_error>

#include "base/logger.h"

namespace lumiqo::home_folders {

namespace fs = std::filesystem;

namespace {

bool olderThan(const fs::directory_entry& entry, std::chrono::seconds age) {
  std::error_code ec;
  const auto written = entry.last_write_time(ec);
  if (ec) return false;
  return fs::file_time_type::clock::now() - written >= age;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

void makePrivate(const fs::path& folder) {
  std::error_code ec;
  bool made = false;
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    fs::create_directories(folder, ec);
    if (ec) {
      logWarn("the folder {} cannot be made: {}", folder.string(), ec.message());
      return;
    }
    made = true;
  }
#ifndef _WIN32
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(status)) return;  // a link or a file in its place is left alone
  const fs::perms perms = status.permissions() & fs::perms::all;
  if (perms == fs::perms::owner_all) return;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace | fs::perm_options::nofollow, ec);
  if (ec)
    logWarn("the folder {} cannot be made private: {}", folder.string(), ec.message());
  else if (!made)
    logInfo("the folder {} is now readable by its owner alone", folder.string());
#endif
}

bool isInterruptedSave(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kSuffix = 8;
  if (name.size() < kMark.size() + kSuffix + 1) return false;
  const std::size_t mark = name.size() - kSuffix - kMark.size();
  if (name.substr(mark, kMark.size()) != kMark) return false;
  for (char c : name.substr(name.size() - kSuffix)) {
    if (!alnum(c)) return false;
  }
  return true;
}

std::size_t removeInterruptedSaves(const fs::path& folder, std::chrono::seconds age) {
  std::size_t removed = 0;
  auto sweep = [&](const fs::path& dir, bool descend, auto& self) -> void {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code kind;
      if (descend && entry.is_directory(kind) && !entry.is_symlink(kind)) {
        self(entry.path(), false, self);
        continue;
      }
      if (!entry.is_regular_file(kind) || !isInterruptedSave(entry.path().filename().string()) ||
          !olderThan(entry, age)) {
        continue;
      }
      std::error_code gone;
      if (fs::remove(entry.path(), gone)) ++removed;
    }
  };
  sweep(folder, true, sweep);
  if (removed > 0) logInfo("removed {} file(s) of interrupted saves in {}", removed, folder.string());
  return removed;
}

std::size_t removeUnnamed(const fs::path& folder, const std::function<bool(std::string_view)>& ours,
                          const std::function<bool(const fs::path&)>& named, std::chrono::seconds age) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code kind;
    if (!entry.is_regular_file(kind) || entry.is_symlink(kind)) continue;
    if (!ours(entry.path().filename().string()) || named(entry.path()) || !olderThan(entry, age)) continue;
    std::error_code gone;
    if (fs::remove(entry.path(), gone)) ++removed;
  }
  if (removed > 0) logInfo("removed {} file(s) in {} that no entry names", removed, folder.string());
  return removed;
}

}  // namespace lumiqo::home_folders
