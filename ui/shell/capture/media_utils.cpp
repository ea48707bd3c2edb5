#include "ui/shell/capture/media_utils.h"

#include <filesystem>
#include <stdexcept>

#include <QCryptographicHash>
#include <QPointer>
#include <QPromise>
#include <QUrl>

#include "base/logger.h"
#include "l10n/texts_home.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/media/ffmpeg_addin.h"
#include "network/util/file_util.h"
#include "ui/core/download_manager.h"
#include "ui/core/seams.h"
#include "ui/core/zip_extractor.h"

namespace lumiqo::ui::shell::utils {

namespace fs = std::filesystem;

namespace {

bool isWindowsDeviceName(const QString& name) {
  QString stem = name.section(QLatin1Char('.'), 0, 0);
  while (stem.endsWith(QLatin1Char(' '))) stem.chop(1);
  stem = stem.toUpper();
  static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                    QStringLiteral("NUL")};
  if (plain.contains(stem)) return true;
  if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
    const QChar last = stem.back();
    return (last >= QLatin1Char('0') && last <= QLatin1Char('9')) || last == QChar(0x00B9) || last == QChar(0x00B2) ||
           last == QChar(0x00B3);
  }
  return false;
}

QString subtypeOf(const std::optional<QString>& contentType) {
  if (!contentType || contentType->isEmpty()) return {};
  QStringList parts = contentType->section(QLatin1Char(';'), 0, 0).split(QLatin1Char('/'));
  return parts.size() >= 2 ? parts.back() : QString();
}

}  // namespace

