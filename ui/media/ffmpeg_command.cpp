#include "ui/media/ffmpeg_command.h"

namespace lumiqo::ui::media {

QString SeekArgument::durationText(std::chrono::microseconds position) {
  using namespace std::chrono;
  const long long total = std::max<long long>(0, position.count());
  const long long micros = total % 1000000;
  const long long seconds = total / 1000000;
  return QStringLiteral("%1:%2:%3.%4")
      .arg(seconds / 3600)
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'))
      .arg(micros, 6, 10, QLatin1Char('0'));
}

QStringList SeekArgument::toArgs() const { return {QStringLiteral("-ss"), durationText(position_)}; }

QStringList FfmpegCommand::toCli() const {
  QStringList list;
  if (progress) list << QStringLiteral("-progress") << QStringLiteral("-");
  for (const FfmpegInput& input : inputs) list << input.arguments;
  for (const auto& argument : arguments) {
    if (argument) list << argument->toArgs();
  }
  list << outputFilepath;
  return list;
}

}  // namespace lumiqo::ui::media
