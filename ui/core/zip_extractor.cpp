#include "ui/core/zip_extractor.h"

#include <fstream>

#include <QtConcurrent/QtConcurrentRun>

#include <zip.h>

#include "base/logger.h"
#include "network/util/file_util.h"

namespace lumiqo::ui {

namespace fs = std::filesystem;

namespace {

// Why a stored name may not be written anywhere; empty when it may.
std::string unsafeName(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (name.find('\0') != std::string::npos) return "a name with a NUL character";
  std::string text = name;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.front() == '/') return "an absolute name";
  if (text.find(':') != std::string::npos) return "a name with a drive or stream";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0) return "a name that climbs out with \"..\"";
    start = end + 1;
  }
  return {};
}

// The kind of entry from its stored attributes: a symbolic link or another special file is
// never written.
std::string unsafeKind(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return {};
  if (opsys != ZIP_OPSYS_UNIX) return {};
  // The Unix file type in the high half (the same numbers on every system).
  constexpr unsigned kTypeMask = 0170000, kRegular = 0100000, kFolder = 0040000, kLink = 0120000;
  const unsigned type = (attributes >> 16) & kTypeMask;
  if (type == 0 || type == kRegular || type == kFolder) return {};
  if (type == kLink) return "a symbolic link";
  return "a special file";
}

bool writeEntry(zip_t* archive, zip_uint64_t index, const fs::path& destination, std::string& error) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) {
    error = zip_strerror(archive);
    return false;
  }
  fs::path part = destination;
  part += ".part";
  bool ok = true;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + part.string();
      ok = false;
    }
    char buffer[1 << 16];
    while (ok) {
      zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
      if (n < 0) {
        error = zip_file_strerror(entry);
        ok = false;
        break;
      }
      if (n == 0) break;
      out.write(buffer, static_cast<std::streamsize>(n));
      if (!out) {
        error = "cannot write " + part.string();
        ok = false;
      }
    }
  }
  zip_fclose(entry);
  std::error_code ec;
  if (ok) {
#ifdef _WIN32
    fs::remove(destination, ec);
#endif
    fs::rename(part, destination, ec);
    if (ec) {
      error = "cannot put " + destination.string() + " in place: " + ec.message();
      ok = false;
    }
  }
  if (!ok) fs::remove(part, ec);
  return ok;
}

}  // namespace

ZipExtraction ZipExtractor::extract(const fs::path& archivePath, const fs::path& folder, const Placement& place) {
  ZipExtraction result;
  int code = 0;
  zip_t* archive = zip_open(archivePath.string().c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    result.error = "cannot open " + archivePath.string() + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return result;
  }
  result.opened = true;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* stored = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    ZipEntry entry;
    entry.name = stored ? stored : "";
    entry.directory = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) entry.size = st.size;

    auto skip = [&](const std::string& why) {
      logWarn("zip {}: entry \"{}\" skipped: {}", archivePath.string(), entry.name, why);
      result.skipped.push_back(entry.name);
    };
    if (std::string why = unsafeName(entry.name); !why.empty()) {
      skip(why);
      continue;
    }
    if (std::string why = unsafeKind(archive, index); !why.empty()) {
      skip(why);
      continue;
    }
    std::optional<std::string> relative = place ? place(entry) : std::optional<std::string>(entry.name);
    if (!relative) {
      skip("not wanted");
      continue;
    }
    std::optional<fs::path> destination =
        unsafeName(*relative).empty() ? files::resolveInside(folder, *relative) : std::nullopt;
    if (!destination) {
      skip("its place leaves the folder");
      continue;
    }
    if (entry.directory) {
      fs::create_directories(*destination, ec);
      continue;
    }
    fs::create_directories(destination->parent_path(), ec);
    std::string error;
    if (!writeEntry(archive, index, *destination, error)) {
      logWarn("zip {}: entry \"{}\" not written: {}", archivePath.string(), entry.name, error);
      if (result.error.empty()) result.error = error;
      result.skipped.push_back(entry.name);
      continue;
    }
    result.written.push_back(*destination);
  }
  zip_discard(archive);
  return result;
}

QFuture<ZipExtraction> ZipExtractor::extractInWorker(fs::path archive, fs::path folder, Placement place) {
  return QtConcurrent::run([archive = std::move(archive), folder = std::move(folder), place = std::move(place)] {
    return extract(archive, folder, place);
  });
}

}  // namespace lumiqo::ui
