// The video player's hooks as the capture views fill them: the save name and the live-stream
// test of their media helpers, opening a saved file, and the settings' ffmpeg add-in dialog. The
// preview pane and the web-page capture hand them to the players they hold.
#pragma once

#include <memory>

#include "ui/shell/player/player_handle.h"

namespace lumiqo::ui::shell {

PlayerHooks capturePlayerHooks();

// A new player with these hooks, from the player's library (loaded on the first call, and with it
// Qt Multimedia); nullptr, with a log line, when the library cannot be loaded.
std::unique_ptr<PlayerHandle> makeCapturePlayer();

}  // namespace lumiqo::ui::shell
