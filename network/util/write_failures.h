// Writes of the user's files that failed, by cause, for whoever tells the user (the desktop
// shows one notice per cause until a write of that cause succeeds again).
//
// The stores call failed() where a write of theirs failed and succeeded() where one went
// through; both may be called on any thread. Without a sink nothing happens beyond the stores'
// own log lines.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lumiqo::write_failures {

enum class Cause {
  settings,       // the UI settings (UiConfig)
  proxySettings,  // the engine's settings: port, system proxy, upstream (localServerConfig)
  rules,          // the rewrite rules and their item files
  scripts,        // the script list and the script files
  authority,      // the root certificate authority
};

// The cause's name in the test journal: "settings", "proxySettings", "rules", "scripts",
// "authority".
std::string_view causeName(Cause cause);

struct Failure {
  Cause cause;
  std::filesystem::path path;
  std::string reason;  // what the system said ("No space left on device")
};

// The reason of a failed write as the system gave it: the error code's text of a
// std::filesystem::filesystem_error, else the exception's own text.
std::string reasonOf(const std::exception& e);

void failed(Cause cause, const std::filesystem::path& path, std::string reason);
void failed(Cause cause, const std::filesystem::path& path, const std::exception& e);
void succeeded(Cause cause);

// Where failed() and succeeded() go (replacing any earlier sink; empty functions remove it). The
// sink is called on the thread that wrote, under a lock: it must not call back here, and once
// setSink() has returned the sink it replaced is not called again.
void setSink(std::function<void(const Failure&)> onFailed, std::function<void(Cause)> onSucceeded);

}  // namespace lumiqo::write_failures
