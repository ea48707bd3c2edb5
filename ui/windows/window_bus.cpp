#include "ui/windows/window_bus.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "base/logger.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::windows {

namespace journal = testing::journal;

namespace {
// Values cross as text, as between processes: nothing but JSON reaches the other side.
Json copied(const Json& value) { return Json::parse(value.dump()); }

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}
}  // namespace

// ---- controller ----

void WindowController::send(Json operation) const {
  if (!bus_) {
    logWarn("no window messages: \"{}\" for window {} is dropped", operation.value("op", ""), id_);
    return;
  }
  bus_->control(id_, std::move(operation));
}

void WindowController::setTitle(const QString& title) const {
  send(Json{{"op", "setTitle"}, {"title", title.toStdString()}});
}

void WindowController::setFrame(const QRectF& frame) const {
  send(Json{{"op", "setFrame"},
            {"left", frame.left()},
            {"top", frame.top()},
            {"width", frame.width()},
            {"height", frame.height()}});
}

void WindowController::center() const { send(Json{{"op", "center"}}); }
void WindowController::show() const { send(Json{{"op", "show"}}); }
void WindowController::close() const { send(Json{{"op", "close"}}); }

// ---- bus ----

void WindowBus::applyControl(const Json& operation) const {
  if (controlHandler_) controlHandler_(operation);
}

void WindowBus::tellPeerLeft(int windowId) const {
  if (peerLeft_) peerLeft_(windowId);
}

WindowBus::Answer WindowBus::journaled(const std::string& method, Answer done) {
  return [method, done = std::move(done)](std::exception_ptr failure, Json answer) {
    Json line = Json::object();
    line["kind"] = "answer";
    line["method"] = method;
    line["ok"] = !failure;
    if (failure)
      line["error"] = failureText(failure);
    else
      line["value"] = answer;
    journal::record(line);
    if (done) done(failure, std::move(answer));
  };
}

void WindowBus::journalCall(int callerId, const std::string& method) {
  Json line = Json::object();
  line["kind"] = "call";
  line["from"] = callerId;
  line["method"] = method;
  journal::record(line);
}

// ---- in-memory hub ----

MemoryWindowHub::MemoryWindowHub(QObject* parent) : QObject(parent) {}

MemoryWindowHub::~MemoryWindowHub() {
  for (auto& [id, window] : windows_) window->hub_ = nullptr;
}

int MemoryWindowHub::nextUnused() {
  while (used_.count(nextId_)) ++nextId_;
  return nextId_;
}

std::shared_ptr<MemoryWindowBus> MemoryWindowHub::connect(int id) {
  if (id < 0) id = nextUnused();
  if (used_.count(id)) throw std::invalid_argument("window id " + std::to_string(id) + " was given before");
  used_.insert(id);
  std::shared_ptr<MemoryWindowBus> bus(new MemoryWindowBus(this, id));
  windows_[id] = bus.get();
  return bus;
}

std::vector<Json> MemoryWindowHub::controls(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? std::vector<Json>{} : it->second;
}

void MemoryWindowHub::drop(int id) {
  windows_.erase(id);
  // Calls waiting for the window's answer fail now.
  std::vector<std::shared_ptr<InFlight>> orphaned;
  std::erase_if(inFlight_, [&](const std::shared_ptr<InFlight>& call) {
    if (call->finished) return true;
    if (call->target != id) return false;
    orphaned.push_back(call);
    return true;
  });
  std::vector<int> others;
  for (auto& [other, window] : windows_) others.push_back(other);
  QPointer<MemoryWindowHub> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, orphaned, others, id] {
        for (const auto& call : orphaned) {
          if (call->finished) continue;
          call->finished = true;
          call->done(std::make_exception_ptr(WindowCallError("the window closed before it answered")), Json());
        }
        if (!self) return;
        for (int other : others) {
          auto it = self->windows_.find(other);
          if (it != self->windows_.end()) it->second->tellPeerLeft(id);
        }
      },
      Qt::QueuedConnection);
}

