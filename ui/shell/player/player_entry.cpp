// The player library's entry (libapp_player): the screens that hold a PlayerHandle get their
// player through it, so that Qt Multimedia loads only when a player is first needed.
#include "ui/shell/player/player_entry.h"

#include "ui/shell/player/player_handle.h"
#include "ui/shell/player/video_player.h"

extern "C" lumiqo::ui::shell::PlayerHandle* lumiqo_make_player(const lumiqo::ui::shell::PlayerHooks* hooks) {
  return new lumiqo::ui::shell::VideoPlayer(*hooks);
}
