// The embedded browser of the web-page capture: the name of the process its traffic comes from,
// as the process lookup reports it (the executable's file name up to its first ".").
#pragma once

#include <string>

namespace lumiqo::platform {

// Windows: "msedgewebview2". Linux: the browser engine runs its network service inside the
// program itself, so this is the name of the running executable.
std::string embeddedBrowserProcessName();

}  // namespace lumiqo::platform
