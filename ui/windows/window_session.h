// The window session: what the processes of one session share to find and trust each other (the
// hub's socket name, the session token and the token file, the environment variables a started
// window reads), the check of the user at the other end of a socket, and the start of a new
// window process. The hub (window_hub.h) and its client (hub_client.h) both stand on it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QLocalSocket>
#include <QString>

#include <nlohmann/json.hpp>

#include "ui/core/seams.h"

namespace lumiqo::ui {
using Json = nlohmann::ordered_json;
}  // namespace lumiqo::ui

namespace lumiqo::ui::windows {

namespace window_session {

// The token variable of the processes a window starts, and the two that tell a started window
// that it was opened by another (it waits for its opener's "show") and which controller
// operations its opener gave before it started (without a hub).
inline constexpr const char* kTokenVariable = "LUMIQO_WINDOW_TOKEN";
inline constexpr const char* kOpenedVariable = "LUMIQO_WINDOW_OPENED";
inline constexpr const char* kControlVariable = "LUMIQO_WINDOW_CONTROL";
// The hub's name, and the start object of a window opened without a hub.
inline constexpr const char* kServerVariable = "LUMIQO_WINDOW_SERVER";
inline constexpr const char* kStartVariable = "LUMIQO_WINDOW_START";
// The third start argument of a window whose start object was parked at the hub, and of one whose
// start object is in its environment.
inline constexpr const char* kParkedStart = "@parked";
inline constexpr const char* kEnvironmentStart = "@environment";
// The largest start object handed over in the environment (without a hub).
inline constexpr std::size_t kEnvironmentStartLimit = 30000;
// The screens of which a session has at most one window.
bool onePerSession(const std::string& screen);
// The screen a second start of the main window names when it says hello: the hub brings window 0
// to the front and turns it away ("alreadyOpen" with id 0).
inline constexpr const char* kMainScreen = "Main";

// The folder of the hub's socket when the settings folder's path is too long: $XDG_RUNTIME_DIR
// when it is this user's own with mode 0700, else the private temporary folder of `folders`
// (Folders::privateTemp()). Nothing when neither is there.
std::optional<std::filesystem::path> privateSocketFolder(const Folders& folders);
// The hub's socket: "windows.sock" in the settings folder, or "lumiqo-<24 hex of the folder's
// SHA-256>.sock" in the private socket folder; empty when there is no place for it.
QString serverName(const Folders& folders);
// Another name in the private socket folder, with a random part (when another user holds the
// usual one); empty when there is none.
QString otherServerName(const Folders& folders);
// The token file "windows.token" in the settings folder: the token, then the hub's name.
std::filesystem::path tokenFile(const std::filesystem::path& settingsDir);
// 32 random bytes in hexadecimal.
std::string newToken();
// The token of this process: the environment's, which is then taken out of the environment so
// that programs this process starts never see it; else the token file's; else empty.
std::string takeToken(const std::filesystem::path& settingsDir);
// The hub's name for this process: the environment's (taken out of it), else the token file's,
// else serverName(folders).
QString takeServerName(const Folders& folders);
// Takes a variable out of the environment and gives its value ("" when it was not set).
std::string takeVariable(const char* name);

// Why the other end of a connected socket is not trusted: empty when it runs as this user.
// `serverEnd`: the socket is the hub's end of the connection.
std::string peerProblem(const QLocalSocket& socket, bool serverEnd);
// Why the socket file of `name` is not trusted: empty when it is a socket of this user.
std::string socketFileProblem(const QString& name);
// Replaces how the user at the other end of a socket is read (tests: a stranger); none: the
// platform's.
void setPeerUserReader(std::function<std::optional<std::string>(qintptr descriptor, bool serverEnd)> reader);

// The program started for new windows: this one unless set (tests).
QString program();
void setProgram(const QString& path);
// How a new window gets its start object.
struct Spawn {
  int id = 0;
  bool parked = false;    // it waits at the hub, named `server`
  std::string startText;  // else it goes in the environment (at most kEnvironmentStartLimit bytes)
  std::string token;
  QString server;
  Json controls = Json::array();
};
// Starts `program multi_window <id> @parked|@environment` with the token, the hub's name, the
// start object (when not parked) and the controller operations in its environment and without
// this process's test actions. True when it started.
bool spawn(const Spawn& spawn);

}  // namespace window_session

}  // namespace lumiqo::ui::windows
