// The progress reports that ffmpeg writes with "-progress -": blocks of "key=value" lines.
#pragma once

#include <optional>

#include <QString>

namespace lumiqo::ui::media {

// One block of progress output.
struct FfmpegStatistics {
  long long frame = 0;
  double fps = 0;
  double quality = 0;  // stream_0_0_q
  double bitrate = 0;  // kbit/s
  long long totalSize = 0;
  double outTimeUs = 0;
  double speed = 0;
};

// Reads one chunk of standard output on its own: the chunk is cut into lines at each line feed,
// every line that splits at "=" into exactly two parts gives a key and a value (a later line
// with the same key wins; values are read without surrounding blanks). frame and total_size are
// integers, fps, stream_0_0_q and out_time_us numbers, bitrate and speed numbers once every
// letter a to z and "/" are removed. A chunk without pairs, that lacks one of these keys, or
// holds a malformed value (such as "N/A") gives nothing.
std::optional<FfmpegStatistics> parseStatisticsChunk(const QString& chunk);

}  // namespace lumiqo::ui::media
