// Fixtures of the media tests: seams pointed at a test's own folders, recorders for the file
// opener, pins for the program check, and zip archives made to order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QString>

#include <zip.h>

#include "network/util/file_util.h"
#include "support/temp_dir.h"
#include "ui/core/seams.h"

namespace media_test {

namespace fs = std::filesystem;

// Texts compared as UTF-8, so a failure shows them.
inline std::string text(const QString& value) { return value.toStdString(); }

// Records what the program would have opened; answers `handedOn`.
class RecordingOpener final : public lumiqo::ui::FileOpener {
 public:
  RecordingOpener(std::shared_ptr<std::vector<fs::path>> opened, bool handedOn = true)
      : opened_(std::move(opened)), handedOn_(handedOn) {}
  bool openFile(const fs::path& path) override {
    opened_->push_back(path);
    return handedOn_;
  }
  bool openFolder(const fs::path& path) override { return openFile(path); }

 private:
  std::shared_ptr<std::vector<fs::path>> opened_;
  bool handedOn_;
};

inline std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// The seams of one test: its own settings, support, private and temp folders, no endpoints, the
// platform's program check with the pins in the settings folder, and a recording file opener.
class MediaSeams {
 public:
  explicit MediaSeams(const fs::path& root) {
    lumiqo::ui::Folders folders;
    folders.settings = root / "settings";
    folders.applicationSupport = root / "support";
    folders.documents = root / "documents";
    folders.temp = root / "temp";
    folders.cache = root / "cache";
    for (const auto& dir : {folders.settings, folders.applicationSupport, folders.temp}) fs::create_directories(dir);
    settings_ = folders.settings;
    seams_.setFolders(folders);
    seams_.setEndpoints({});
    seams_.setFileOpener(std::make_unique<RecordingOpener>(opened));
  }
  // Pins these contents (their SHA-256) in the settings.
  void pin(const std::vector<std::string>& contents) {
    std::string json = "{\"sha256\":[";
    for (std::size_t i = 0; i < contents.size(); ++i) json += (i ? ",\"" : "\"") + sha256Hex(contents[i]) + "\"";
    json += "]}";
    lumiqo::files::writeAtomic(settings_ / "trustedPrograms", json);
  }
  void setEndpoints(lumiqo::ui::Endpoints endpoints) { seams_.setEndpoints(std::move(endpoints)); }
  const lumiqo::ui::Folders& folders() const { return seams_.folders(); }
  lumiqo::ui::Seams& seams() { return seams_; }
  operator lumiqo::ui::Seams&() { return seams_; }
  lumiqo::ui::Seams* operator->() { return &seams_; }
  fs::path privateDir() const { return *folders().privateTemp(); }

  std::shared_ptr<std::vector<fs::path>> opened = std::make_shared<std::vector<fs::path>>();

 private:
  lumiqo::ui::Seams seams_;
  fs::path settings_;
};

// One entry of an archive made by a test.
struct Entry {
  std::string name;
  std::string content;
  unsigned unixMode = 0100644;  // a regular file; 0120777 makes a symbolic link
};

// Writes a zip archive with exactly these entries (names stored as given).
inline void makeZip(const fs::path& file, const std::vector<Entry>& entries) {
  fs::create_directories(file.parent_path());
  int error = 0;
  zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot make " + file.string());
  for (const Entry& e : entries) {
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error("cannot add " + e.name);
    }
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace media_test
