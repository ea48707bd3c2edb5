#include "ui/media/ffmpeg_runner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "base/logger.h"
#include "ui/media/ffmpeg_addin.h"
#include "ui/media/ffmpeg_probe.h"
#include "network/util/file_util.h"
#include "ui/core/child_process.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::media {

namespace journal = testing::journal;

namespace fs = std::filesystem;

namespace {

// The standard error kept of a run: enough for its last lines.
constexpr qsizetype kErrorTail = 4096;

// The last line that holds something (progress lines end with a carriage return).
QString lastLine(const QByteArray& text) {
  QList<QByteArray> lines = text.split('\n');
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const QList<QByteArray> parts = it->split('\r');
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      const QByteArray line = part->trimmed();
      if (!line.isEmpty()) return QString::fromUtf8(line);
    }
  }
  return {};
}

}  // namespace

bool ffmpegWroteNothing(const QByteArray& report) {
  // The summary ffmpeg writes at its end: the bytes each kind of stream wrote, and before it the
  // last progress line with the output's length.
  static const QRegularExpression summary(
      QStringLiteral(R"(video:(\d+)kB audio:(\d+)kB subtitle:(\d+)kB other streams:(\d+)kB)"));
  static const QRegularExpression progress(QStringLiteral(R"(frame=\s*(\d+)\s.*time=\s*(\S+))"));
  const QString text = QString::fromUtf8(report);
  QRegularExpressionMatch last;
  for (auto it = summary.globalMatch(text); it.hasNext();) last = it.next();
  if (!last.hasMatch()) return false;  // no summary (another log level): nothing is known
  for (int i = 1; i <= 4; ++i) {
    if (last.captured(i) != QLatin1String("0")) return false;
  }
  // Under 1 kB is "0kB": a tiny output still has a frame or a length.
  QRegularExpressionMatch lastProgress;
  const QString before = text.left(last.capturedStart());
  for (const QString& line : before.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
    QRegularExpressionMatch m = progress.match(line);
    if (m.hasMatch()) lastProgress = m;
  }
  if (!lastProgress.hasMatch()) return true;
  QString time = lastProgress.captured(2);
  return lastProgress.captured(1) == QLatin1String("0") &&
         (time == QLatin1String("N/A") || time.startsWith(QLatin1Char('-')) ||
          time.remove(QRegularExpression(QStringLiteral("[0:.]"))).isEmpty());
}

bool FfmpegRunnerSession::cancel() {
  if (finished_) return false;
  if (!process_) {
    // Still being checked: it will not start.
    cancelled_ = true;
    return true;
  }
  if (process_->state() != QProcess::Running) {
    cancelled_ = true;
    return process_->state() == QProcess::Starting;
  }
  return process_->write("q", 1) == 1;
}

FfmpegRunner::FfmpegRunner(const Seams& seams, QObject* parent) : QObject(parent), seams_(seams) {}

