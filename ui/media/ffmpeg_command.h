// A small model of one ffmpeg command: its inputs, its arguments, its output file and whether
// ffmpeg reports its progress on standard output. toCli() gives the argument list the program is
// started with; every element reaches ffmpeg as one argument, blanks and all.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

namespace lumiqo::ui::media {

// One argument object of a command.
class CliArguments {
 public:
  virtual ~CliArguments() = default;
  virtual QStringList toArgs() const = 0;
};

// "-y": overwrite the output without asking.
class OverwriteArgument final : public CliArguments {
 public:
  QStringList toArgs() const override { return {QStringLiteral("-y")}; }
};

// "-ss" and the position as hours (not padded), minutes and seconds (two digits each) and six
// digits of fraction: "0:00:05.000000" for 5 s.
class SeekArgument final : public CliArguments {
 public:
  explicit SeekArgument(std::chrono::microseconds position) : position_(position) {}
  QStringList toArgs() const override;
  // The position as ffmpeg reads it ("0:00:05.000000").
  static QString durationText(std::chrono::microseconds position);

 private:
  std::chrono::microseconds position_;
};

// The given texts, unchanged.
class CustomArgument final : public CliArguments {
 public:
  explicit CustomArgument(QStringList args) : args_(std::move(args)) {}
  QStringList toArgs() const override { return args_; }

 private:
  QStringList args_;
};

// The argument texts of one input, in order ("-i" and a file path or address).
struct FfmpegInput {
  QStringList arguments;
  static FfmpegInput file(const QString& pathOrUrl) { return {{QStringLiteral("-i"), pathOrUrl}}; }
};

struct FfmpegCommand {
  std::vector<FfmpegInput> inputs;
  std::vector<std::shared_ptr<CliArguments>> arguments;
  QString outputFilepath;
  bool progress = false;  // "-progress -": reports on standard output
  // What the run is for ("merge", "record", "thumbnail"); only the test journal reads it.
  QString task;

  // "-progress" and "-" when progress is set, the texts of every input, the texts of every
  // argument object, then the output path.
  QStringList toCli() const;
};

}  // namespace lumiqo::ui::media
