#include "ui/app/multi_window.h"

#include <map>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <stdexcept>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/async_signal.h"
#include "base/logger.h"
#include "network/proxy_server.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/manager/script_manager.h"
#include "network/services/device_utils.h"
#include "ui/widgets/key_handlers.h"
#include "ui/windows/window_call.h"
#include "ui/engine/engine_handle.h"
#include "ui/core/seams.h"
#include "l10n/texts_tools.h"

namespace lumiqo::ui::windows {

using namespace theme;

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
  return RequestRewriteRule::fromJson(rule);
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

// Sends one console line and completes when the window answered; a failure makes the store drop
// that window's subscription.
asio::awaitable<void> sendConsoleLine(std::shared_ptr<WindowLink> link, int windowId, std::string method,
                                      Json argument) {
  co_await callWindow(std::move(link), windowId, std::move(method), std::move(argument));
}

}  // namespace

MainWindowHandler::MainWindowHandler(WindowBus& bus, EngineHandle& engine, Seams& seams, Scheduler& scheduler,
                                     QObject* parent)
    : QObject(parent), bus_(bus), engine_(engine), seams_(seams), save_(scheduler, kSaveDelay, [this] { save(); }) {
  bus_.setMethodHandler([this](const std::string& method, const Json& argument, int callerId, WindowBus::Reply reply) {
    handle(method, argument, callerId, std::move(reply));
  });
  // Console lines of scripts reach subscribed windows through this window's bus; a window that
  // leaves loses its subscription (ids are not given twice, so nothing reaches a later window).
  auto link = std::make_shared<WindowLink>();
  link->context = this;
  link->bus = &bus_;
  engine_.post([link, loop = engine_.engine().executor()]() {
    ScriptManager::setWindowSender(loop, [link](int windowId, std::string method, Json argument) {
      return sendConsoleLine(link, windowId, std::move(method), std::move(argument));
    });
  });
  connect(this, &QObject::destroyed, [link] { link->bus = nullptr; });
  bus_.setPeerLeftHandler(
      [this](int windowId) { engine_.post([windowId]() { ScriptManager::removeLogHandler(windowId); }); });
  QPointer<MainWindowHandler> self(this);
  engine_.beforeStop([self] {
    if (self) self->flushPendingSave();
  });
}

MainWindowHandler::~MainWindowHandler() {
  bus_.setMethodHandler({});
  bus_.setPeerLeftHandler({});
  engine_.post([]() { ScriptManager::setWindowSender({}, {}); });
}