void MemoryWindowHub::route(int callerId, int targetId, const std::string& method, Json argument,
                            WindowBus::Answer done) {
  auto call = std::make_shared<InFlight>();
  call->target = targetId;
  call->done = std::move(done);
  // Delivered later on the loop, as a message between processes would be.
  QMetaObject::invokeMethod(
      this,
      [this, call, callerId, targetId, method, argument = copied(argument)]() mutable {
        auto fail = [call](const std::string& text) {
          if (call->finished) return;
          call->finished = true;
          call->done(std::make_exception_ptr(WindowCallError(text)), Json());
        };
        auto target = windows_.find(targetId);
        if (target == windows_.end()) return fail("no such window");
        MemoryWindowBus* window = target->second;
        if (!window->handler_) return fail("no handler");
        std::erase_if(inFlight_, [](const std::shared_ptr<InFlight>& c) { return c->finished; });
        inFlight_.push_back(call);
        QPointer<MemoryWindowHub> hub(this);
        WindowBus::Reply reply([hub, call](bool ok, Json value) {
          Json answer = copied(value);
          auto deliver = [call, ok, answer] {
            if (call->finished) return;
            call->finished = true;
            if (ok)
              call->done(nullptr, answer);
            else
              call->done(std::make_exception_ptr(
                             WindowCallError(answer.is_string() ? answer.get<std::string>() : answer.dump())),
                         Json());
          };
          if (hub) QMetaObject::invokeMethod(hub.data(), deliver, Qt::QueuedConnection);
        });
        WindowBus::journalCall(callerId, method);
        try {
          window->handler_(method, argument, callerId, reply);
        } catch (const std::exception& e) {
          reply.fail(e.what());
        }
      },
      Qt::QueuedConnection);
}

void MemoryWindowHub::control(int targetId, Json operation) {
  controls_[targetId].push_back(operation);
  QPointer<MemoryWindowHub> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, targetId, operation = copied(operation)] {
        if (!self) return;
        auto it = self->windows_.find(targetId);
        if (it != self->windows_.end()) it->second->applyControl(operation);
      },
      Qt::QueuedConnection);
}

int MemoryWindowHub::createWindow(Json startObject) {
  int id = nextUnused();
  used_.insert(id);
  created_.push_back({id, copied(startObject)});
  return id;
}

MemoryWindowBus::~MemoryWindowBus() {
  *alive_ = false;
  if (hub_) hub_->drop(id_);
  auto waiting = std::move(waiting_);
  for (auto& [call, done] : waiting) {
    done(std::make_exception_ptr(WindowCallError("the window closed before the answer came")), Json());
  }
}

void MemoryWindowBus::invokeMethod(int targetId, const std::string& method, Json argument, Answer done) {
  Answer answer = journaled(method, std::move(done));
  if (!hub_) {
    QMetaObject::invokeMethod(
        qApp, [answer] { answer(std::make_exception_ptr(WindowCallError("not connected")), Json()); },
        Qt::QueuedConnection);
    return;
  }
  const unsigned long long call = nextCall_++;
  waiting_[call] = std::move(answer);
  std::weak_ptr<bool> alive = alive_;
  hub_->route(id_, targetId, method, std::move(argument), [this, alive, call](std::exception_ptr failure, Json answer) {
    auto token = alive.lock();
    if (!token || !*token) return;
    auto it = waiting_.find(call);
    if (it == waiting_.end()) return;
    Answer answerTo = std::move(it->second);
    waiting_.erase(it);
    answerTo(failure, std::move(answer));
  });
}

void MemoryWindowBus::createWindow(Json startObject, WindowCreated done) {
  if (!hub_) {
    if (done) done(std::nullopt);
    return;
  }
  int id = hub_->createWindow(std::move(startObject));
  if (done) done(WindowController(id, this));
}

void MemoryWindowBus::control(int targetId, Json operation) {
  if (hub_)
    hub_->control(targetId, std::move(operation));
  else if (targetId == id_)
    applyControl(operation);
}

}  // namespace lumiqo::ui::windows
