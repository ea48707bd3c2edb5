#include "ui/windows/window_hub.h"

#include <cstdlib>
#include <limits>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/logger.h"
#include "ui/core/seams.h"
#include "ui/windows/hub_fields.h"

namespace lumiqo::ui::windows {

namespace fs = std::filesystem;
using namespace hub_fields;

namespace {

bool sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string screenOfStart(const std::string& text) {
  Json start = Json::parse(text, nullptr, false);
  if (!start.is_object()) return {};
  auto name = start.find("name");
  return name != start.end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace

// ---- the hub's window 0 ----

class WindowHub::LocalBus final : public WindowBus {
 public:
  explicit LocalBus(WindowHub& hub) : hub_(hub) {}

  int windowId() const override { return 0; }
  void setMethodHandler(MethodHandler handler) override { handler_ = std::move(handler); }
  void invokeMethod(int targetId, const std::string& method, Json argument, Answer done) override {
    Origin origin;
    origin.windowId = 0;
    origin.local = journaled(method, std::move(done));
    hub_.routeCall(std::move(origin), targetId, method, argument);
  }
  void createWindow(Json startObject, WindowCreated done) override {
    window_session::Spawn spawn;
    spawn.startText = startObject.dump();
    spawn.token = hub_.token_;
    if (hub_.listening()) {
      spawn.id = hub_.reserve(spawn.startText);
      spawn.parked = true;
      spawn.server = hub_.name_;
      spawn.startText.clear();
    } else {
      spawn.id = hub_.allocate();
    }
    bool started = window_session::spawn(spawn);
    if (!started) hub_.reservations_.erase(spawn.id);
    if (done) done(started ? std::optional<WindowController>(WindowController(spawn.id, this)) : std::nullopt);
  }
  void control(int targetId, Json operation) override {
    if (targetId == 0) {
      QPointer<WindowHub> hub(&hub_);
      queued(&hub_, [hub, operation] {
        if (hub) hub->local_->applyControl(operation);
      });
      return;
    }
    hub_.routeControl(targetId, operation);
  }

  const MethodHandler& handler() const { return handler_; }
  using WindowBus::applyControl;
  using WindowBus::journalCall;
  using WindowBus::tellPeerLeft;

 private:
  WindowHub& hub_;
  MethodHandler handler_;
};

// ---- hub ----

WindowHub::WindowHub(Folders folders, QObject* parent)
    : QObject(parent), folders_(std::move(folders)), local_(std::make_unique<LocalBus>(*this)) {
  name_ = window_session::serverName(folders_);
  token_ = window_session::newToken();
  used_.insert(0);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &WindowHub::accept);
  expiry_.setInterval(std::chrono::seconds(10));
  connect(&expiry_, &QTimer::timeout, this, &WindowHub::expireReservations);
  expiry_.start();
}

WindowHub::~WindowHub() {
  // What the hub owns (window 0's handler) goes first, while window 0 is still there.
  const QObjectList owned = children();
  for (QObject* child : owned) {
    if (!qobject_cast<QLocalSocket*>(child)) delete child;
  }
  server_.close();
  for (auto& [socket, peer] : peers_) {
    socket->disconnect(this);
    socket->abort();
  }
  // Window 0's calls still waiting fail.
  auto routes = std::move(routes_);
  for (auto& [call, route] : routes) {
    if (route.origin.windowId == 0 && route.origin.local) {
      route.origin.local(callError("the message hub closed"), Json());
    }
  }
  if (wroteToken_) {
    std::error_code ec;
    fs::path file = window_session::tokenFile(folders_.settings);
    QFile current(QString::fromStdString(file.string()));
    if (current.open(QIODevice::ReadOnly) && current.readLine(256).trimmed().toStdString() == token_) {
      current.close();
      fs::remove(file, ec);
    }
  }
}

bool WindowHub::listen() {
  std::error_code ec;
  fs::create_directories(folders_.settings, ec);
  // A name another user holds is theirs: the hub moves to a private name of its own instead.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (name_.isEmpty()) {
      logWarn("the window messages have no private folder for their socket");
      return false;
    }
    switch (claim(name_)) {
      case Claim::listening: writeTokenFile(); return true;
      case Claim::ownHub: logWarn("another Lumiqo main window holds the window messages of this home"); return false;
      case Claim::failed: return false;
      case Claim::stranger:
        if (squatted_.isEmpty()) squatted_ = name_;
        name_ = window_session::otherServerName(folders_);
        logWarn("another user holds the window messages' socket {}; they move to {}", squatted_.toStdString(),
                name_.toStdString());
        break;
    }
  }
  return false;
}