void MainWindowHandler::handle(const std::string& method, const Json& argument, int callerId, WindowBus::Reply reply) {
  auto answerWith = [reply](auto outcome, Json value) {
    if (!outcome.ok())
      reply.fail(outcome.errorText());
    else
      reply.answer(std::move(value));
  };

  if (method == "getProxyInfo") {
    Engine* engine = &engine_.engine();
    engine_.post(
        this,
        [engine]() -> Json {
          ProxyServer* current = engine->currentServer();
          if (!current || !current->running()) return nullptr;
          return Json{{"host", "127.0.0.1"}, {"port", current->server->port()}};
        },
        [reply](EngineOutcome<Json> outcome) {
          if (!outcome.ok())
            reply.answer(nullptr);  // no engine: no local proxy
          else
            reply.answer(outcome.value);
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
        if (failure)
          reply.fail(describeFailure(failure));
        else
          reply.answer("done");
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
    reply.answer(launchUrl(seams_.urlLauncher(), QString::fromStdString(argument.get<std::string>())));
  } else if (method == "registerConsoleLog") {
    engine_.post(
        this, [callerId]() { ScriptManager::registerConsoleLog(callerId); },
        [answerWith](EngineOutcome<void> outcome) { answerWith(outcome, "done"); });
  } else if (method == "deviceId") {
    engine_.post(
        this,
        []() -> asio::awaitable<Json> {
          std::optional<std::string> id = co_await DeviceUtils::desktopDeviceId();
          if (id) co_return Json(*id);
          co_return Json(nullptr);
        },
        [reply](EngineOutcome<Json> outcome) {
          if (!outcome.ok())
            reply.fail(outcome.errorText());
          else
            reply.answer(outcome.value);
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
          // The rule goes with its items file (the rules window may hold none for a rule it added).
          case Operation::delete_: store.removeIndex({ruleIndex(argument, store.rules.size())}); break;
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
        if (outcome.ok()) save_.schedule();
        done(outcome.failure);
      });
}

void MainWindowHandler::save() {
  Engine* engine = &engine_.engine();
  engine_.post([engine]() { engine->rewrites().flushRequestRewriteConfig(); });
}

void MainWindowHandler::flushPendingSave() {
  if (save_.takePending()) save();
}

namespace multi_window {

namespace {
// The screen of a start object whose "name" has no screen: an empty area.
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

std::map<std::string, ScreenFactory>& screens() {
  static std::map<std::string, ScreenFactory> table;
  return table;
}

std::string nameOf(const Json& startObject) {
  auto it = startObject.find("name");
  return it != startObject.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

template <typename F>
auto readMessage(const char* key, F read) {
  try {
    return read();
  } catch (const StartError&) {
    throw;
  } catch (const std::exception& e) {
    throw StartError(std::string("\"") + key + "\" is no message: " + e.what());
  }
}
}  // namespace

void registerScreen(std::string name, ScreenFactory factory) { screens()[std::move(name)] = std::move(factory); }

const std::vector<std::string>& screenNames() {
  static const std::vector<std::string> names = {
      "RequestEditor", "HttpBodyWidget", "EncoderWidget", "ScriptWidget",  "RequestRewriteWidget", "QrCodePage",
      "CertHashPage",  "JavaScript",     "RegExpPage",    "TimestampPage", "ScriptConsoleWidget"};
  return names;
}

std::string_view encoderTypeName(EncoderType type) {
  switch (type) {
    case EncoderType::url: return "url";
    case EncoderType::base64: return "base64";
    case EncoderType::unicode: return "unicode";
    case EncoderType::md5: return "md5";
  }
  return "url";
}

EncoderType encoderTypeOf(std::string_view name) {
  for (EncoderType type : {EncoderType::url, EncoderType::base64, EncoderType::unicode, EncoderType::md5}) {
    if (encoderTypeName(type) == name) return type;
  }
  return EncoderType::url;
}

std::shared_ptr<HttpRequest> startRequest(const Json& startObject) {
  const Json* request = member(startObject, "request");
  if (!request || request->is_null()) return nullptr;
  if (!request->is_object()) throw StartError("\"request\" is not an object");
  return readMessage("request", [request] { return HttpRequest::fromJson(*request); });
}

std::shared_ptr<HttpMessage> startMessage(const Json& startObject) {
  const Json* message = member(startObject, "httpMessage");
  if (!message) throw StartError("\"httpMessage\" is missing");
  if (!message->is_object()) throw StartError("\"httpMessage\" is not an object");
  return readMessage("httpMessage", [message] { return HttpMessage::fromJson(*message); });
}

EncoderType startEncoderType(const Json& startObject) {
  const Json* type = member(startObject, "type");
  if (!type) throw StartError("\"type\" is missing");
  if (!type->is_string()) throw StartError("\"type\" is not a text");
  return encoderTypeOf(type->get<std::string>());
}

std::optional<std::string> startText(const Json& startObject) {
  const Json* text = member(startObject, "text");
  if (!text || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

void checkStartObject(const Json& startObject) {
  if (!startObject.is_object()) throw StartError("the start object is not a JSON object");
  const std::string name = nameOf(startObject);
  if (name == "RequestEditor")
    startRequest(startObject);
  else if (name == "HttpBodyWidget")
    startMessage(startObject);
  else if (name == "EncoderWidget")
    startEncoderType(startObject);
}

std::shared_ptr<Screen> multiWindow(int windowId, const Json& startObject, const ToolContext& tools) {
  checkStartObject(startObject);
  std::string name = nameOf(startObject);
  if (auto it = screens().find(name); it != screens().end()) return it->second(windowId, startObject, tools);
  return std::make_shared<EmptyScreen>(std::move(name));
}

MainWindowHandler* registerMethodHandler(WindowBus& bus, EngineHandle& engine, Seams& seams, QObject* owner) {
  return new MainWindowHandler(bus, engine, seams, Scheduler::qt(), owner);
}

// ---- opening tool windows ----

double devicePixelRatioOf(QWidget* context) {
  if (context) return context->window()->devicePixelRatioF();
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

namespace {
// Creates the window; `place` runs with its controller once it exists.
void openWindow(WindowBus& bus, Json startObject, std::function<void(const WindowController&)> place) {
  bus.createWindow(std::move(startObject), [place](std::optional<WindowController> controller) {
    if (controller) place(*controller);
  });
}

void placeAndShow(const WindowController& controller, const QString& title, const QRectF& frame) {
  controller.setTitle(title);
  controller.setFrame(frame);
  controller.center();
  controller.show();
}
}  // namespace

void encodeWindow(WindowBus& bus, EncoderType type, QWidget* context, std::optional<std::string> text) {
  const double r = devicePixelRatioOf(context);
  Json start = Json::object();
  start["name"] = "EncoderWidget";
  start["type"] = std::string(encoderTypeName(type));
  start["text"] = text ? Json(*text) : Json(nullptr);
  QPointer<QWidget> caller(context);
  openWindow(bus, std::move(start), [caller, r](const WindowController& controller) {
    // The body viewer that asked may be gone by now: then nobody wants the window.
    if (!caller) {
      controller.close();
      return;
    }
    placeAndShow(controller, l10n::tr(l10n::texts_tools::encode), QRectF(80, 80, 900 * r, 600 * r));
  });
}

void openScriptConsoleWindow(WindowBus& bus, QWidget* context) {
  const double r = devicePixelRatioOf(context);
  openWindow(bus, Json{{"name", "ScriptConsoleWidget"}}, [r](const WindowController& controller) {
    placeAndShow(controller, l10n::tr(l10n::texts_tools::scriptConsole), QRectF(50, 0, 900 * r, 650 * r));
  });
}

void openHttpBodyWindow(WindowBus& bus, Json message, QWidget* context) {
  const double r = devicePixelRatioOf(context);
  const double height = context ? context->window()->height() : 600.0;
  const bool request = message.is_object() && message.value("_class", "") == "HttpRequest";
  Json start = Json::object();
  start["name"] = "HttpBodyWidget";
  start["httpMessage"] = std::move(message);
  start["inNewWindow"] = true;
  QPointer<QWidget> caller(context);
  openWindow(bus, std::move(start), [caller, request, r, height](const WindowController& controller) {
    if (!caller) {
      controller.close();
      return;
    }
    placeAndShow(controller, l10n::tr(request ? l10n::texts_tools::requestBody : l10n::texts_tools::responseBody),
                 QRectF(100, 100, 800 * r, height * r));
  });
}

}  // namespace multi_window

}  // namespace lumiqo::ui::windows
