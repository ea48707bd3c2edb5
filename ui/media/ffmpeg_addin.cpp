#include "ui/media/ffmpeg_addin.h"

#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "base/logger.h"
#include "ui/core/seams.h"
#include "ui/core/zip_extractor.h"

namespace lumiqo::ui::media {

namespace fs = std::filesystem;

std::string FfmpegAddIn::programName() {
#ifdef _WIN32
  return "ffmpeg.exe";
#else
  return "ffmpeg";
#endif
}

fs::path FfmpegAddIn::bundledPath(const Folders& folders) { return folders.applicationSupport / programName(); }

fs::path FfmpegAddIn::installPath(const Folders& folders) {
  fs::path own = bundledPath(folders);
#ifndef _WIN32
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(own, ec))) return "/usr/bin/ffmpeg";
#endif
  return own;
}

platform::ProgramVerdict FfmpegAddIn::check(const Seams& seams) {
  return seams.programVerifier().verify(installPath(seams.folders()));
}

QFuture<bool> FfmpegAddIn::installed(const Seams& seams) {
  return QtConcurrent::run([&seams] { return check(seams).trusted; });
}

fs::path FfmpegAddIn::lockPath(const Folders& folders) { return folders.applicationSupport / "ffmpeg.install.lock"; }

FfmpegAddIn::InstallResult FfmpegAddIn::installFromArchive(const fs::path& archive, const fs::path& folder,
                                                           const platform::ProgramVerifier& verifier) {
  InstallResult result;
  const std::string name = programName();
  const std::string temporary =
      "." + name + "." + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + ".new";
  bool taken = false;
  ZipExtraction extraction =
      ZipExtractor::extract(archive, folder, [&](const ZipEntry& entry) -> std::optional<std::string> {
        if (taken || entry.directory || entry.name != name) return std::nullopt;
        taken = true;
        return temporary;
      });
  result.skipped = extraction.skipped;
  if (!extraction.opened) {
    result.error = extraction.error;
    return result;
  }
  if (extraction.written.empty()) {
    result.error = extraction.error.empty() ? "the archive holds no " + name + " at its top level" : extraction.error;
    return result;
  }
  const fs::path fresh = extraction.written.front();
  std::error_code ec;
  fs::permissions(fresh,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  platform::ProgramVerdict verdict = verifier.verify(fresh);
  if (!verdict) {
    fs::remove(fresh, ec);
    result.error = verdict.reason;
    logWarn("the ffmpeg add-in from {} is not installed: {}", archive.string(), verdict.reason);
    return result;
  }
  const fs::path target = folder / name;
#ifdef _WIN32
  fs::remove(target, ec);
#endif
  fs::rename(fresh, target, ec);
  if (ec) {
    fs::remove(fresh, ec);
    result.error = "cannot put " + target.string() + " in place";
    return result;
  }
  result.installed = true;
  logInfo("the ffmpeg add-in is installed as {}", target.string());
  return result;
}

}  // namespace lumiqo::ui::media
