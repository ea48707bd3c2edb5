#include "ui/component/multi_window.h"

#include <map>
#include <stdexcept>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async_signal.h"
#include "base/logger.h"
#include "network/bin/proxy_server.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/manager/script_manager.h"
#include "network/util/device_utils.h"
#include "ui/engine/engine_handle.h"
#include "ui/utils/seams.h"

namespace lumiqo::ui {

std::string_view operationName(Operation operation) {
  switch (operation) {
    case Operation::add: return "add";
    case Operation::update: return "update";
    case Operation::delete_: return "delete";
    case Operation::enabled: return "enabled";
    case Operation::refresh: return "refresh";
  }
  return "refresh";
}

Operation operationOf(std::string_view name) {
  for (Operation op : {Operation::add, Operation::update, Operation::delete_, Operation::enabled, Operation::refresh}) {
    if (operationName(op) == name) return op;
  }
  throw std::invalid_argument("unknown operation \"" + std::string(name) + "\"");
}

namespace {

std::size_t ruleIndex(const Json& argument, std::size_t ruleCount) {
  const Json& index = argument.at("index");
  if (!index.is_number_integer()) throw std::invalid_argument("\"index\" is not an integer");
  long long value = index.get<long long>();
  if (value < 0 || static_cast<unsigned long long>(value) >= ruleCount) {
    throw std::out_of_range("rule index " + std::to_string(value) + " outside 0.." + std::to_string(ruleCount));
  }
  return static_cast<std::size_t>(value);
}

std::shared_ptr<RequestRewriteRule> ruleOf(const Json& argument) {
  const Json& rule = argument.at("rule");
  if (!rule.is_object()) throw std::invalid_argument("\"rule\" is not a map");
  return RequestRewriteRule::formJson(rule);
}

std::optional<RewriteItems> itemsOf(const Json& argument, bool required) {
  auto it = argument.find("items");
  if (it == argument.end() || it->is_null()) {
    if (required) throw std::invalid_argument("\"items\" is missing");
    return std::nullopt;
  }
  if (!it->is_array()) throw std::invalid_argument("\"items\" is not a list");
  RewriteItems items;
  for (const Json& item : *it) {
    if (!item.is_object()) throw std::invalid_argument("an item is not a map");
    items.push_back(RewriteItem::fromJson(item));
  }
  return items;
}

// Sends one console line to a window over the bus and completes when it answered; a failure
// makes the store drop that window's subscription.
struct BusLink {
  QPointer<QObject> context;
  WindowBus* bus = nullptr;
};

// The answer of one send, awaited on the engine's loop.
struct PendingSend {
  AsyncSignal signal;
  bool done = false;
  std::exception_ptr failure;
};

// Longest wait for a console window's answer before its subscription counts as failed.
constexpr std::chrono::seconds kSendLimit{30};

asio::awaitable<void> sendOverBus(std::shared_ptr<BusLink> link, int windowId, std::string method, Json argument) {
  auto pending = std::make_shared<PendingSend>();
  asio::any_io_executor loop = co_await asio::this_coro::executor;
  auto finish = [pending, loop](std::exception_ptr failure) {
    asio::post(loop, [pending, failure] {
      pending->done = true;
      pending->failure = failure;
      pending->signal.notify();
    });
  };
  bool posted = false;
  if (QObject* context = link->context.data()) {
    posted = QMetaObject::invokeMethod(
        context,
        [link, windowId, method, argument, finish] {
          if (!link->bus) {
            finish(std::make_exception_ptr(WindowCallError("the window messages are closed")));
            return;
          }
          link->bus->invokeMethod(windowId, method, argument, [finish](std::exception_ptr failure, Json) { finish(failure); });
        },
        Qt::QueuedConnection);
  }
  if (!posted) throw WindowCallError("the window messages are closed");
  auto deadline = std::chrono::steady_clock::now() + kSendLimit;
  while (!pending->done) {
    if (std::chrono::steady_clock::now() >= deadline) throw WindowCallError("the window did not answer");
    co_await pending->signal.wait(kSendLimit);
  }
  if (pending->failure) std::rethrow_exception(pending->failure);
}

}  // namespace

MainWindowHandler::MainWindowHandler(WindowBus& bus, EngineHandle& engine, Scheduler& scheduler, QObject* parent)
    : QObject(parent), bus_(bus), engine_(engine), scheduler_(scheduler) {
  bus_.setMethodHandler([this](const std::string& method, const Json& argument, int callerId, WindowBus::Reply reply) {
    handle(method, argument, callerId, std::move(reply));
  });
  // Console lines of scripts reach subscribed windows through this window's bus.
  auto link = std::make_shared<BusLink>();
  link->context = this;
  link->bus = &bus_;
  engine_.post([link, loop = engine_.engine().executor()]() {
    ScriptManager::setWindowSender(loop, [link](int windowId, std::string method, Json argument) {
      return sendOverBus(link, windowId, std::move(method), std::move(argument));
    });
  });
  connect(this, &QObject::destroyed, [link] { link->bus = nullptr; });
  QPointer<MainWindowHandler> self(this);
  engine_.beforeStop([self] {
    if (self) self->flushPendingSave();
  });
}

MainWindowHandler::~MainWindowHandler() {
  *alive_ = false;
  bus_.setMethodHandler({});
  engine_.post([]() { ScriptManager::setWindowSender({}, {}); });
}

void MainWindowHandler::handle(const std::string& method, const Json& argument, int callerId, WindowBus::Reply reply) {
  auto answerWith = [reply](auto outcome, Json value) {
    if (!outcome.ok()) reply.fail(outcome.errorText());
    else reply.answer(std::move(value));
  };

  if (method == "getProxyInfo") {
    engine_.post(
        this,
        []() -> Json {
          ProxyServer* current = ProxyServer::current();
          if (!current || !current->running()) return nullptr;
          return Json{{"host", "127.0.0.1"}, {"port", current->server->port()}};
        },
        [reply](EngineOutcome<Json> outcome) {
          if (!outcome.ok()) reply.answer(nullptr);  // no engine: no local proxy
          else reply.answer(outcome.value);
        });
  } else if (method == "refreshScript") {
    Engine* engine = &engine_.engine();
    engine_.post(
        this,
        [engine]() -> asio::awaitable<void> {
          std::shared_ptr<ScriptManager> scripts = co_await engine->scripts();
          scripts->reloadScript();
        },
        [answerWith](EngineOutcome<void> outcome) { answerWith(outcome, "done"); });
  } else if (method == "refreshRequestRewrite") {
    try {
      if (!argument.is_object()) throw std::invalid_argument("the argument is not a map");
      const Json& name = argument.at("operation");
      if (!name.is_string()) throw std::invalid_argument("\"operation\" is not text");
      Operation operation = operationOf(name.get<std::string>());
      handleRefreshRewrite(operation, argument, [reply](std::exception_ptr failure) {
        if (failure) reply.fail(describeFailure(failure));
        else reply.answer("done");
      });
    } catch (const std::exception& e) {
      reply.fail(e.what());
    }
  } else if (method == "getApplicationSupportDirectory") {
    reply.answer(engine_.options().supportDir.string());
  } else if (method == "launchUrl") {
    if (!argument.is_string()) {
      reply.fail("the address is not text");
      return;
    }
    reply.answer(launchUrl(QString::fromStdString(argument.get<std::string>())));
  } else if (method == "registerConsoleLog") {
    engine_.post(
        this, [callerId]() { ScriptManager::registerConsoleLog(callerId); },
        [answerWith](EngineOutcome<void> outcome) { answerWith(outcome, "done"); });
  } else if (method == "deviceId") {
    engine_.post(
        this, []() -> asio::awaitable<Json> {
          std::optional<std::string> id = co_await DeviceUtils::desktopDeviceId();
          if (id) co_return Json(*id);
          co_return Json(nullptr);
        },
        [reply](EngineOutcome<Json> outcome) {
          if (!outcome.ok()) reply.fail(outcome.errorText());
          else reply.answer(outcome.value);
        });
  } else {
    reply.answer("done");
  }
}

void MainWindowHandler::handleRefreshRewrite(Operation operation, const Json& argument,
                                             std::function<void(std::exception_ptr)> done) {
  Engine* engine = &engine_.engine();
  engine_.post(
      this,
      [engine, operation, argument]() {
        RequestRewriteManager& store = engine->rewrites();
        switch (operation) {
          case Operation::add: {
            auto rule = ruleOf(argument);
            auto items = itemsOf(argument, true);
            store.addRule(rule, std::move(*items));
            break;
          }
          case Operation::update: {
            std::size_t index = ruleIndex(argument, store.rules.size());
            auto rule = ruleOf(argument);
            auto items = itemsOf(argument, false);
            // The rule keeps the items file this store holds for it; given items are written
            // there, and without items its actions stay as they are.
            rule->rewritePath = store.rules[index]->rewritePath;
            store.updateRule(index, rule, std::move(items));
            break;
          }
          case Operation::delete_: store.forgetRule(ruleIndex(argument, store.rules.size())); break;
          case Operation::enabled: {
            const Json& enabled = argument.at("enabled");
            if (!enabled.is_boolean()) throw std::invalid_argument("\"enabled\" is not a bool");
            store.enabled = enabled.get<bool>();
            break;
          }
          case Operation::refresh: break;
        }
      },
      [this, done = std::move(done)](EngineOutcome<void> outcome) {
        if (outcome.ok()) scheduleSave();
        done(outcome.failure);
      });
}

void MainWindowHandler::scheduleSave() {
  if (savePending_) return;
  savePending_ = true;
  const unsigned generation = ++saveGeneration_;
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kSaveDelay, [this, alive, generation] {
    auto token = alive.lock();
    if (!token || !*token || !savePending_ || generation != saveGeneration_) return;
    save();
  });
}

