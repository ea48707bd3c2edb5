#include "ui/media/ffmpeg_probe.h"

#include <algorithm>
#include <memory>

#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "base/logger.h"
#include "platform/program_verifier.h"
#include "ui/core/child_process.h"

namespace lumiqo::ui::media {

std::optional<double> parseFfmpegDuration(const QString& report) {
  static const QRegularExpression line(QStringLiteral(R"(Duration:\s*(\d+):(\d{2}):(\d{2}(?:\.\d+)?))"));
  const QRegularExpressionMatch match = line.match(report);
  if (!match.hasMatch()) return std::nullopt;
  const double seconds =
      match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
  if (seconds <= 0) return std::nullopt;
  return seconds;
}

std::chrono::microseconds thumbnailPosition(std::optional<double> durationSeconds) {
  using namespace std::chrono;
  constexpr microseconds kLatest = seconds(5);
  if (!durationSeconds || *durationSeconds <= 0) return microseconds(0);
  const auto half = microseconds(static_cast<long long>(*durationSeconds * 1e6 / 2));
  return std::min(kLatest, half);
}

MediaStreams parseFfmpegStreams(const QString& report) {
  // "  Stream #0:1[0x2](und): Audio: aac (LC) …", "  Stream #0:0: Video: h264 …"
  static const QRegularExpression line(QStringLiteral(R"(^\s*Stream #\d+:\d+[^:]*:\s*(Video|Audio):)"),
                                       QRegularExpression::MultilineOption);
  MediaStreams streams;
  for (auto it = line.globalMatch(report); it.hasNext();) {
    const QString kind = it.next().captured(1);
    if (kind == QLatin1String("Video"))
      streams.video = true;
    else
      streams.audio = true;
  }
  return streams;
}

QFuture<std::optional<QString>> probeFfmpegInput(QObject* context, const std::filesystem::path& program,
                                                 const platform::ProgramVerifier& verifier, const QString& input,
                                                 std::chrono::milliseconds limit) {
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  QFuture<std::optional<QString>> future = promise->future();
  auto finish = [promise](std::optional<QString> value) {
    promise->addResult(value);
    promise->finish();
  };
  QPointer<QObject> where(context);
  // The check reads the file: off the UI thread, as every run's.
  QtConcurrent::run([program, &verifier] {
    return verifier.verify(program);
  }).then(context, [where, program, input, limit, finish](platform::ProgramVerdict verdict) {
    if (!verdict || !where) {
      if (!verdict) logWarn("ffmpeg is not started: {} ({})", program.string(), verdict.reason);
      finish(std::nullopt);
      return;
    }
    auto* process = new QProcess(where.data());
    process->setProgram(QString::fromStdString(program.string()));
    process->setArguments({QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), input});
    process->setStandardOutputFile(QProcess::nullDevice());
    tieToWindow(*process);
    auto done = std::make_shared<bool>(false);
    auto end = [process, done, finish](std::optional<QString> value) {
      if (*done) return;
      *done = true;
      finish(value);
      process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, [process, end](int, QProcess::ExitStatus) {
      end(QString::fromUtf8(process->readAllStandardError()));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, end](QProcess::ProcessError error) {
      if (error != QProcess::FailedToStart) return;
      logWarn("ffmpeg cannot be started: {}", process->errorString().toStdString());
      end(std::nullopt);
    });
    QTimer::singleShot(limit, process, [process, end] {
      process->kill();
      end(std::nullopt);
    });
    process->start(QIODevice::ReadOnly);
  });
  return future;
}

QFuture<std::optional<double>> probeFfmpegDuration(QObject* context, const std::filesystem::path& program,
                                                   const platform::ProgramVerifier& verifier, const QString& url,
                                                   std::chrono::milliseconds limit) {
  return probeFfmpegInput(context, program, verifier, url, limit).then([](std::optional<QString> report) {
    return report ? parseFfmpegDuration(*report) : std::nullopt;
  });
}

}  // namespace lumiqo::ui::media
