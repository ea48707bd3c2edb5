// The entry routine of every window: the main window, or a tool window started with
// "multi_window <id> <json>".
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumiqo::ui {

class Seams;

struct MainWindowStart {};
struct ToolWindowStart {
  int windowId = 0;
  nlohmann::ordered_json startObject = nlohmann::ordered_json::object();
  // The start object was parked at the message hub, or is in the environment (the third argument
  // is its stand-in).
  bool parked = false;
  bool fromEnvironment = false;
};
struct BadStart {
  std::string reason;
};
using StartArguments = std::variant<MainWindowStart, ToolWindowStart, BadStart>;

// "multi_window", a decimal window id and the JSON text of an object ("" for the empty object)
// start a tool window; any other list, the empty one included, the main window. A tool-window
// list with a missing or malformed id or object is a bad start.
StartArguments parseStartArguments(const std::vector<std::string>& arguments);

// Connects the app-side halves of the platform plug-ins to the process's seams, each on its own:
// one that fails is reported on the console and skipped.
struct PluginRegistrant {
  struct Plugin {
    const char* name;
    void (*registerWith)(Seams& seams);
  };
  static const std::vector<Plugin>& plugins();
  static void registerPlugins(Seams& seams, const std::vector<Plugin>& plugins = PluginRegistrant::plugins());
};

// Runs the window described by `arguments` until it ends; gives the process's exit code. Needs a
// QApplication.
int runApplication(const std::vector<std::string>& arguments);

}  // namespace lumiqo::ui
