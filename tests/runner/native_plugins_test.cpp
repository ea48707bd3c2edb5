#include "runner/native_plugins.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace lumiqo::runner {
namespace {

TEST(NativePlugins, TheEighteenRolesInOrderWithTwoUnserved) {
  const std::vector<std::string> roles = {
      "network reachability events",
      "multi-window facility",
      "native pop-up context menu",
      "JavaScript engine",
      "full-screen window mode",
      "media player's native libraries",
      "media player's video output",
      "permissions",
      "system proxy setting",
      "screen brightness",
      "screen and display information",
      "sharing",
      "tray icon and menu",
      "URL launcher",
      "embedded web view",
      "audio devices and executable icons",
      "window manager",
      "single-instance guard",
  };
  std::vector<std::string> listed, unserved;
  for (const NativePlugin& plugin : nativePlugins()) {
    listed.emplace_back(plugin.role);
    if (plugin.servedBy == nullptr) unserved.emplace_back(plugin.role);
  }
  EXPECT_EQ(listed, roles);
  EXPECT_EQ(unserved, (std::vector<std::string>{"permissions", "single-instance guard"}));
  std::ostringstream errors;
  RegisterNativePlugins(nativePlugins(), errors);
  EXPECT_EQ(errors.str(), "");
}

std::vector<std::string> bound;

TEST(NativePlugins, AFailingRoleIsReportedAndSkipped) {
  bound.clear();
  const std::vector<NativePlugin> plugins = {
      {"first", "here", [] { bound.push_back("first"); }},
      {"failing", "here", [] { throw std::runtime_error("no such library"); }},
      {"unserved", nullptr, [] { bound.push_back("unserved"); }},
      {"throwing anything", "here", [] { throw 7; }},
      {"last", "here", [] { bound.push_back("last"); }},
  };
  std::ostringstream errors;
  RegisterNativePlugins(plugins, errors);
  EXPECT_EQ(bound, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(errors.str(),
            "Lumiqo: the native plug-in for failing failed: no such library\n"
            "Lumiqo: the native plug-in for throwing anything failed\n");
}

}  // namespace
}  // namespace lumiqo::runner
