#include "ui/windows/hub_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "base/logger.h"
#include "ui/windows/hub_fields.h"
#include "ui/windows/window_session.h"

namespace lumiqo::ui::windows {

using namespace hub_fields;

WindowHubClient::WindowHubClient(QObject* parent) : QObject(parent) {}

WindowHubClient::~WindowHubClient() {
  attempt_.reset();
  *alive_ = false;
  socket_.disconnect(this);
  socket_.abort();
  auto waiting = std::move(waiting_);
  for (auto& [call, done] : waiting) done(callError("the window closed before the answer came"), Json());
  auto held = std::move(held_);
  for (Held& call : held) call.done(callError("the window closed before the main window came back"), Json());
}

bool WindowHubClient::sendFrame(const Json& message) {
  if (!connected_) return false;
  try {
    socket_.write(frames::encode(message));
    return true;
  } catch (const std::exception& e) {
    logWarn("a window message was not sent: {}", e.what());
    return false;
  }
}

bool WindowHubClient::waitFor(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  // A loop of its own: the window does not exist yet, and the hub may live in this very thread.
  if (done()) return true;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  auto check = [&] {
    if (done()) loop.quit();
  };
  QObject::connect(&socket_, &QLocalSocket::connected, &loop, check);
  QObject::connect(&socket_, &QLocalSocket::readyRead, &loop, [&] {
    reader_.append(socket_.readAll());
    check();
  });
  QObject::connect(&socket_, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
  QObject::connect(&socket_, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
  timer.start(left);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  reader_.append(socket_.readAll());
  return done();
}

std::optional<Json> WindowHubClient::waitForFrame(const std::string& type,
                                                  std::chrono::steady_clock::time_point deadline) {
  std::optional<Json> found;
  auto take = [&] {
    while (!found) {
      std::optional<Json> message = reader_.next();
      if (!message) break;
      if (type.empty() || textOf(*message, "type") == type)
        found = std::move(message);
      else
        stash_.push_back(std::move(*message));
    }
    return found.has_value() || socket_.state() != QLocalSocket::ConnectedState;
  };
  waitFor(take, deadline);
  take();
  return found;
}

WindowHubClient::JoinResult WindowHubClient::join(const QString& serverName, const std::string& token,
                                                  const Hello& hello, std::chrono::milliseconds limit) {
  JoinResult result;
  id_ = hello.requestedId;
  nextLocalId_ = id_ + 1;
  server_ = serverName;
  screen_ = hello.screen;
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (serverName.isEmpty()) return result;
  socket_.connectToServer(serverName);
  waitFor(
      [this] {
        return socket_.state() == QLocalSocket::ConnectedState || socket_.state() == QLocalSocket::UnconnectedState;
      },
      deadline);
  if (socket_.state() != QLocalSocket::ConnectedState) {
    socket_.abort();
    return result;
  }
  // The token is said only to a hub of this user: the socket file is ours and so is the other end.
  std::string problem = window_session::socketFileProblem(serverName);
  if (problem.empty()) problem = window_session::peerProblem(socket_, false);
  if (!problem.empty()) {
    logWarn("the message hub at {} is not joined: {}", serverName.toStdString(), problem);
    socket_.abort();
    result.state = Joined::stranger;
    result.reason = problem;
    return result;
  }
  connected_ = true;
  Json message = Json::object();
  message["type"] = "hello";
  message["token"] = token;
  message["id"] = hello.requestedId;
  message["screen"] = hello.screen;
  message["opened"] = hello.opened;
  sendFrame(message);
  try {
    // The hub's first answer decides; everything else comes only after a welcome.
    std::optional<Json> answer = waitForFrame({}, deadline);
    const std::string type = answer ? textOf(*answer, "type") : std::string();
    if (type == "welcome") {
      auto id = integerOf(*answer, "id");
      if (!id) throw frames::FrameError("the welcome carries no id");
      id_ = static_cast<int>(*id);
      result.state = Joined::joined;
    } else if (type == "alreadyOpen") {
      result.state = Joined::alreadyOpen;
      result.otherWindow = static_cast<int>(integerOf(*answer, "id").value_or(-1));
    } else if (type == "refused") {
      result.state = Joined::refused;
      result.reason = textOf(*answer, "reason");
    }
    if (result.state == Joined::joined && hello.parked) {
      sendFrame(Json{{"type", "fetchStart"}});
      // A parked start object may be large: it gets time of its own.
      std::optional<Json> start = waitForFrame("start", std::chrono::steady_clock::now() + std::chrono::seconds(20));
      if (start) {
        auto text = start->find("text");
        if (text != start->end() && text->is_string()) result.parked = text->get<std::string>();
      }
    }
  } catch (const std::exception& e) {
    logWarn("the message hub answered badly: {}", e.what());
    result.state = Joined::noHub;
  }
  if (result.state != Joined::joined) {
    connected_ = false;
    socket_.abort();
    id_ = hello.requestedId;
    return result;
  }
  token_ = token;
  listen();
  // What came with the welcome is handled on the loop, once the window exists.
  std::weak_ptr<bool> alive = alive_;
  queued(this, [this, alive] {
    if (!alive.lock()) return;
    auto stash = std::move(stash_);
    stash_.clear();
    for (const Json& message : stash) handle(message);
    readAvailable();
  });
  return result;
}

void WindowHubClient::listen() {
  connect(&socket_, &QLocalSocket::readyRead, this, &WindowHubClient::readAvailable, Qt::UniqueConnection);
  connect(&socket_, &QLocalSocket::disconnected, this, &WindowHubClient::lost, Qt::UniqueConnection);
}

bool WindowHubClient::heldWhileAway(const std::string& method) {
  return method == "refreshRequestRewrite" || method == "refreshScript";
}

void WindowHubClient::rejoin(const QString& serverName, const std::string& token, std::chrono::milliseconds limit) {
  if (connected_ || attempt_ || serverName.isEmpty() || finishing_) return;
  attempt_ = std::make_unique<QObject>();
  QObject* attempt = attempt_.get();
  server_ = serverName;
  reader_ = frames::Reader();
  stash_.clear();
  socket_.abort();
  connect(&socket_, &QLocalSocket::connected, attempt, [this, token, serverName] {
    // The token is said only to a hub of this user, as at the first join.
    std::string problem = window_session::socketFileProblem(serverName);
    if (problem.empty()) problem = window_session::peerProblem(socket_, false);
    if (!problem.empty()) {
      logWarn("the message hub at {} is not joined: {}", serverName.toStdString(), problem);
      return endRejoin(std::nullopt, QString::fromStdString(problem));
    }
    Json message = Json::object();
    message["type"] = "hello";
    message["token"] = token;
    message["id"] = id_;
    message["screen"] = screen_;
    message["opened"] = false;
    try {
      socket_.write(frames::encode(message));
    } catch (const std::exception& e) {
      return endRejoin(std::nullopt, QString::fromUtf8(e.what()));
    }
    token_ = token;
  });
  connect(&socket_, &QLocalSocket::readyRead, attempt, [this] {
    reader_.append(socket_.readAll());
    try {
      // The hub's first answer decides; what follows a welcome waits for handle().
      std::optional<Json> answer = reader_.next();
      if (!answer) return;
      const std::string type = textOf(*answer, "type");
      if (type != "welcome") {
        return endRejoin(std::nullopt, QString::fromStdString(type == "refused" ? textOf(*answer, "reason") : type));
      }
      auto id = integerOf(*answer, "id");
      if (!id) throw frames::FrameError("the welcome carries no id");
      while (std::optional<Json> more = reader_.next()) stash_.push_back(std::move(*more));
      endRejoin(static_cast<int>(*id), QString());
    } catch (const std::exception& e) {
      endRejoin(std::nullopt, QString::fromUtf8(e.what()));
    }
  });
  connect(&socket_, &QLocalSocket::errorOccurred, attempt, [this] { endRejoin(std::nullopt, socket_.errorString()); });
  connect(&socket_, &QLocalSocket::disconnected, attempt,
          [this] { endRejoin(std::nullopt, QStringLiteral("closed")); });
  QTimer::singleShot(limit, attempt, [this] { endRejoin(std::nullopt, QStringLiteral("no answer")); });
  socket_.connectToServer(serverName);
}

void WindowHubClient::endRejoin(std::optional<int> welcomedId, const QString& reason) {
  if (!attempt_) return;
  // The attempt's connections go with it, after the signal that called here has returned.
  attempt_.release()->deleteLater();
  if (!welcomedId) {
    socket_.abort();
    reader_ = frames::Reader();
    stash_.clear();
    Q_EMIT rejoinFailed(reason);
    return;
  }
  if (*welcomedId != id_) {
    formerIds_.insert(id_);
    logInfo("this window rejoined the window messages as window {} (it was {})", *welcomedId, id_);
  }
  id_ = *welcomedId;
  connected_ = true;
  away_ = false;
  reader_.setLimit(frames::kMaxFrame);
  listen();
  auto stash = std::move(stash_);
  stash_.clear();
  for (const Json& message : stash) handle(message);
  const int sent = static_cast<int>(held_.size());
  sendHeld();
  tellRejoined();
  Q_EMIT rejoined(sent);
  readAvailable();
}

void WindowHubClient::sendHeld() {
  auto held = std::move(held_);
  held_.clear();
  for (Held& call : held) {
    const std::uint64_t id = nextCall_++;
    Json message = Json::object();
    message["type"] = "call";
    message["call"] = id;
    message["to"] = call.target;
    message["method"] = call.method;
    message["argument"] = std::move(call.argument);
    if (!sendFrame(message)) {
      Answer done = std::move(call.done);
      queued(this, [done] { done(callError("the call was not sent"), Json()); });
      continue;
    }
    waiting_[id] = std::move(call.done);
  }
}

void WindowHubClient::readAvailable() {
  if (!connected_) return;
  reader_.append(socket_.readAll());
  try {
    while (connected_) {
      std::optional<Json> message = reader_.next();
      if (!message) break;
      handle(*message);
    }
  } catch (const std::exception& e) {
    logWarn("the message hub sent a bad message: {}", e.what());
    socket_.abort();
    lost();
  }
}

void WindowHubClient::handle(const Json& message) {
  const std::string type = textOf(message, "type");
  if (type == "reply") {
    auto it = waiting_.find(callOf(message));
    if (it == waiting_.end()) return;
    Answer done = std::move(it->second);
    waiting_.erase(it);
    auto ok = message.find("ok");
    auto value = message.find("value");
    Json answer = value != message.end() ? *value : Json();
    if (ok != message.end() && ok->is_boolean() && ok->get<bool>())
      done(nullptr, std::move(answer));
    else
      done(callError(answer.is_string() ? answer.get<std::string>() : answer.dump()), Json());
  } else if (type == "call") {
    const std::uint64_t call = callOf(message);
    std::weak_ptr<bool> alive = alive_;
    WindowBus::Reply reply([this, alive, call](bool ok, Json value) {
      if (!alive.lock()) return;
      Json answer = Json::object();
      answer["type"] = "reply";
      answer["call"] = call;
      answer["ok"] = ok;
      answer["value"] = std::move(value);
      sendFrame(answer);
    });
    if (!handler_ || finishing_) {
      reply.fail("no handler");
      return;
    }
    const std::string method = textOf(message, "method");
    auto from = integerOf(message, "from");
    auto argument = message.find("argument");
    journalCall(from ? static_cast<int>(*from) : -1, method);
    try {
      handler_(method, argument != message.end() ? *argument : Json(), from ? static_cast<int>(*from) : -1, reply);
    } catch (const std::exception& e) {
      reply.fail(e.what());
    }
  } else if (type == "control") {
    auto operation = message.find("control");
    if (operation != message.end() && operation->is_object() && !finishing_) applyControl(*operation);
  } else if (type == "opened") {
    auto it = opening_.find(unsignedOf(message, "request"));
    if (it == opening_.end()) return;
    auto [text, done] = std::move(it->second);
    opening_.erase(it);
    auto id = integerOf(message, "id");
    auto parked = message.find("parked");
    const bool isParked = parked != message.end() && parked->is_boolean() && parked->get<bool>();
    window_session::Spawn spawn;
    spawn.parked = isParked;
    if (!isParked) spawn.startText = std::move(text);
    spawn.token = token_;
    spawn.server = server_;
    bool started = false;
    if (id) {
      spawn.id = static_cast<int>(*id);
      started = window_session::spawn(spawn);
    }
    if (done)
      done(started ? std::optional<WindowController>(WindowController(static_cast<int>(*id), this)) : std::nullopt);
  }
}

void WindowHubClient::lost() {
  if (!connected_) return;
  connected_ = false;
  away_ = !finishing_;
  logWarn("the message hub went away; this window goes on alone until a main window is back");
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [call, done] : waiting) done(callError("the message hub went away"), Json());
  auto opening = std::move(opening_);
  opening_.clear();
  for (auto& [request, entry] : opening) {
    if (entry.second) entry.second(std::nullopt);
  }
  Q_EMIT hubLost();
}

void WindowHubClient::setMethodHandler(MethodHandler handler) { handler_ = std::move(handler); }

void WindowHubClient::invokeMethod(int targetId, const std::string& method, Json argument, Answer done) {
  Answer answer = journaled(method, std::move(done));
  if (!connected_) {
    if (away_ && heldWhileAway(method)) {
      held_.push_back(Held{targetId, method, std::move(argument), std::move(answer)});
      return;
    }
    queued(this, [answer] { answer(callError("no message hub"), Json()); });
    return;
  }
  const std::uint64_t call = nextCall_++;
  Json message = Json::object();
  message["type"] = "call";
  message["call"] = call;
  message["to"] = targetId;
  message["method"] = method;
  message["argument"] = std::move(argument);
  if (!sendFrame(message)) {
    queued(this, [answer] { answer(callError("the call was not sent"), Json()); });
    return;
  }
  waiting_[call] = std::move(answer);
}

void WindowHubClient::createWindow(Json startObject, WindowCreated done) {
  std::string text = startObject.dump();
  if (connected_) {
    const std::uint64_t request = nextOpen_++;
    Json message = Json::object();
    message["type"] = "open";
    message["request"] = request;
    message["start"] = text;
    if (sendFrame(message)) {
      opening_[request] = {std::move(text), std::move(done)};
      return;
    }
  }
  // Alone: the window starts with the operations its opener gives it right away, its start object
  // in its environment.
  if (text.size() > window_session::kEnvironmentStartLimit) {
    logWarn("without the message hub a start object of {} bytes cannot be handed to a new window", text.size());
    if (done) done(std::nullopt);
    return;
  }
  const int id = nextLocalId_++;
  PendingSpawn spawn;
  spawn.text = std::move(text);
  unspawned_[id] = std::move(spawn);
  std::weak_ptr<bool> alive = alive_;
  queued(this, [this, alive, id] {
    if (!alive.lock()) return;
    auto it = unspawned_.find(id);
    if (it == unspawned_.end()) return;
    PendingSpawn pending = std::move(it->second);
    unspawned_.erase(it);
    window_session::Spawn spawn;
    spawn.id = id;
    spawn.startText = std::move(pending.text);
    spawn.token = token_;
    spawn.controls = std::move(pending.controls);
    window_session::spawn(spawn);
  });
  if (done) done(WindowController(id, this));
}

void WindowHubClient::control(int targetId, Json operation) {
  if (targetId == id_ || formerIds_.count(targetId)) {
    std::weak_ptr<bool> alive = alive_;
    queued(this, [this, alive, operation] {
      if (alive.lock()) applyControl(operation);
    });
    return;
  }
  if (auto it = unspawned_.find(targetId); it != unspawned_.end()) {
    it->second.controls.push_back(std::move(operation));
    return;
  }
  Json message = Json::object();
  message["type"] = "control";
  message["to"] = targetId;
  message["control"] = std::move(operation);
  sendFrame(message);
}

void WindowHubClient::finish(std::chrono::milliseconds limit) {
  finishing_ = true;
  handler_ = nullptr;
  QElapsedTimer clock;
  clock.start();
  while (connected_ && (socket_.bytesToWrite() > 0 || !waiting_.empty()) && clock.elapsed() < limit.count()) {
    const int left = static_cast<int>(std::max<qint64>(1, limit.count() - clock.elapsed()));
    if (socket_.bytesToWrite() > 0)
      socket_.waitForBytesWritten(std::min(left, 50));
    else
      QCoreApplication::processEvents(QEventLoop::AllEvents, std::min(left, 20));
  }
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [call, done] : waiting) done(callError("the window closed before the answer came"), Json());
  auto held = std::move(held_);
  held_.clear();
  for (Held& call : held) {
    logWarn("the window closed before a main window came back: its {} was not sent", call.method);
    call.done(callError("the window closed before the main window came back"), Json());
  }
  attempt_.reset();
  const bool wasConnected = connected_;
  connected_ = false;
  if (wasConnected) socket_.disconnectFromServer();
}

}  // namespace lumiqo::ui::windows
