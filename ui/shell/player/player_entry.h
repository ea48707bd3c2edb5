// The player library's entry point (libapp_player). The library defines it; the app, which loads
// the library when a screen first needs a player (ui/core/app_modules.h), looks it up by the name
// below and calls it through this type. Both sides include this header, so a definition that
// strays from its declaration fails to build, and the caller's cast is to the very type the
// library defines.
#pragma once

#include <QtGlobal>

namespace lumiqo::ui::shell {
class PlayerHandle;
struct PlayerHooks;
}  // namespace lumiqo::ui::shell

extern "C" {

// A new player with the screen's hooks; the caller owns it.
Q_DECL_EXPORT lumiqo::ui::shell::PlayerHandle* lumiqo_make_player(const lumiqo::ui::shell::PlayerHooks* hooks);

}  // extern "C"

namespace lumiqo::ui::shell {

// The entry point as app_modules::find() takes it: the module, the symbol and its type.
struct MakePlayerEntry {
  static constexpr const char* module = "app_player";
  static constexpr const char* symbol = "lumiqo_make_player";
  using Function = decltype(lumiqo_make_player);
};

}  // namespace lumiqo::ui::shell
