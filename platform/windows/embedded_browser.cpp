#include "platform/embedded_browser.h"

namespace lumiqo::platform {

// WebView2 loads pages in its own processes; their network traffic comes from msedgewebview2.exe.
std::string embeddedBrowserProcessName() { return "msedgewebview2"; }

}  // namespace lumiqo::platform
