// Media helpers of the capture views: the file name a media address is saved under, names that
// stay inside their folder, the tests that tell a live stream and a separate audio track by their
// address (ui/media/media_address.h), opening a saved file, a plain background download into a
// folder, unpacking a zip archive on a worker, and where the ffmpeg add-in lies.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QFuture>
#include <QString>
#include <QStringList>

class QWidget;

#include "base/bytes.h"
#include "network/http/http_message.h"
#include "platform/process.h"
#include "ui/shell/capture/records.h"
#include "ui/media/media_address.h"

namespace lumiqo::ui {
class DownloadManager;
class FileOpener;
struct Folders;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell::utils {

// The name a media address is saved under:
// 1. the last segment of the address's path (percent-decoding applied), through
//    setValidFileName and cut to the file system's 255 bytes (fitFileName), when something is
//    left of it;
// 2. else the MD5 of the address without its first 5 hex digits, "_", and the text after the
//    address's last "/" through setValidFileName (its last 50 characters), with the content
//    type's subtype as extension when the name has none ("." + nothing when there is no type and
//    the name's last part is longer than 4 characters).
// Throws std::invalid_argument for an address that does not parse.
QString getFileName(const QString& url, const std::optional<QString>& contentType = std::nullopt);

// `name` without the characters \ / : * = % & ? " < > |, control characters and the characters
// that change the direction of text (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), without
// trailing dots and blanks (a name of only dots or blanks becomes ""), and with "_" before a
// Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with an extension).
QString setValidFileName(const QString& name);

// The captured body of a response while it is held, or nullptr (the picture is then fetched from
// its address).
inline const Bytes* heldBody(const HttpResponse& response) {
  return response.body && !response.body->empty() ? &*response.body : nullptr;
}

// Opens a saved file with the desktop (`opener`; on Windows explorer.exe). Exit code 1: handed
// on; 0: the file does not exist and nothing was run; anything else: it failed.
QFuture<platform::ProcessResult> openFile(FileOpener& opener, const QString& path);

// Opens `folder` with the desktop's file manager (`seams`); when none can, says so over
// `context`'s window and offers to copy the folder's path.
void openFolderOrOffer(QWidget* context, Seams& seams, const std::filesystem::path& folder);

// Downloads bean->url as bean->fileName into `directory` (the application-support folder of
// `folders` when empty) with `manager`, the window's downloader. An older file of that name is deleted first, unless
// another download of this window writes it (then nothing is done and the download counts as
// failed). Status reports set bean->state (complete, cancel, pause; running leaves it; anything
// else download); at the end bean->localPath is the file when complete, else "" with state
// download and bean->error saying why. Progress values (0 … 1) go to `onProgress`.
QFuture<std::shared_ptr<DownloadRecord>> downloadFile(DownloadManager& manager, std::shared_ptr<DownloadRecord> bean,
                                                      std::function<void(double)> onProgress, const QString& directory,
                                                      const Folders& folders);

// Unpacks the archive "zipFile" into the folder "targetPath" on a worker (ZipExtractor's safety
// rules hold); any failure is only logged.
QFuture<void> extractZipFileIsolate(const std::map<QString, QString>& arguments);

// Whether the ffmpeg add-in is in place and may run (FfmpegAddIn::installed).
QFuture<bool> checkFfmpegFileExists(const Seams& seams);
// The add-in's program path (FfmpegAddIn::installPath).
QString ffmpegFileInstallPath(const Folders& folders);

}  // namespace lumiqo::ui::shell::utils