fs::path FfmpegRunner::ffmpegExeFile(const Seams& seams) {
  const Folders& folders = seams.folders();
  const fs::path folder = folders.applicationSupport;
  const fs::path program = FfmpegAddIn::bundledPath(folders);
  const fs::path archive = folder / "ffmpeg.zip";
  std::error_code ec;
  if (fs::exists(program, ec)) return program;

  fs::create_directories(folder, ec);
  // One install at a time, across windows and the add-in page; a long one elsewhere is not
  // waited for beyond a few seconds.
  QLockFile lock(QString::fromStdString(FfmpegAddIn::lockPath(folders).string()));
  lock.setStaleLockTime(0);
  if (!lock.tryLock(5000)) {
    logWarn("the ffmpeg add-in is being installed elsewhere; start-up goes on without waiting");
    return program;
  }
  if (fs::exists(program, ec)) return program;
  if (!fs::exists(archive, ec)) {
    std::optional<Bytes> bytes = FileRead::read("assets/ffmpeg/ffmpeg.zip");
    if (!bytes) return program;  // this build carries no add-in archive
    try {
      files::writeAtomic(archive, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const std::exception& e) {
      logWarn("the ffmpeg add-in archive cannot be written to {}: {}", archive.string(), e.what());
      return program;
    }
  }
  if (fs::exists(archive, ec)) {
    FfmpegAddIn::InstallResult result =
        QtConcurrent::run([archive, folder, &seams] {
          return FfmpegAddIn::installFromArchive(archive, folder, seams.programVerifier());
        }).result();
    if (!result.installed) logWarn("the ffmpeg add-in is not installed at start: {}", result.error);
    fs::remove(archive, ec);
  }
  return program;
}

fs::path FfmpegRunner::programFile() const { return program_ ? *program_ : FfmpegAddIn::installPath(seams_.folders()); }

bool isFfmpegReadableUrl(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !parsed.host().isEmpty();
}

std::shared_ptr<FfmpegRunnerSession> FfmpegRunner::runAsync(FfmpegCommand command, Completion onComplete,
                                                            StatisticsCallback onStatistics) {
  auto session = std::make_shared<FfmpegRunnerSession>();
  session->id_ = nextId_++;
  session->task_ = command.task.isEmpty() ? QStringLiteral("run") : command.task;
  running_[session->id_] = session;
  auto completion = std::make_shared<Completion>(std::move(onComplete));

  const fs::path program = programFile();
  QPointer<FfmpegRunner> self(this);
  // The check reads the file (a digest on Linux, the signature on Windows): off the UI thread.
  QtConcurrent::run([program, &seams = seams_] { return seams.programVerifier().verify(program); })
      .then(this, [self, session, command = std::move(command), completion, onStatistics = std::move(onStatistics),
                   program](platform::ProgramVerdict verdict) mutable {
        if (!self) return;
        if (!verdict) {
          logWarn("ffmpeg is not started: {} ({})", program.string(), verdict.reason);
          session->failure_ = QString::fromStdString(verdict.reason);
          self->complete(session, completion, std::nullopt);
          return;
        }
        if (session->cancelled_) {
          session->failure_ = QStringLiteral("cancelled");
          self->complete(session, completion, std::nullopt);
          return;
        }
        self->start(session, std::move(command), completion, std::move(onStatistics));
      });
  return session;
}

void FfmpegRunner::start(const std::shared_ptr<FfmpegRunnerSession>& session, FfmpegCommand command,
                         std::shared_ptr<Completion> onComplete, StatisticsCallback onStatistics) {
  auto* process = new QProcess(this);
  session->process_ = process;
  process->setProgram(QString::fromStdString(programFile().string()));
  process->setArguments(command.toCli());
  process->setProcessChannelMode(QProcess::SeparateChannels);
  // A recording must not go on after the window has gone, whatever ended it.
  tieToWindow(*process);
  connect(process, &QProcess::readyReadStandardError, process, [session, process] {
    session->errorTail_ += process->readAllStandardError();
    if (session->errorTail_.size() > kErrorTail) session->errorTail_ = session->errorTail_.right(kErrorTail);
  });
  // A cancel that came while the program was starting is delivered once it runs.
  connect(process, &QProcess::started, process, [session, process] {
    if (session->cancelled_) process->write("q", 1);
  });

  auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
  connect(process, &QProcess::readyReadStandardOutput, process, [process, decoder, onStatistics] {
    const QByteArray bytes = process->readAllStandardOutput();
    if (!onStatistics) return;
    const QString chunk = (*decoder)(bytes);
    if (std::optional<FfmpegStatistics> statistics = parseStatisticsChunk(chunk)) onStatistics(*statistics);
  });
  const QString output = command.outputFilepath;
  QPointer<FfmpegRunner> self(this);
  connect(process, &QProcess::finished, this,
          [self, session, onComplete, output, process](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (!self) return;
            std::optional<QString> file;
            const QFileInfo info(output);
            session->errorTail_ += process->readAllStandardError();
            if (status == QProcess::NormalExit && code == 0 && info.isFile() && info.size() > 0) file = output;
            if (file && ffmpegWroteNothing(session->errorTail_)) {
              // Stopped before its input gave anything: the file holds a header and no stream.
              file.reset();
              session->failure_ = QStringLiteral("ffmpeg wrote no stream to %1").arg(output);
              logInfo("ffmpeg run {} wrote no stream; {} is removed", session->task_.toStdString(),
                      output.toStdString());
              QFile::remove(output);
            }
            if (!file && session->failure_.isEmpty()) {
              session->failure_ = lastLine(session->errorTail_);
              if (session->failure_.isEmpty()) session->failure_ = QStringLiteral("ffmpeg exit code %1").arg(code);
              logInfo("ffmpeg run {} failed: {}", session->task_.toStdString(), session->failure_.toStdString());
            }
            self->complete(session, onComplete, file);
          });
  connect(process, &QProcess::errorOccurred, this, [self, session, onComplete, process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    logWarn("ffmpeg cannot be started: {}", process->errorString().toStdString());
    session->failure_ = process->errorString();
    process->deleteLater();
    if (self) self->complete(session, onComplete, std::nullopt);
  });
  process->start(QIODevice::ReadWrite);
}

void FfmpegRunner::complete(const std::shared_ptr<FfmpegRunnerSession>& session,
                            const std::shared_ptr<Completion>& onComplete, std::optional<QString> output) {
  if (session->finished_) return;
  session->finished_ = true;
  running_.erase(session->id_);
  journal::record({{"kind", "ffmpeg"},
                   {"task", session->task_.toStdString()},
                   {"output", output ? journal::Json(output->toStdString()) : journal::Json(nullptr)}});
  if (*onComplete) (*onComplete)(std::move(output));
}

QFuture<std::optional<QString>> FfmpegRunner::runSync(FfmpegCommand command) {
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  QFuture<std::optional<QString>> future = promise->future();
  runAsync(std::move(command), [promise](std::optional<QString> output) {
    promise->addResult(std::move(output));
    promise->finish();
  });
  return future;
}

QFuture<std::optional<QString>> FfmpegRunner::getThumbnailFileSync(const QString& outputPath, const QString& videoUrl) {
  if (!isFfmpegReadableUrl(videoUrl)) {
    logWarn("no thumbnail for an address that is not http or https");
    QPromise<std::optional<QString>> promise;
    promise.start();
    promise.addResult(std::nullopt);
    promise.finish();
    return promise.future();
  }
  // The frame's position depends on how long the video plays: asked first.
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  QFuture<std::optional<QString>> future = promise->future();
  QPointer<FfmpegRunner> self(this);
  probeFfmpegDuration(this, programFile(), seams_.programVerifier(), videoUrl)
      .then(this, [self, promise, outputPath, videoUrl](std::optional<double> duration) {
        if (!self) {
          promise->addResult(std::nullopt);
          promise->finish();
          return;
        }
        FfmpegCommand command;
        command.task = QStringLiteral("thumbnail");
        command.inputs.push_back(FfmpegInput::file(videoUrl));
        command.arguments.push_back(std::make_shared<OverwriteArgument>());
        command.arguments.push_back(std::make_shared<SeekArgument>(thumbnailPosition(duration)));
        command.arguments.push_back(
            std::make_shared<CustomArgument>(QStringList{QStringLiteral("-frames:v"), QStringLiteral("1")}));
        command.arguments.push_back(
            std::make_shared<CustomArgument>(QStringList{QStringLiteral("-q:v"), QStringLiteral("1")}));
        command.outputFilepath = outputPath;
        command.progress = true;
        self->runAsync(std::move(command), [promise](std::optional<QString> output) {
          promise->addResult(std::move(output));
          promise->finish();
        });
      });
  return future;
}

std::vector<std::shared_ptr<FfmpegRunnerSession>> FfmpegRunner::runningSessions() const {
  std::vector<std::shared_ptr<FfmpegRunnerSession>> list;
  for (const auto& [id, session] : running_) list.push_back(session);
  return list;
}

void FfmpegRunner::stopAll(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<FfmpegRunnerSession>> sessions = runningSessions();
  if (sessions.empty()) return;
  logInfo("telling {} ffmpeg run(s) to finish", sessions.size());
  for (const auto& session : sessions) session->cancel();
  QDeadlineTimer deadline(grace);
  for (const auto& session : sessions) {
    QPointer<QProcess> process = session->process_;
    if (process && process->state() != QProcess::NotRunning) {
      process->waitForFinished(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
  }
  for (const auto& session : sessions) {
    QPointer<QProcess> process = session->process_;
    if (process && process->state() != QProcess::NotRunning) {
      logWarn("an ffmpeg run did not finish in time and is ended");
      process->kill();
      process->waitForFinished(1000);
    }
  }
  QCoreApplication::sendPostedEvents();
}

}  // namespace lumiqo::ui::media
