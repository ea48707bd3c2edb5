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
// Between the two, frames (message_frames.h) carry JSON objects whose "type" is, from a peer:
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
#include "ui/windows/message_frames.h"
#include "ui/windows/window_session.h"

namespace lumiqo::ui::windows {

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
    std::uint64_t call = 0;   // the peer's call number
    WindowBus::Answer local;  // window 0's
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