WindowHub::Claim WindowHub::claim(const QString& name) {
#ifndef _WIN32
  // A socket file there of another user is theirs, whether it answers or not.
  struct stat st {};
  const QByteArray path = name.toLocal8Bit();
  if (::lstat(path.constData(), &st) == 0 && st.st_uid != ::getuid()) return Claim::stranger;
#endif
  {
    // Listening would take the name over: a hub of this user that answers there keeps it.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500)) {
      const std::string problem = window_session::peerProblem(probe, false);
      probe.abort();
      if (!problem.empty()) {
        logWarn("the window messages' socket {} is answered by a stranger: {}", name.toStdString(), problem);
        return Claim::stranger;
      }
      return Claim::ownHub;
    }
  }
  QLocalServer::removeServer(name);  // left behind by a process that ended without closing it
  if (!server_.listen(name)) {
    logWarn("the window messages cannot listen at {}: {}", name.toStdString(), server_.errorString().toStdString());
    return Claim::failed;
  }
#ifndef _WIN32
  ::chmod(server_.fullServerName().toLocal8Bit().constData(), 0600);
#endif
  return Claim::listening;
}

void WindowHub::writeTokenFile() {
  std::error_code ec;
  // The token, then the hub's name, for windows started by hand.
  const std::string text = token_ + "\n" + name_.toStdString() + "\n";
#ifndef _WIN32
  // The token file is made readable by this user only before anything is written to it.
  fs::path file = window_session::tokenFile(folders_.settings);
  fs::path temporary = file;
  temporary += "." + window_session::newToken().substr(0, 12) + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = false;
  if (fd >= 0) {
    written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = ::close(fd) == 0 && written;
    if (written) fs::rename(temporary, file, ec), written = !ec;
    if (!written) fs::remove(temporary, ec);
  }
#else
  fs::path file = window_session::tokenFile(folders_.settings);
  QFile out(QString::fromStdString(file.string()));
  bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                 out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                 out.write(QByteArray::fromStdString(text)) > 0;
  out.close();
#endif
  if (!written)
    logWarn("the window token file {} cannot be written; windows started by hand stay alone", file.string());
  wroteToken_ = written;
}

WindowBus& WindowHub::localBus() { return *local_; }

std::vector<int> WindowHub::peers() const {
  std::vector<int> ids;
  for (auto& [id, peer] : byId_) ids.push_back(id);
  return ids;
}

WindowHub::Peer* WindowHub::peerById(int id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

void WindowHub::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // A stranger is told nothing and heard not at all.
    if (std::string problem = window_session::peerProblem(*socket, true); !problem.empty()) {
      refusals_.refused(problem);
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto peer = std::make_unique<Peer>();
    Peer* p = peer.get();
    p->socket = socket;
    socket->setParent(this);
    p->hello.setSingleShot(true);
    p->hello.setInterval(kHelloLimit);
    connect(&p->hello, &QTimer::timeout, this, [this, p] {
      refusals_.refused("no introduction in time");
      leave(p);
    });
    p->hello.start();
    connect(socket, &QLocalSocket::readyRead, this, [this, p] { readFrom(p); });
    connect(socket, &QLocalSocket::disconnected, this, [this, p] { leave(p); });
    peers_[socket] = std::move(peer);
    if (socket->bytesAvailable() > 0) readFrom(p);
  }
}

void WindowHub::readFrom(Peer* peer) {
  QLocalSocket* socket = peer->socket;
  peer->reader.append(socket->readAll());
  try {
    while (peers_.count(socket)) {
      std::optional<Json> message = peer->reader.next();
      if (!message) break;
      handle(peer, *message);
    }
  } catch (const std::exception& e) {
    // Before its introduction it is a refused connection like any other.
    if (peer->id < 0)
      refusals_.refused(e.what());
    else
      logWarn("window {} sent a bad message: {}", peer->id, e.what());
    leave(peer);
  }
}

void WindowHub::send(Peer* peer, const Json& message) {
  try {
    peer->socket->write(frames::encode(message));
  } catch (const std::exception& e) {
    logWarn("a message to window {} was not sent: {}", peer->id, e.what());
  }
}