void MainWindowHandler::save() {
  savePending_ = false;
  Engine* engine = &engine_.engine();
  engine_.post([engine]() { engine->rewrites().flushRequestRewriteConfig(); });
}

void MainWindowHandler::flushPendingSave() {
  if (!savePending_) return;
  ++saveGeneration_;
  save();
}

namespace multi_window {

namespace {
class EmptyScreen final : public Screen {
 public:
  explicit EmptyScreen(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  QWidget* build(QWidget* parent) override {
    auto* area = new QWidget(parent);
    area->setObjectName(QStringLiteral("emptyScreen"));
    return area;
  }

 private:
  std::string name_;
};
}  // namespace

namespace {
std::map<std::string, ScreenFactory>& screens() {
  static std::map<std::string, ScreenFactory> table;
  return table;
}
}  // namespace

void registerScreen(std::string name, ScreenFactory factory) { screens()[std::move(name)] = std::move(factory); }

std::shared_ptr<Screen> multiWindow(int windowId, const Json& startObject) {
  std::string name;
  if (auto it = startObject.find("name"); it != startObject.end() && it->is_string()) name = it->get<std::string>();
  if (auto it = screens().find(name); it != screens().end()) return it->second(windowId, startObject);
  return std::make_shared<EmptyScreen>(std::move(name));
}

MainWindowHandler* registerMethodHandler(WindowBus& bus, EngineHandle& engine, QObject* owner) {
  static bool installed = false;
  if (installed) return nullptr;
  installed = true;
  return new MainWindowHandler(bus, engine, Scheduler::qt(), owner);
}

}  // namespace multi_window

}  // namespace lumiqo::ui