// Characters that change the direction text is shown in: a name holding one can show a false
// extension.
static bool isBidiControl(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString setValidFileName(const QString& name) {
  static const QString forbidden = QStringLiteral("\\/:*=%&?\"<>|");
  QString out;
  out.reserve(name.size());
  for (QChar c : name) {
    if (forbidden.contains(c) || c.category() == QChar::Other_Control || isBidiControl(c.unicode())) continue;
    out.append(c);
  }
  while (!out.isEmpty() && (out.back() == QLatin1Char('.') || out.back() == QLatin1Char(' '))) out.chop(1);
  if (!out.isEmpty() && isWindowsDeviceName(out)) out.prepend(QLatin1Char('_'));
  return out;
}

QString getFileName(const QString& url, const std::optional<QString>& contentType) {
  QUrl parsed(url, QUrl::TolerantMode);
  if (!parsed.isValid()) throw std::invalid_argument("not an address: " + parsed.errorString().toStdString());

  // 1. The last path segment, split before it is decoded: an encoded "/" stays inside it.
  const QString encodedPath = parsed.path(QUrl::FullyEncoded);
  const QString segment = encodedPath.section(QLatin1Char('/'), -1);
  if (!segment.isEmpty()) {
    QString name = setValidFileName(QUrl::fromPercentEncoding(segment.toUtf8()));
    if (!name.isEmpty()) return fitFileName(name);
  }

  // 2. Extension from the content type.
  const QString extension = subtypeOf(contentType);
  // 3. Tail: the text after the last "/", at most its last 50 characters.
  QString tail = setValidFileName(url.section(QLatin1Char('/'), -1));
  if (tail.size() > 50) tail = tail.right(50);
  // 4. Base.
  const QString digest = QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
  const QString base = digest.mid(5) + QLatin1Char('_') + tail;
  // 5.-7.
  if (!extension.isEmpty() && !base.contains(QLatin1Char('.'))) return base + QLatin1Char('.') + extension;
  const QString lastPart = base.section(QLatin1Char('.'), -1);
  if (lastPart.size() <= 4) return base;
  return base + QLatin1Char('.') + extension;
}

QFuture<platform::ProcessResult> openFile(FileOpener& opener, const QString& path) {
  platform::ProcessResult result;
  std::error_code ec;
  const fs::path file = path.toStdString();
  if (path.isEmpty() || !fs::exists(file, ec)) {
    result.exitCode = 0;
  } else {
    result.exitCode = opener.openFile(file) ? 1 : 2;
  }
  QPromise<platform::ProcessResult> promise;
  promise.start();
  promise.addResult(result);
  promise.finish();
  return promise.future();
}

void openFolderOrOffer(QWidget* context, Seams& seams, const std::filesystem::path& folder) {
  if (seams.fileOpener().openFolder(folder)) return;
  namespace th = l10n::texts_home;
  const QString path = QString::fromStdString(folder.string());
  widgets::ConfirmDialogOptions options;
  options.title = l10n::join({th::open, th::folder});
  options.content = l10n::tr(th::noFolderOpener) + path;
  QPointer<QWidget> where(context);
  Seams* outside = &seams;
  options.onConfirm = [where, outside, path] {
    outside->clipboard().setText(path);
    widgets::Toast::show(where, l10n::tr(th::copied));
  };
  widgets::showConfirmDialog(context, options);
}

QFuture<std::shared_ptr<DownloadRecord>> downloadFile(DownloadManager& manager, std::shared_ptr<DownloadRecord> bean,
                                                      std::function<void(double)> onProgress, const QString& directory,
                                                      const Folders& folders) {
  const fs::path folder = directory.isEmpty() ? folders.applicationSupport : fs::path(directory.toStdString());
  auto finishWith = [bean](bool complete, const fs::path& target) {
    bean->localPath = complete ? QString::fromStdString(target.string()) : QString();
    bean->state = complete ? ButtonState::complete : ButtonState::download;
    QPromise<std::shared_ptr<DownloadRecord>> promise;
    promise.start();
    promise.addResult(bean);
    promise.finish();
    return promise.future();
  };

  std::optional<fs::path> target = files::resolveInside(folder, bean->fileName.toStdString());
  // The old file goes first, unless a download of this window is writing it right now (the
  // manager refuses the second task for the same file).
  if (target && !manager.isBusy(*target)) {
    std::error_code ec;
    if (fs::exists(*target, ec) && !fs::remove(*target, ec)) {
      logWarn("the old file {} cannot be deleted: {}", target->string(), ec.message());
      bean->error = QStringLiteral("%1 cannot be deleted: %2")
                        .arg(QString::fromStdString(target->string()), QString::fromStdString(ec.message()));
      return finishWith(false, *target);
    }
  }

  DownloadTask task;
  task.url = bean->url;
  task.directory = folder;
  task.filename = bean->fileName;
  task.allowPause = true;
  DownloadUpdates updates;
  updates.onProgress = std::move(onProgress);
  updates.onStatus = [bean](TaskStatus status) {
    switch (status) {
      case TaskStatus::complete: bean->state = ButtonState::complete; break;
      case TaskStatus::canceled: bean->state = ButtonState::cancel; break;
      case TaskStatus::paused: bean->state = ButtonState::pause; break;
      case TaskStatus::running: break;
      default: bean->state = ButtonState::download; break;
    }
  };
  return manager.download(std::move(task), std::move(updates)).then(&manager, [bean](const DownloadOutcome& outcome) {
    const bool complete = outcome.status == TaskStatus::complete;
    bean->localPath = complete ? QString::fromStdString(outcome.path.string()) : QString();
    bean->state = complete ? ButtonState::complete : ButtonState::download;
    bean->error = complete                  ? QString()
                  : outcome.error.isEmpty() ? QString::fromStdString(std::string(taskStatusName(outcome.status)))
                                            : outcome.error;
    return bean;
  });
}

QFuture<void> extractZipFileIsolate(const std::map<QString, QString>& arguments) {
  auto zip = arguments.find(QStringLiteral("zipFile"));
  auto target = arguments.find(QStringLiteral("targetPath"));
  if (zip == arguments.end() || target == arguments.end()) {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
  }
  return ZipExtractor::extractInWorker(zip->second.toStdString(), target->second.toStdString())
      .then([](const ZipExtraction& extraction) {
        if (!extraction.opened) logWarn("the archive is not unpacked: {}", extraction.error);
      });
}

QFuture<bool> checkFfmpegFileExists(const Seams& seams) { return media::FfmpegAddIn::installed(seams); }

QString ffmpegFileInstallPath(const Folders& folders) {
  return QString::fromStdString(media::FfmpegAddIn::installPath(folders).string());
}

}  // namespace lumiqo::ui::shell::utils
