// The window messages between processes.
//
// The main process hosts `WindowHub`: a local socket that only this user can open, found through
// the settings folder (one home, one session): "windows.sock" there, or, when that path is too
// long for a local socket, a name in a folder only this user can enter. Both ends check the user
// at the other end of every connection (and the client the socket file's owner) before anything
// is said: a socket of another user is never joined, and a name another user holds makes the hub
// move to another private name. Every peer proves itself with the session's random token, which
// the processes of the session hand to the tool windows they start in the environment (never on
// the command line), with the hub's name; the hub also writes both to a user-only file in the
// settings folder for windows started by hand; the file is removed when the hub closes. The hub
// gives every peer an id (never 0, never one given before in the session), binds it to the
// connection, and routes calls, replies and controller operations in the order they arrive.
//
// Start objects never travel on the command line (every user can read it): a window opened
// through the hub fetches its start object parked there; without a hub it travels in the new
// process's environment, which only this user can read. A window started by hand may still give
// its start object as JSON in its third argument.
//
// Tool processes reach it through `WindowHubClient` (hub_client.h), a `WindowBus`.
//
// Between the two, frames (window_frames.h) carry JSON objects whose "type" is, from a peer:
//   hello {token, id, screen, opened}, call {call, to, method, argument},
//   reply {call, ok, value}, control {to, control}, open {request, start}, fetchStart;
// from the hub:
//   welcome {id}, refused {reason}, alreadyOpen {id}, call {call, from, method, argument},
//   reply {call, ok, value}, control {control}, opened {request, id, parked}, start {text}.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "ui/core/seams.h"
#include "ui/windows/window_bus.h"
#include "ui/windows/hub_refusal_log.h"
#include "ui/windows/window_frames.h"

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

class WindowHub : public QObject {
  Q_OBJECT

 public:
  // How long a new connection may take to introduce itself, and how long a parked start object
  // waits for its window.
  static constexpr std::chrono::seconds kHelloLimit{5};
  static constexpr std::chrono::seconds kParkedLimit{60};

  explicit WindowHub(Folders folders, QObject* parent = nullptr);
  ~WindowHub() override;

  // Listens and writes the token file. A name that another user holds is left to them: the hub
  // moves to another private name and says so (squattedName()). False (and logged) when another
  // hub of this home is alive or no socket can be made; the hub then serves only its own window.
  bool listen();
  bool listening() const { return server_.isListening(); }
  QString serverName() const { return name_; }
  // The name another user held when the hub listened; empty when none did.
  QString squattedName() const { return squatted_; }
  const std::string& token() const { return token_; }

  // Window 0, the main window, inside this process.
  WindowBus& localBus();
  // The ids of the connected windows.
  std::vector<int> peers() const;
  // Writes what is still queued and waits for the answers of window 0's calls, at most `limit`.
  void finish(std::chrono::milliseconds limit);

 Q_SIGNALS:
  void peerJoined(int windowId);
  void peerLeft(int windowId);

 private:
  class LocalBus;
  struct Peer {
    QLocalSocket* socket = nullptr;
    frames::Reader reader{64 * 1024};
    int id = -1;  // -1 until welcomed
    bool turnedAway = false;
    std::string screen;
    QTimer hello;
  };
  // Where the answer of a routed call goes: a peer's call, or one of window 0's.
  struct Origin {
    int windowId = 0;
    std::uint64_t call = 0;         // the peer's call number
    WindowBus::Answer local;        // window 0's
  };
  struct Route {
    Origin origin;
    int target = 0;
  };
  struct Reservation {
    bool claimed = false;
    std::optional<std::string> parked;
    std::string screen;
    std::vector<Json> controls;
    std::chrono::steady_clock::time_point made;
  };

  enum class Claim { listening, ownHub, stranger, failed };
  Claim claim(const QString& name);
  void writeTokenFile();
  void accept();
  void readFrom(Peer* peer);
  void handle(Peer* peer, const Json& message);
  void hello(Peer* peer, const Json& message);
  void leave(Peer* peer);
  void send(Peer* peer, const Json& message);
  int allocate();
  int reserve(const std::string& startText);
  void routeCall(Origin origin, int target, const std::string& method, const Json& argument);
  void answer(Origin& origin, bool ok, const Json& value);
  void routeControl(int target, const Json& operation);
  void deliverLocal(int callerId, const std::string& method, const Json& argument, Origin origin);
  void expireReservations();
  Peer* peerById(int id) const;

  Folders folders_;
  QString name_;
  QString squatted_;
  std::string token_;
  bool wroteToken_ = false;
  QLocalServer server_;
  std::unique_ptr<LocalBus> local_;
  std::map<QLocalSocket*, std::unique_ptr<Peer>> peers_;
  std::map<int, Peer*> byId_;
  std::set<int> used_;
  int nextId_ = 1;
  std::map<int, Reservation> reservations_;
  std::map<std::uint64_t, Route> routes_;
  std::uint64_t nextCall_ = 1;
  QTimer expiry_;
  HubRefusalLog refusals_;
};

}  // namespace lumiqo::ui::windows
