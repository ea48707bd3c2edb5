// The player library's entry (libapp_player): the screens that hold a PlayerHandle get their
// player through it, so that Qt Multimedia loads only when a player is first needed.
#include <QtGlobal>

#include "ui/shell/player/player_handle.h"
#include "ui/shell/player/video_player.h"

// A new player with the screen's hooks; the caller owns it.
extern "C" Q_DECL_EXPORT lumiqo::ui::shell::PlayerHandle* lumiqo_make_player(const lumiqo::ui::shell::PlayerHooks* hooks) {
  return new lumiqo::ui::shell::VideoPlayer(*hooks);
}
