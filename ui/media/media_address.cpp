#include "ui/media/media_address.h"

namespace lumiqo::ui::media {

const QStringList& dyLiveMarkers() {
  // The stream-pull prefix, the path of staged streams, the two content-network domains of the
  // live service and the prefix of its live sub-domain.
  static const QStringList markers = {QStringLiteral("pull-flv"), QStringLiteral("stage/stream"),
                                      QStringLiteral("douyincdn.com"), QStringLiteral("douyinliving.com"),
                                      QStringLiteral("://pull-hls")};
  return markers;
}

bool dyLive(const QString& url) {
  if (url.isEmpty()) return false;
  for (const QString& marker : dyLiveMarkers()) {
    if (url.contains(marker, Qt::CaseSensitive)) return true;
  }
  return url.contains(QLatin1String("pull-t5")) && url.contains(QLatin1String(".flv"));
}

bool hasDyAudio(const QString& url) { return url.contains(QLatin1String("media-audio-und-mp4a")); }

}  // namespace lumiqo::ui::media
