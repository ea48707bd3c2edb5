#include "runner/native_plugins.h"

#include <exception>
#include <ostream>

namespace lumiqo::runner {

const std::vector<NativePlugin>& nativePlugins() {
  // Each serving part connects itself when the app starts, so there is nothing left to bind.
  static const std::vector<NativePlugin> plugins = {
      {"network reachability events", "Qt Network", nullptr},
      {"multi-window facility", "the app's tool-window start", nullptr},
      {"native pop-up context menu", "Qt Widgets", nullptr},
      {"JavaScript engine", "platform layer", nullptr},
      {"full-screen window mode", "Qt Widgets", nullptr},
      {"media player's native libraries", "Qt Multimedia", nullptr},
      {"media player's video output", "Qt Multimedia Widgets", nullptr},
      {"permissions", nullptr, nullptr},
      {"system proxy setting", "platform layer", nullptr},
      {"screen brightness", "Qt GUI", nullptr},
      {"screen and display information", "Qt GUI", nullptr},
      {"sharing", "Qt GUI", nullptr},
      {"tray icon and menu", "Qt Widgets", nullptr},
      {"URL launcher", "Qt GUI", nullptr},
      {"embedded web view", "Qt WebEngine", nullptr},
      {"audio devices and executable icons", "Qt Multimedia", nullptr},
      {"window manager", "the app's window manager", nullptr},
      {"single-instance guard", nullptr, nullptr},
  };
  return plugins;
}

void RegisterNativePlugins(const std::vector<NativePlugin>& plugins, std::ostream& errors) {
  for (const NativePlugin& plugin : plugins) {
    if (plugin.servedBy == nullptr || plugin.bind == nullptr) continue;
    try {
      plugin.bind();
    } catch (const std::exception& e) {
      errors << "Lumiqo: the native plug-in for " << plugin.role << " failed: " << e.what() << std::endl;
    } catch (...) {
      errors << "Lumiqo: the native plug-in for " << plugin.role << " failed" << std::endl;
    }
  }
}

}  // namespace lumiqo::runner
