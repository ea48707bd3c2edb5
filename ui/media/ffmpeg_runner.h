// The runner of the ffmpeg add-in; the app's Session owns the process's one and hands it on.
//
// Every run is a child process started with the command's argument list (never through a
// shell), and only after the program file has passed the program check
// (platform/program_verifier.h) right before its start. A run's standard output is read chunk by
// chunk for progress statistics, the end of its standard error is kept so that a failed run can
// tell why (its last line), and its standard input stays open so that cancelling can send "q",
// on which ffmpeg finishes its output file and exits.
//
// A run has an output file only when ffmpeg exits with code 0, the file exists and is not empty,
// and ffmpeg's closing summary does not say that no stream wrote anything (ffmpeg also exits
// with 0 when its input ended, or it was told to stop, before anything was written: the file then
// holds a header and no stream; it is removed). A run that
// cannot start completes with no output, the same way. Completions come on the UI thread and
// write {"kind":"ffmpeg","task","output"} to the test journal (output null for none).
//
// The runner keeps every running session until its program has ended, whoever started it, so
// that stopAll() at the end of the process can send them "q" and end the rest after a short
// wait.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/media/ffmpeg_command.h"
#include "ui/media/ffmpeg_statistics.h"

class QProcess;

namespace lumiqo::ui {
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::media {

// The handle of one asynchronous run.
class FfmpegRunnerSession {
 public:
  // Sends "q" (no line end) to the program: it finishes the output file and exits. Does not wait.
  // A run whose program has not started yet is not started at all. False when there is no
  // program to tell (it has ended, or its input is closed).
  bool cancel();
  // The program has not ended yet (or is still to start).
  bool running() const { return !finished_; }
  const QString& task() const { return task_; }
  std::uint64_t id() const { return id_; }
  // Why a run ended without an output file: the last line ffmpeg wrote to its standard error,
  // or why it did not start; empty while it runs and after a success.
  const QString& failure() const { return failure_; }

 private:
  friend class FfmpegRunner;
  std::uint64_t id_ = 0;
  QString task_;
  QPointer<QProcess> process_;
  bool cancelled_ = false;
  bool finished_ = false;
  QByteArray errorTail_;  // the end of the program's standard error
  QString failure_;
};

class FfmpegRunner : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void(std::optional<QString> output)>;
  using StatisticsCallback = std::function<void(const FfmpegStatistics&)>;

  // Runs check their programs with the program check of `seams` and find the add-in in its
  // folders; the seams outlive the runner.
  explicit FfmpegRunner(const Seams& seams, QObject* parent = nullptr);

  // Installs the add-in from its archive when its program is missing: the archive "ffmpeg.zip" in
  // the application-support folder, else the application's asset "assets/ffmpeg/ffmpeg.zip"
  // copied there first (builds without it skip the install). Only the program at the archive's
  // top level is taken, and only when it passes the program check; the archive is deleted
  // afterwards. A program already in place is left alone. Gives the add-in's program file,
  // whether it exists or not. The folders and the check are those of `seams`. Blocking; every
  // window's entry routine runs it before anything is shown.
  static std::filesystem::path ffmpegExeFile(const Seams& seams);

  // The program a run starts: the one set for tests, else the add-in's (FfmpegAddIn::
  // installPath), looked up at each start so that an add-in installed later is used.
  std::filesystem::path programFile() const;
  void setProgramFile(std::optional<std::filesystem::path> program) { program_ = std::move(program); }

  // Starts `command` and gives its session at once. `onComplete` is called once, on the UI
  // thread, with the output file or with nothing; `onStatistics` (optional) with every progress
  // block that parses.
  std::shared_ptr<FfmpegRunnerSession> runAsync(FfmpegCommand command, Completion onComplete,
                                                StatisticsCallback onStatistics = {});
  // Runs `command` to its end: the output file, or nothing.
  QFuture<std::optional<QString>> runSync(FfmpegCommand command);
  // One frame of `videoUrl` in best quality, written to `outputPath` (its extension picks the
  // format): -progress - -i URL -y -ss <position> -frames:v 1 -q:v 1 outputPath, the position
  // being 5 s or half the duration, whichever is earlier, and the first frame when the duration
  // is unknown (ffmpeg_probe.h). Only http and https addresses are read.
  QFuture<std::optional<QString>> getThumbnailFileSync(const QString& outputPath, const QString& videoUrl);

  // The sessions whose programs still run (or are about to start).
  std::vector<std::shared_ptr<FfmpegRunnerSession>> runningSessions() const;
  // Sends every running program "q", waits up to `grace` for them to end, then kills what is
  // left. Used when the process ends.
  void stopAll(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  void start(const std::shared_ptr<FfmpegRunnerSession>& session, FfmpegCommand command,
             std::shared_ptr<Completion> onComplete, StatisticsCallback onStatistics);
  void complete(const std::shared_ptr<FfmpegRunnerSession>& session, const std::shared_ptr<Completion>& onComplete,
                std::optional<QString> output);

  const Seams& seams_;
  std::optional<std::filesystem::path> program_;
  std::map<std::uint64_t, std::shared_ptr<FfmpegRunnerSession>> running_;
  std::uint64_t nextId_ = 1;
};

// Whether ffmpeg's standard error (its end suffices) says the run wrote no stream at all: its
// closing summary gives 0 kB for every kind of stream and its last progress line no frame and no
// length. False without a summary.
bool ffmpegWroteNothing(const QByteArray& report);

// Whether an address may be handed to ffmpeg as an input: http or https with a host.
bool isFfmpegReadableUrl(const QString& url);

}  // namespace lumiqo::ui::media
