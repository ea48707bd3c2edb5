#include "network/util/file_util.h"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/logger.h"
#include "platform/file_access.h"
#include "base/strings.h"
#include "platform/paths.h"

namespace lumiqo::files {

namespace fs = std::filesystem;

std::optional<std::string> readText(const fs::path& path) {
  // A FIFO or device in a file's place would block the open or never end: it is not read.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    logWarn("{} is not a regular file; it is skipped", path.string());
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

void writeAtomic(const fs::path& path, std::string_view content, bool ownerOnly) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  fs::path tmp = path;
  tmp += ".tmp-" + RandomUtil::randomString(8);
#ifndef _WIN32
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
  if (fd < 0) throw fs::filesystem_error("cannot create file", tmp, std::error_code(errno, std::generic_category()));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw fs::filesystem_error("cannot write file", tmp, std::error_code(err, std::generic_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw fs::filesystem_error("cannot write file", tmp, std::error_code(err, std::generic_category()));
  }
#else
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw fs::filesystem_error("cannot write file", tmp, std::make_error_code(std::errc::io_error));
    }
  }
  if (ownerOnly && !platform::restrictToOwner(tmp)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw fs::filesystem_error("cannot restrict the file to its owner", tmp,
                               std::make_error_code(std::errc::permission_denied));
  }
#endif
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw fs::filesystem_error("cannot replace file", path, ec);
  }
}

std::optional<fs::path> resolveInside(const fs::path& folder, std::string_view relative) {
  std::string text(relative);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (text.starts_with("/")) text.erase(0, 1);
  if (text.empty() || text.find(':') != std::string::npos) return std::nullopt;
  fs::path rel(text);
  if (rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  return folder / rel;
}

void backupOnce(const fs::path& path) {
  fs::path bak = path;
  bak += ".bak";
  std::error_code ec;
  if (!fs::exists(path, ec) || fs::exists(bak, ec)) return;
  fs::copy_file(path, bak, ec);
  if (ec) logWarn("could not back up {}: {}", path.string(), ec.message());
}

}  // namespace lumiqo::files

namespace lumiqo {

namespace fs = std::filesystem;

namespace {

fs::path& assetRoot() {
  static fs::path root = platform::executableDir();
  return root;
}
}  // namespace

fs::path FileRead::homeDir() {
  static const fs::path dir = platform::userHome().empty() ? fs::path() : platform::settingsDir();
  if (dir.empty()) throw std::runtime_error("the user's home folder is unknown");
  return dir;
}

std::optional<Bytes> FileRead::read(std::string_view key) {
  auto path = files::resolveInside(assetRoot(), key);
  if (!path) return std::nullopt;
  return readFile(*path);
}

void FileRead::setAssetRoot(fs::path root) { assetRoot() = std::move(root); }

std::optional<Bytes> FileRead::readFile(const fs::path& path) {
  auto content = files::readText(path);
  if (!content) return std::nullopt;
  return Bytes(content->begin(), content->end());
}

}  // namespace lumiqo
