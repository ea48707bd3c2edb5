// The process's objects a video player works with, owned by the app's Session and handed down by
// reference (the main window's screens take them from ShellContext).
#pragma once

namespace lumiqo::ui {
class DownloadManager;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::media {
class FfmpegRunner;
}  // namespace lumiqo::ui::media

namespace lumiqo::ui::shell {

class MediaRelay;

struct PlayerServices {
  media::FfmpegRunner& ffmpeg;  // merges and live recordings
  MediaRelay& relay;            // the platform player's way to the origin, with the item's headers
  DownloadManager& downloads;   // the window's downloader
  Seams& seams;                 // the clipboard, the file opener and the add-in's check
};

}  // namespace lumiqo::ui::shell
