// What a media address tells by itself: whether it is a live stream, or a separate audio track.
#pragma once

#include <QString>
#include <QStringList>

namespace lumiqo::ui::media {

// The markers of Douyin's live-stream addresses, in one list: a URL holding any of them is a live
// stream (besides "pull-t5" together with ".flv").
const QStringList& dyLiveMarkers();
bool dyLive(const QString& url);
// The address is a separate audio-only track ("media-audio-und-mp4a").
bool hasDyAudio(const QString& url);

}  // namespace lumiqo::ui::media
