// Unpacking zip archives, safely: nothing is ever written outside the target folder.
//
// Entries whose name is absolute (a leading separator or a drive), holds a ".." part, is a
// symbolic link or anything but a plain file or folder are skipped and logged, whatever the
// placement says. Every file is written to "<path>.part" first and renamed when it is whole. Runs
// on any thread; extractInWorker runs it on Qt's thread pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFuture>

namespace lumiqo::ui {

struct ZipEntry {
  std::string name;  // as stored, "/"-separated
  bool directory = false;
  std::uint64_t size = 0;  // uncompressed, when the archive tells
};

struct ZipExtraction {
  bool opened = false;                         // the archive could be read
  std::string error;                           // why it could not, or the first entry that failed to be written
  std::vector<std::filesystem::path> written;  // files written, in archive order
  std::vector<std::string> skipped;            // entries left out
};

class ZipExtractor {
 public:
  // Where an entry goes, relative to the folder ("/"-separated), or nothing to leave it out.
  using Placement = std::function<std::optional<std::string>(const ZipEntry&)>;

  // Unpacks `archive` into `folder` (made when missing). Without a placement every file goes to
  // the path of its name; folders are made as needed.
  static ZipExtraction extract(const std::filesystem::path& archive, const std::filesystem::path& folder,
                               const Placement& place = {});
  static QFuture<ZipExtraction> extractInWorker(std::filesystem::path archive, std::filesystem::path folder,
                                                Placement place = {});
};

}  // namespace lumiqo::ui