void WindowHub::handle(Peer* peer, const Json& message) {
  const std::string type = textOf(message, "type");
  if (peer->turnedAway) return;  // on its way out
  if (peer->id < 0) {
    if (type != "hello") throw frames::FrameError("the first message is not a hello");
    hello(peer, message);
    return;
  }
  if (type == "call") {
    Origin origin;
    origin.windowId = peer->id;
    origin.call = callOf(message);
    auto target = integerOf(message, "to");
    auto argument = message.find("argument");
    routeCall(std::move(origin), target ? static_cast<int>(*target) : -1, textOf(message, "method"),
              argument != message.end() ? *argument : Json());
  } else if (type == "reply") {
    auto it = routes_.find(callOf(message));
    // Only the window a call went to answers it.
    if (it == routes_.end() || it->second.target != peer->id) return;
    Route route = std::move(it->second);
    routes_.erase(it);
    auto ok = message.find("ok");
    auto value = message.find("value");
    answer(route.origin, ok != message.end() && ok->is_boolean() && ok->get<bool>(),
           value != message.end() ? *value : Json());
  } else if (type == "control") {
    auto target = integerOf(message, "to");
    auto operation = message.find("control");
    if (target && operation != message.end() && operation->is_object())
      routeControl(static_cast<int>(*target), *operation);
  } else if (type == "open") {
    std::string start = textOf(message, "start");
    int id = reserve(start);
    Json opened = Json::object();
    opened["type"] = "opened";
    opened["request"] = unsignedOf(message, "request");
    opened["id"] = id;
    opened["parked"] = reservations_[id].parked.has_value();
    send(peer, opened);
  } else if (type == "fetchStart") {
    Json start = Json::object();
    start["type"] = "start";
    auto it = reservations_.find(peer->id);
    if (it != reservations_.end() && it->second.parked) {
      start["text"] = std::move(*it->second.parked);
      it->second.parked.reset();
    } else {
      start["text"] = nullptr;
    }
    send(peer, start);
  } else {
    logDebug("window {} sent an unknown message \"{}\"", peer->id, type);
  }
}

void WindowHub::hello(Peer* peer, const Json& message) {
  if (!sameToken(textOf(message, "token"), token_)) {
    refusals_.refused("wrong token");
    send(peer, Json{{"type", "refused"}, {"reason", "wrong token"}});
    peer->turnedAway = true;
    peer->socket->disconnectFromServer();
    return;
  }
  std::string screen = textOf(message, "screen");
  auto requested = integerOf(message, "id");
  auto openedFlag = message.find("opened");
  const bool opened = openedFlag != message.end() && openedFlag->is_boolean() && openedFlag->get<bool>();

  // A reserved id is taken by the window opened for it; anything else gets the asked id only when
  // the session never gave it, and never 0.
  int id = -1;
  if (requested && *requested > 0 && *requested < std::numeric_limits<int>::max()) {
    int asked = static_cast<int>(*requested);
    auto reservation = reservations_.find(asked);
    if (reservation != reservations_.end() && opened && !reservation->second.claimed) {
      id = asked;
    } else if (!used_.count(asked)) {
      id = asked;
      used_.insert(id);
      if (id >= nextId_) nextId_ = id + 1;
    }
  }
  auto reservation = reservations_.find(id);
  if (screen.empty() && reservation != reservations_.end()) screen = reservation->second.screen;

  // A second main window of this home: the one there is comes to the front instead.
  if (screen == window_session::kMainScreen) {
    routeControl(0, Json{{"op", "raise"}});
    send(peer, Json{{"type", "alreadyOpen"}, {"id", 0}});
    peer->turnedAway = true;
    peer->socket->disconnectFromServer();
    return;
  }
  if (window_session::onePerSession(screen)) {
    for (auto& [otherId, other] : byId_) {
      if (other->screen != screen) continue;
      send(other, Json{{"type", "control"}, {"control", Json{{"op", "raise"}}}});
      send(peer, Json{{"type", "alreadyOpen"}, {"id", otherId}});
      peer->turnedAway = true;
      peer->socket->disconnectFromServer();
      return;
    }
  }
  if (id < 0) id = allocate();

  peer->id = id;
  peer->screen = screen;
  peer->hello.stop();
  peer->reader.setLimit(frames::kMaxFrame);
  byId_[id] = peer;
  send(peer, Json{{"type", "welcome"}, {"id", id}});
  reservation = reservations_.find(id);
  if (reservation != reservations_.end()) {
    reservation->second.claimed = true;
    for (const Json& operation : reservation->second.controls)
      send(peer, Json{{"type", "control"}, {"control", operation}});
    reservation->second.controls.clear();
    if (!reservation->second.parked) reservations_.erase(reservation);
  }
  Q_EMIT peerJoined(id);
}

int WindowHub::allocate() {
  while (used_.count(nextId_)) ++nextId_;
  int id = nextId_++;
  used_.insert(id);
  return id;
}

int WindowHub::reserve(const std::string& startText) {
  int id = allocate();
  Reservation& reservation = reservations_[id];
  reservation.made = std::chrono::steady_clock::now();
  reservation.screen = screenOfStart(startText);
  // Every start object waits here for its window: none goes on a command line.
  reservation.parked = startText;
  return id;
}

