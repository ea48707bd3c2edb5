// The window messages between processes.
//
// The main process hosts `WindowHub`: a local socket that only this user can open, found through
// the settings folder (one home, one session). Every peer proves itself with the session's random
// token, which the processes of the session hand to the tool windows they start in the
// environment (never on the command line) and which the hub also writes to a user-only file in the
// settings folder for windows started by hand; the file is removed when the hub closes. The hub
// gives every peer an id (never 0, never one given before in the session), binds it to the
// connection, and routes calls, replies and controller operations in the order they arrive.
//
// Tool processes reach it through `WindowHubClient`, a `WindowBus`. Without a hub the client still
// works: its calls fail at once and the windows it opens still start titled and placed.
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

#include "ui/component/window_bus.h"
#include "ui/component/window_frames.h"

namespace lumiqo::ui {

namespace window_session {

// The token variable of the processes a window starts, and the two that tell a started window
// that it was opened by another (it waits for its opener's "show") and which controller
// operations its opener gave before it started (without a hub).
inline constexpr const char* kTokenVariable = "LUMIQO_WINDOW_TOKEN";
inline constexpr const char* kOpenedVariable = "LUMIQO_WINDOW_OPENED";
inline constexpr const char* kControlVariable = "LUMIQO_WINDOW_CONTROL";
// The third start argument of a window whose start object was parked at the hub.
inline constexpr const char* kParkedStart = "@parked";
// Longer start objects are parked at the hub instead of going on the command line.
inline constexpr std::size_t kInlineStartLimit = 30000;
// The screens of which a session has at most one window.
bool onePerSession(const std::string& screen);

// The hub's socket: "windows.sock" in the settings folder, or a name derived from the folder in
// the temporary folder when that path is too long for a local socket.
QString serverName(const std::filesystem::path& settingsDir);
// The token file "windows.token" in the settings folder.
std::filesystem::path tokenFile(const std::filesystem::path& settingsDir);
// 32 random bytes in hexadecimal.
std::string newToken();
// The token of this process: the environment's, which is then taken out of the environment so
// that programs this process starts never see it; else the token file's; else empty.
std::string takeToken(const std::filesystem::path& settingsDir);
// Takes a variable out of the environment and gives its value ("" when it was not set).
std::string takeVariable(const char* name);

// The program started for new windows: this one unless set (tests).
QString program();
void setProgram(const QString& path);
// Starts `program multi_window <id> <startArgument>` with the token and the controller operations
// in its environment and without this process's test actions. True when it started.
bool spawn(int id, const std::string& startArgument, const std::string& token, const Json& controls);

}  // namespace window_session

class WindowHub : public QObject {
  Q_OBJECT

 public:
  // How long a new connection may take to introduce itself, and how long a parked start object
  // waits for its window.
  static constexpr std::chrono::seconds kHelloLimit{5};
  static constexpr std::chrono::seconds kParkedLimit{60};

  explicit WindowHub(std::filesystem::path settingsDir, QObject* parent = nullptr);
  ~WindowHub() override;

  // Listens and writes the token file. False (and logged) when another hub of this home is alive
  // or the socket cannot be made; the hub then serves only its own window.
  bool listen();
  bool listening() const { return server_.isListening(); }
  QString serverName() const { return name_; }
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

  std::filesystem::path settings_;
  QString name_;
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
};

class WindowHubClient : public QObject, public WindowBus {
  Q_OBJECT

 public:
  enum class Joined { noHub, joined, refused, alreadyOpen };
  struct Hello {
    int requestedId = 0;
    std::string screen;
    bool opened = false;
    bool parked = false;  // fetch the parked start object before the window is made
  };
  struct JoinResult {
    Joined state = Joined::noHub;
    std::string reason;                 // refused
    int otherWindow = -1;               // alreadyOpen: the window that was raised
    std::optional<std::string> parked;  // the parked start object
  };

  explicit WindowHubClient(QObject* parent = nullptr);
  ~WindowHubClient() override;

  // Connects to the hub and introduces this window, waiting at most `limit`. Without a hub (or
  // when refused) the window keeps its requested id and runs alone.
  JoinResult join(const QString& serverName, const std::string& token, const Hello& hello,
                  std::chrono::milliseconds limit = std::chrono::seconds(3));
  bool connected() const { return connected_; }

  // Writes what is still queued and waits for the answers of this window's calls, at most
  // `limit`; calls still unanswered then fail. Incoming calls find no handler from now on.
  void finish(std::chrono::milliseconds limit = std::chrono::seconds(2));

  int windowId() const override { return id_; }
  void setMethodHandler(MethodHandler handler) override;
  void invokeMethod(int targetId, const std::string& method, Json argument, Answer done) override;
  void createWindow(Json startObject, WindowCreated done) override;
  void control(int targetId, Json operation) override;

 Q_SIGNALS:
  void hubLost();

 private:
  struct PendingSpawn {
    std::string argument;
    Json controls = Json::array();
  };
  bool sendFrame(const Json& message);
  // Runs a loop of its own until `done` holds or the deadline passed.
  bool waitFor(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  // The next frame of `type` (any when empty); others wait for the window.
  std::optional<Json> waitForFrame(const std::string& type, std::chrono::steady_clock::time_point deadline);
  void readAvailable();
  void handle(const Json& message);
  void lost();
  void spawnLater(int id, PendingSpawn spawn);

  QLocalSocket socket_;
  frames::Reader reader_;
  std::vector<Json> stash_;
  bool connected_ = false;
  bool finishing_ = false;
  int id_ = 0;
  int nextLocalId_ = 1;
  std::string token_;
  MethodHandler handler_;
  std::map<std::uint64_t, Answer> waiting_;
  std::uint64_t nextCall_ = 1;
  std::map<std::uint64_t, std::pair<std::string, WindowCreated>> opening_;
  std::uint64_t nextOpen_ = 1;
  std::map<int, PendingSpawn> unspawned_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumiqo::ui
