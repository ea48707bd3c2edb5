// The video player's hooks as the capture views fill them: the save name and the live-stream
// test of their media helpers, opening a saved file, and the settings' ffmpeg add-in dialog. The
// preview pane and the web-page capture hand them to the players they hold.
#pragma once

#include <functional>
#include <memory>

#include "ui/shell/player/player_handle.h"

class QObject;

namespace lumiqo::ui::shell {

PlayerHooks capturePlayerHooks();

// Loads the player's library (and with it Qt Multimedia) off the UI thread, then calls `done` on
// `context`'s thread; at once when it is loaded already (app_modules::prepare).
void prepareCapturePlayer(QObject* context, std::function<void()> done);
// A new player with these hooks, from the player's library (loaded now if it is not yet); nullptr,
// with a log line, when the library cannot be loaded.
std::unique_ptr<PlayerHandle> makeCapturePlayer();

}  // namespace lumiqo::ui::shell
