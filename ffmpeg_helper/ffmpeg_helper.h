// The process-wide runner of the ffmpeg add-in.
#pragma once

namespace lumiqo::ui {

class FFMpegHelper {
 public:
  // Makes sure the add-in is in place before the window starts. Nothing is installed yet; a
  // missing add-in archive never stops start-up.
  static void initialize();
};

}  // namespace lumiqo::ui
