#include "ui/toolbox/javascript_runtime.h"

#include <QCoreApplication>
#include <QPointer>

#include "network/components/js/file_bridge.h"
#include "network/components/js/md5_bridge.h"
#include "network/components/manager/script_manager.h"
#include "ui/engine/engine_handle.h"

namespace lumiqo::ui::toolbox {

using namespace widgets;

namespace {
constexpr const char* kFileName = "javascript.js";
}  // namespace

// The realm; touched on the engine's loop only.
struct JavaScriptRuntime::Slot {
  std::shared_ptr<JsRealm> realm;
};

JavaScriptRuntime::JavaScriptRuntime(EngineHandle& engine, QObject* parent)
    : QObject(parent), engine_(engine), slot_(std::make_shared<Slot>()) {
  QPointer<JavaScriptRuntime> self(this);
  auto slot = slot_;
  Engine* core = &engine_.engine();
  engine_.post([slot, self, core]() -> asio::awaitable<void> {
    std::shared_ptr<ScriptManager> store = co_await core->scripts();
    JsEngine& js = store->jsRuntime();
    Md5Bridge::registerMd5(js);
    FileBridge::registerFile(js);
    slot->realm = js.openRealm();
    // Lines travel to the UI thread through the application object; only there is the page
    // looked at.
    slot->realm->setHandler("ConsoleLog", [self](const Json& call) -> JsReply {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, call] {
            if (self && self->onConsoleLog) self->onConsoleLog(call);
          },
          Qt::QueuedConnection);
      return {};
    });
  });
}

JavaScriptRuntime::~JavaScriptRuntime() {
  auto slot = slot_;
  slot_.reset();
  engine_.post([slot]() { slot->realm.reset(); });
}

void JavaScriptRuntime::run(const QString& source, std::function<void(Outcome)> done) {
  auto slot = slot_;
  std::string text = source.toStdString();
  engine_.post(
      this,
      [slot, text]() -> asio::awaitable<bool> {
        if (!slot->realm) throw ScriptError("The JavaScript runtime could not be opened");
        co_await slot->realm->evaluate(text, kFileName);
        co_return true;
      },
      [done = std::move(done)](EngineOutcome<bool> outcome) {
        Outcome result;
        if (outcome.failure) {
          try {
            std::rethrow_exception(outcome.failure);
          } catch (const JsSyntaxError& e) {
            result.error = QString::fromStdString(e.what());
            result.syntax = CodeEditor::SyntaxProblem{e.line(), e.column(), QString::fromStdString(e.what())};
          } catch (const std::exception& e) {
            result.error = QString::fromStdString(e.what());
          } catch (...) {
            result.error = QStringLiteral("script error");
          }
        }
        done(std::move(result));
      });
}

void JavaScriptRuntime::checkSyntax(const QString& source,
                                    std::function<void(std::optional<CodeEditor::SyntaxProblem>)> answer) {
  std::string text = source.toStdString();
  Engine* core = &engine_.engine();
  engine_.post(
      this,
      [core, text]() -> asio::awaitable<Json> {
        std::shared_ptr<ScriptManager> store = co_await core->scripts();
        Json problem = nullptr;
        try {
          store->jsRuntime().compile(text, kFileName);
        } catch (const JsSyntaxError& e) {
          problem = Json{{"line", e.line()}, {"column", e.column()}, {"message", e.what()}};
        }
        co_return problem;
      },
      [answer = std::move(answer)](EngineOutcome<Json> outcome) {
        if (!outcome.ok() || outcome.value.is_null()) {
          answer(std::nullopt);
          return;
        }
        answer(CodeEditor::SyntaxProblem{outcome.value["line"].get<int>(), outcome.value["column"].get<int>(),
                                         QString::fromStdString(outcome.value["message"].get<std::string>())});
      });
}

void JavaScriptRuntime::setLimits(JsLimits limits) {
  Engine* core = &engine_.engine();
  engine_.post([core, limits]() -> asio::awaitable<void> {
    std::shared_ptr<ScriptManager> store = co_await core->scripts();
    store->jsRuntime().setLimits(limits);
  });
}

}  // namespace lumiqo::ui::toolbox