void WindowHub::expireReservations() {
  auto now = std::chrono::steady_clock::now();
  std::erase_if(reservations_, [now](const auto& entry) { return now - entry.second.made > kParkedLimit; });
}

void WindowHub::leave(Peer* peer) {
  auto owned = peers_.find(peer->socket);
  if (owned == peers_.end()) return;
  // Freed on the loop: this may run inside a signal of the peer's socket or timer.
  std::shared_ptr<Peer> gone(std::move(owned->second));
  peers_.erase(owned);
  gone->hello.stop();
  gone->socket->disconnect(this);
  gone->socket->abort();
  gone->socket->deleteLater();
  queued(this, [gone] {});
  const int id = gone->id;
  if (id < 0) return;
  byId_.erase(id);
  // Calls waiting for this window's answer fail; its own calls have nobody left to answer.
  std::vector<Origin> orphaned;
  for (auto it = routes_.begin(); it != routes_.end();) {
    if (it->second.target == id) {
      orphaned.push_back(std::move(it->second.origin));
      it = routes_.erase(it);
    } else if (it->second.origin.windowId == id) {
      it = routes_.erase(it);
    } else {
      ++it;
    }
  }
  for (Origin& origin : orphaned) answer(origin, false, Json("the window closed before it answered"));
  local_->tellPeerLeft(id);
  Q_EMIT peerLeft(id);
}

void WindowHub::answer(Origin& origin, bool ok, const Json& value) {
  if (origin.windowId == 0) {
    if (!origin.local) return;
    auto done = std::move(origin.local);
    queued(this, [done, ok, value] {
      if (ok)
        done(nullptr, value);
      else
        done(callError(value.is_string() ? value.get<std::string>() : value.dump()), Json());
    });
    return;
  }
  Peer* peer = peerById(origin.windowId);
  if (!peer) return;
  Json reply = Json::object();
  reply["type"] = "reply";
  reply["call"] = origin.call;
  reply["ok"] = ok;
  reply["value"] = value;
  send(peer, reply);
}

void WindowHub::routeCall(Origin origin, int target, const std::string& method, const Json& argument) {
  if (target == 0) {
    if (!local_->handler()) return answer(origin, false, Json("no handler"));
    deliverLocal(origin.windowId, method, argument, std::move(origin));
    return;
  }
  Peer* peer = peerById(target);
  if (!peer) return answer(origin, false, Json("no such window"));
  // Whether it has a handler the window itself says ("no handler"): its own state is the truth.
  const std::uint64_t call = nextCall_++;
  Json message = Json::object();
  message["type"] = "call";
  message["call"] = call;
  message["from"] = origin.windowId;
  message["method"] = method;
  message["argument"] = argument;
  routes_[call] = Route{std::move(origin), target};
  send(peer, message);
}

void WindowHub::deliverLocal(int callerId, const std::string& method, const Json& argument, Origin origin) {
  // Window 0's handler runs on the loop, after the call that asked (as for another process).
  const std::uint64_t call = nextCall_++;
  routes_[call] = Route{std::move(origin), 0};
  QPointer<WindowHub> self(this);
  queued(this, [self, call, callerId, method, argument = Json::parse(argument.dump())] {
    if (!self) return;
    auto finish = [self, call](bool ok, Json value) {
      if (!self) return;
      auto it = self->routes_.find(call);
      if (it == self->routes_.end()) return;
      Route route = std::move(it->second);
      self->routes_.erase(it);
      self->answer(route.origin, ok, Json::parse(value.dump()));
    };
    const auto& handler = self->local_->handler();
    if (!handler) return finish(false, Json("no handler"));
    WindowBus::Reply reply([finish](bool ok, Json value) { finish(ok, std::move(value)); });
    LocalBus::journalCall(callerId, method);
    try {
      handler(method, argument, callerId, reply);
    } catch (const std::exception& e) {
      reply.fail(e.what());
    }
  });
}

void WindowHub::routeControl(int target, const Json& operation) {
  if (target == 0) {
    local_->applyControl(operation);
    return;
  }
  if (Peer* peer = peerById(target)) {
    send(peer, Json{{"type", "control"}, {"control", operation}});
    return;
  }
  auto reservation = reservations_.find(target);
  if (reservation != reservations_.end() && !reservation->second.claimed && reservation->second.controls.size() < 64) {
    reservation->second.controls.push_back(operation);
  }
}

void WindowHub::finish(std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  auto waiting = [this] {
    for (auto& [socket, peer] : peers_) {
      if (socket->bytesToWrite() > 0) return true;
    }
    for (auto& [call, route] : routes_) {
      if (route.origin.windowId == 0) return true;
    }
    return false;
  };
  while (waiting() && clock.elapsed() < limit.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

}  // namespace lumiqo::ui::windows
