// The video player's hooks as the capture views fill them: the save name and the live-stream
// test of their media helpers, opening a saved file, and the settings' ffmpeg add-in dialog. The
// preview pane and the web-page capture hand them to the players they hold.
#pragma once

#include "ui/shell/player/video_player.h"

namespace lumiqo::ui::shell {

PlayerHooks capturePlayerHooks();

}  // namespace lumiqo::ui::shell
