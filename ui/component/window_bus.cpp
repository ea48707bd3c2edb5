#include "ui/component/window_bus.h"

#include <QMetaObject>

namespace lumiqo::ui {

namespace {
// Values cross as text, as between processes: nothing but JSON reaches the other side.
Json copied(const Json& value) { return Json::parse(value.dump()); }
}  // namespace

MemoryWindowHub::MemoryWindowHub(QObject* parent) : QObject(parent) {}

MemoryWindowHub::~MemoryWindowHub() {
  for (auto& [id, window] : windows_) window->hub_ = nullptr;
}

std::shared_ptr<MemoryWindowBus> MemoryWindowHub::connect(int id) {
  if (id < 0) {
    while (windows_.count(nextId_)) ++nextId_;
    id = nextId_;
  }
  if (windows_.count(id)) throw std::invalid_argument("window id " + std::to_string(id) + " is taken");
  std::shared_ptr<MemoryWindowBus> bus(new MemoryWindowBus(this, id));
  windows_[id] = bus.get();
  return bus;
}

void MemoryWindowHub::drop(int id) { windows_.erase(id); }

void MemoryWindowHub::route(int callerId, int targetId, const std::string& method, Json argument,
                            WindowBus::Answer done) {
  // Delivered later on the loop, as a message between processes would be.
  QMetaObject::invokeMethod(
      this,
      [this, callerId, targetId, method, argument = copied(argument), done = std::move(done)]() mutable {
        auto target = windows_.find(targetId);
        if (target == windows_.end()) {
          done(std::make_exception_ptr(WindowCallError("no window " + std::to_string(targetId))), Json());
          return;
        }
        MemoryWindowBus* window = target->second;
        if (!window->handler_) {
          done(std::make_exception_ptr(WindowCallError("window " + std::to_string(targetId) + " takes no calls")),
               Json());
          return;
        }
        QPointer<MemoryWindowHub> hub(this);
        WindowBus::Reply reply([hub, done](bool ok, Json value) {
          Json answer = copied(value);
          auto deliver = [done, ok, answer] {
            if (ok) done(nullptr, answer);
            else done(std::make_exception_ptr(WindowCallError(answer.is_string() ? answer.get<std::string>() : answer.dump())), Json());
          };
          if (hub) QMetaObject::invokeMethod(hub.data(), deliver, Qt::QueuedConnection);
        });
        try {
          window->handler_(method, argument, callerId, reply);
        } catch (const std::exception& e) {
          reply.fail(e.what());
        }
      },
      Qt::QueuedConnection);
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
  if (!hub_) {
    done(std::make_exception_ptr(WindowCallError("not connected")), Json());
    return;
  }
  const unsigned long long call = nextCall_++;
  waiting_[call] = std::move(done);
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

}  // namespace lumiqo::ui
