// How long a media address plays, which streams a media file holds, as ffmpeg reports them, and
// where a thumbnail is taken from it.
//
// The probe runs the add-in's program (after the same program check as every run) with the
// address as its only input and no output: ffmpeg then describes the input on its error output
// ("Duration: 00:00:03.20, …") and ends. Nothing comes back when the line says "N/A", when the
// program cannot run or when it does not end within the time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include <QFuture>
#include <QObject>
#include <QString>

namespace lumiqo::platform {
class ProgramVerifier;
}  // namespace lumiqo::platform

namespace lumiqo::ui::media {

// The duration in seconds from ffmpeg's description of its input; nothing without one.
std::optional<double> parseFfmpegDuration(const QString& report);

// The kinds of stream ffmpeg's description of its input lists ("Stream #0:0…: Video: …").
struct MediaStreams {
  bool video = false;
  bool audio = false;
};
MediaStreams parseFfmpegStreams(const QString& report);

// Runs ffmpeg with `input` (an address or a file) as its only input and no output, and gives its
// description of the input (its error output); nothing when the program cannot run or does not
// end within `limit`.
QFuture<std::optional<QString>> probeFfmpegInput(QObject* context, const std::filesystem::path& program,
                                                 const platform::ProgramVerifier& verifier, const QString& input,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

// The thumbnail's position: 5 s or half the duration, whichever is earlier; the first frame when
// the duration is unknown.
std::chrono::microseconds thumbnailPosition(std::optional<double> durationSeconds);

// Runs the probe of `url` with `program` once `verifier` let it; the result comes on `context`'s
// thread. The verifier outlives the probe.
QFuture<std::optional<double>> probeFfmpegDuration(QObject* context, const std::filesystem::path& program,
                                                   const platform::ProgramVerifier& verifier, const QString& url,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace lumiqo::ui::media
