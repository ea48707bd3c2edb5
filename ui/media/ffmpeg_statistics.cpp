#include "ui/media/ffmpeg_statistics.h"

#include <map>

#include <QStringList>

namespace lumiqo::ui::media {

namespace {

std::optional<long long> integer(const std::map<QString, QString>& pairs, const char* key) {
  auto it = pairs.find(QString::fromLatin1(key));
  if (it == pairs.end()) return std::nullopt;
  bool ok = false;
  long long value = it->second.trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<double> number(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  bool ok = false;
  double value = trimmed.toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<double> number(const std::map<QString, QString>& pairs, const char* key) {
  auto it = pairs.find(QString::fromLatin1(key));
  if (it == pairs.end()) return std::nullopt;
  return number(it->second);
}

// "1234.5kbits/s" -> 1234.5, "1.01x" -> 1.01.
std::optional<double> unitNumber(const std::map<QString, QString>& pairs, const char* key) {
  auto it = pairs.find(QString::fromLatin1(key));
  if (it == pairs.end()) return std::nullopt;
  QString text;
  for (QChar c : it->second) {
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('/')) continue;
    text += c;
  }
  return number(text);
}

}  // namespace

std::optional<FfmpegStatistics> parseStatisticsChunk(const QString& chunk) {
  std::map<QString, QString> pairs;
  for (const QString& line : chunk.split(QLatin1Char('\n'))) {
    const QStringList parts = line.split(QLatin1Char('='));
    if (parts.size() != 2) continue;
    pairs[parts[0].trimmed()] = parts[1];
  }
  if (pairs.empty()) return std::nullopt;
  auto frame = integer(pairs, "frame");
  auto totalSize = integer(pairs, "total_size");
  auto fps = number(pairs, "fps");
  auto quality = number(pairs, "stream_0_0_q");
  auto outTime = number(pairs, "out_time_us");
  auto bitrate = unitNumber(pairs, "bitrate");
  auto speed = unitNumber(pairs, "speed");
  if (!frame || !totalSize || !fps || !quality || !outTime || !bitrate || !speed) return std::nullopt;
  FfmpegStatistics statistics;
  statistics.frame = *frame;
  statistics.totalSize = *totalSize;
  statistics.fps = *fps;
  statistics.quality = *quality;
  statistics.outTimeUs = *outTime;
  statistics.bitrate = *bitrate;
  statistics.speed = *speed;
  return statistics;
}

}  // namespace lumiqo::ui::media
