// The tool processes' end of the window messages: `WindowHubClient`, a `WindowBus` that joins the
// main process's hub (window_hub.h, which also says what the frames carry). Without a hub the
// client still works: its calls fail at once and the windows it opens still start titled and
// placed.
//
// A tool window outlives its main window: when the hub goes away, the client says so (hubLost)
// and can join the hub of the next main window (rejoin, with the token file's token). The rule
// and script changes a window sends meanwhile wait and go, in order, once it is back; every other
// call fails at once, as without a hub.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QLocalSocket>
#include <QObject>
#include <QString>

#include "ui/windows/window_bus.h"
#include "ui/windows/message_frames.h"

namespace lumiqo::ui::windows {

class WindowHubClient : public QObject, public WindowBus {
  Q_OBJECT

 public:
  // stranger: the socket belongs to another user; nothing was said to it.
  enum class Joined { noHub, joined, refused, alreadyOpen, stranger };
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

  // Joins the hub named `serverName` again after the last one went away, introducing this window
  // with `token`, its screen and its id, without waiting on the UI loop: `rejoined` follows a
  // welcome, `rejoinFailed` anything else (no hub yet, a wrong token, no answer within `limit`).
  // Nothing happens while connected or while an attempt is under way.
  void rejoin(const QString& serverName, const std::string& token,
              std::chrono::milliseconds limit = std::chrono::seconds(3));
  bool rejoining() const { return attempt_ != nullptr; }
  // True once the hub of a session went away (and until this window joins another).
  bool away() const { return away_; }
  // The calls that wait while the hub is away: the rule and script changes.
  static bool heldWhileAway(const std::string& method);
  std::size_t held() const { return held_.size(); }
  // The hub's name given to join().
  const QString& server() const { return server_; }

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
  // This window joined a hub again; `sent` calls that waited meanwhile went to it.
  void rejoined(int sent);
  void rejoinFailed(const QString& reason);

 private:
  struct PendingSpawn {
    std::string text;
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
  // The socket is connected and welcomed (join or rejoin): from now on frames go to handle().
  void listen();
  void endRejoin(std::optional<int> welcomedId, const QString& reason);
  void sendHeld();

  QLocalSocket socket_;
  frames::Reader reader_;
  std::vector<Json> stash_;
  bool connected_ = false;
  bool finishing_ = false;
  int id_ = 0;
  int nextLocalId_ = 1;
  std::string token_;
  QString server_;
  MethodHandler handler_;
  std::map<std::uint64_t, Answer> waiting_;
  std::uint64_t nextCall_ = 1;
  std::map<std::uint64_t, std::pair<std::string, WindowCreated>> opening_;
  std::uint64_t nextOpen_ = 1;
  std::map<int, PendingSpawn> unspawned_;
  // The screen this window introduced itself with, and ids it had in sessions before this one
  // (its controllers may still name them).
  std::string screen_;
  std::set<int> formerIds_;
  bool away_ = false;
  struct Held {
    int target;
    std::string method;
    Json argument;
    Answer done;
  };
  std::vector<Held> held_;
  // The connections of a rejoin under way.
  std::unique_ptr<QObject> attempt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumiqo::ui::windows
