#include "ui/tools/script_model.h"

#include <algorithm>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>

#include "base/logger.h"
#include "l10n/texts.h"
#include "l10n/texts_editors.h"
#include "network/util/file_util.h"
#include "ui/engine/engine_handle.h"

namespace lumiqo::ui::tools {

namespace texts = l10n::texts_editors;

namespace {

std::vector<ScriptRow> snapshot(const ScriptManager& store) { return snapshotOf<ScriptRow>(store.list); }

std::optional<std::size_t> indexOf(const ScriptManager& store, const std::shared_ptr<ScriptItem>& item) {
  return positionOf(store.list, item);
}

// The store, which must have loaded: a list that is not the file's is never written back.
asio::awaitable<std::shared_ptr<ScriptManager>> loadedStore(Engine* engine) {
  std::shared_ptr<ScriptManager> store = co_await engine->scripts();
  if (store->loadError()) throw std::runtime_error(*store->loadError());
  co_return store;
}

}  // namespace

ScriptModel::ScriptModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, windows::WindowBus* bus,
                         Scheduler& scheduler, QObject* parent)
    : StoreWindowModel(windowId, engine, prompts, bus, parent),
      save_(scheduler, kSaveDelay, [this] { save(false, {}); }) {}

ScriptModel::~ScriptModel() = default;

void ScriptModel::load() {
  Engine* engine = &this->engine().engine();
  loadRows(
      [engine]() -> asio::awaitable<StoreRows<ScriptRow>> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        co_return StoreRows<ScriptRow>{store->enabled, snapshot(*store)};
      },
      rows_);
}

bool ScriptModel::rowEnabled(int index) const {
  const ScriptRow* row = storeRow(rows_, index);
  return row && row->script.enabled;
}

void ScriptModel::reloadRows() {
  Engine* engine = &this->engine().engine();
  changeRows(
      [engine]() -> asio::awaitable<std::vector<ScriptRow>> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        co_return snapshot(*store);
      },
      rows_);
}

// ---- changes ----

void ScriptModel::setEnabled(bool on) {
  enabled_ = on;
  Engine* engine = &this->engine().engine();
  this->engine().post(
      this,
      [engine, on]() -> asio::awaitable<void> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        store->enabled = on;
      },
      [this](EngineOutcome<void> outcome) {
        if (outcome.ok()) refreshScript();
      });
}

void ScriptModel::setRowEnabled(int index, bool on) {
  ScriptRow* row = storeRow(rows_, index);
  if (!row) return;
  row->script.enabled = on;
  Engine* engine = &this->engine().engine();
  auto object = row->object;
  this->engine().post(
      this,
      [engine, object, on]() -> asio::awaitable<void> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        if (indexOf(*store, object)) object->enabled = on;
      },
      [this](EngineOutcome<void> outcome) {
        if (!outcome.ok()) return;
        refreshScript();
        Q_EMIT changed();
      });
}

void ScriptModel::enableStatus(bool flag) {
  std::vector<std::shared_ptr<ScriptItem>> objects = objectsAt(rows_, selection_.rows());
  Engine* engine = &this->engine().engine();
  changeRows(
      [engine, objects, flag]() -> asio::awaitable<std::vector<ScriptRow>> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        for (const auto& object : objects) {
          if (indexOf(*store, object)) object->enabled = flag;
        }
        co_return snapshot(*store);
      },
      rows_, [this] { refreshScript(); });
}

void ScriptModel::removeRows(std::vector<int> positions) {
  if (positions.empty()) return;
  std::sort(positions.begin(), positions.end(), std::greater<int>());
  std::vector<std::shared_ptr<ScriptItem>> objects = objectsAt(rows_, positions);
  QPointer<ScriptModel> self(this);
  prompts().confirm(l10n::tr(l10n::texts::confirmContent), [self, objects](bool accept) {
    if (!self || !accept) return;
    Engine* engine = &self->engine().engine();
    self->engine().post(
        self.data(),
        [engine, objects]() -> asio::awaitable<std::vector<ScriptRow>> {
          std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
          // From the highest position down: each removal leaves the rest where they were.
          for (const auto& object : objects) {
            if (auto at = indexOf(*store, object)) store->removeScript(*at);
          }
          co_return snapshot(*store);
        },
        [self](EngineOutcome<std::vector<ScriptRow>> outcome) {
          if (!self || !outcome.ok()) return;
          self->selection_.clear();
          self->takeRows(self->rows_, std::move(outcome.value));
          self->refreshScript();
          self->prompts().toast(l10n::tr(texts::deleteSuccessful));
        });
  });
}

void ScriptModel::removeRow(int index) {
  const ScriptRow* row = storeRow(rows_, index);
  if (!row) return;
  auto object = row->object;
  // The other rows move up: their selected positions would name other scripts.
  selection_.clear();
  Engine* engine = &this->engine().engine();
  changeRows(
      [engine, object]() -> asio::awaitable<std::vector<ScriptRow>> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        if (auto at = indexOf(*store, object)) store->removeScript(*at);
        co_return snapshot(*store);
      },
      rows_, [this] { refreshScript(); });
}

void ScriptModel::exportRows(std::vector<int> positions) {
  if (positions.empty()) return;
  Engine* engine = &this->engine().engine();
  exportWith(kExchangeFileName, "scripts", [engine, objects = objectsAt(rows_, positions)]() -> asio::awaitable<Json> {
    std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
    Json list = Json::array();
    for (const auto& object : objects) {
      Json entry = Json::object();
      entry["enabled"] = object->enabled;
      entry["name"] = object->name ? Json(*object->name) : Json(nullptr);
      entry["url"] = object->url;
      entry["script"] = store->getScript(object);
      list.push_back(std::move(entry));
    }
    co_return list;
  });
}

std::vector<ImportedScript> ScriptModel::readExchange(const Json& file, std::optional<std::string>& failure) {
  std::vector<ImportedScript> scripts;
  failure.reset();
  auto readOne = [](const Json& element) {
    if (!element.is_object()) throw std::invalid_argument("a script must be an object");
    ImportedScript imported;
    imported.item = ScriptItem::fromJson(element);
    // The script always gets a file of its own.
    imported.item->scriptPath.reset();
    auto script = element.find("script");
    if (script == element.end() || !script->is_string()) throw std::invalid_argument("\"script\" must be a text");
    imported.text = script->get<std::string>();
    return imported;
  };
  if (!file.is_array() && !file.is_object()) {
    failure = "the file holds neither a list of scripts nor one script";
    return scripts;
  }
  if (file.is_object()) {
    try {
      scripts.push_back(readOne(file));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    return scripts;
  }
  return readEach(file, texts::importedScript, readOne, failure);
}

void ScriptModel::importFile() {
  // Imported code runs on captured traffic: what would be added is shown first.
  importWith<ImportedScript>(
      {QStringLiteral("json")}, texts::notScriptsFile, &readExchange, texts::importRunsScripts,
      [](const std::vector<ImportedScript>& scripts) {
        QStringList lines;
        for (const ImportedScript& script : scripts) {
          lines << QString::fromStdString(script.item->name.value_or(l10n::tr(texts::noName).toStdString())) +
                       QStringLiteral("  ") + QString::fromStdString(script.item->url);
        }
        return lines;
      },
      [this](std::shared_ptr<std::vector<ImportedScript>> scripts, std::optional<std::string> failure) {
        addImported(std::move(scripts), std::move(failure));
      });
}

void ScriptModel::addImported(std::shared_ptr<std::vector<ImportedScript>> scripts,
                              std::optional<std::string> failure) {
  Engine* engine = &this->engine().engine();
  struct Added {
    std::string failure;
    // The script that does not compile: its place in the file and the engine's message.
    std::optional<std::size_t> syntaxAt;
  };
  this->engine().post(
      this,
      [engine, scripts]() -> asio::awaitable<Added> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        for (std::size_t i = 0; i < scripts->size(); ++i) {
          const ImportedScript& script = (*scripts)[i];
          try {
            // Compiled first, as Save does: a script that does not compile is not added.
            store->jsRuntime().compile(script.text, "script.js");
            store->addScript(script.item, script.text);
          } catch (const JsSyntaxError& e) {
            co_return Added{e.what(), i};  // the ones before stay
          } catch (const std::exception& e) {
            co_return Added{e.what(), std::nullopt};
          }
        }
        co_return Added{};
      },
      [this, failure, scripts](EngineOutcome<Added> outcome) {
        std::optional<std::string> problem = failure;
        if (!outcome.ok()) {
          problem = outcome.errorText();
        } else if (outcome.value.syntaxAt) {
          const ImportedScript& script = (*scripts)[*outcome.value.syntaxAt];
          QString text = l10n::tr(texts::importedScript).arg(*outcome.value.syntaxAt + 1) + QStringLiteral(": ");
          if (script.item->name && !script.item->name->empty()) {
            text += QStringLiteral("\"") + QString::fromStdString(*script.item->name) + QStringLiteral("\", ");
          }
          text +=
              l10n::tr(texts::scriptSyntaxError) + QStringLiteral(": ") + QString::fromStdString(outcome.value.failure);
          problem = text.toStdString();
        } else if (!outcome.value.failure.empty()) {
          problem = outcome.value.failure;
        }
        if (!problem) {
          refreshScript();
          reloadRows();
        }
        finishImport(problem);
      });
}

// ---- the editor ----

void ScriptModel::scriptText(int index, std::function<void(std::optional<QString>)> done) {
  const ScriptRow* row = storeRow(rows_, index);
  if (!row) return;
  auto object = row->object;
  Engine* engine = &this->engine().engine();
  this->engine().post(
      this,
      [engine, object]() -> asio::awaitable<std::string> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        co_return store->getScript(object);
      },
      [done](EngineOutcome<std::string> outcome) {
        if (!outcome.ok()) {
          logWarn("the script's text cannot be read: {}", outcome.errorText());
          done(std::nullopt);
          return;
        }
        done(QString::fromStdString(outcome.value));
      });
}

void ScriptModel::saveScript(std::shared_ptr<ScriptItem> object, QString name, QString url, QString text,
                             std::function<void(bool)> done) {
  Engine* engine = &this->engine().engine();
  const std::string scriptName = name.toStdString();
  const std::string scriptUrl = url.toStdString();
  const std::string code = text.toStdString();
  this->engine().post(
      this,
      [engine, object, scriptName, scriptUrl, code]() -> asio::awaitable<void> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        if (!object) {
          store->addScript(std::make_shared<ScriptItem>(true, scriptName, scriptUrl), code);
          co_return;
        }
        object->name = scriptName;
        object->url = scriptUrl;
        object->clearPattern();
        store->updateScript(object, code);
      },
      [this, done](EngineOutcome<void> outcome) {
        if (!outcome.ok()) {
          logWarn("the script was not saved: {}", outcome.errorText());
          done(false);
          return;
        }
        refreshScript();
        reloadRows();
        done(true);
      });
}

void ScriptModel::checkSyntax(const QString& text, std::function<void(std::optional<SyntaxProblem>)> answer) {
  Engine* engine = &this->engine().engine();
  const std::string code = text.toStdString();
  this->engine().post(
      this,
      [engine, code]() -> asio::awaitable<Json> {
        std::shared_ptr<ScriptManager> store = co_await engine->scripts();
        Json problem = nullptr;
        try {
          store->jsRuntime().compile(code, "script.js");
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
        answer(SyntaxProblem{outcome.value["line"].get<int>(), outcome.value["column"].get<int>(),
                             QString::fromStdString(outcome.value["message"].get<std::string>())});
      });
}

// ---- saving ----

void ScriptModel::refreshScript() { save_.schedule(); }

void ScriptModel::save(bool atClose, std::chrono::milliseconds answerLimit) {
  Engine* engine = &this->engine().engine();
  auto job = [engine]() -> asio::awaitable<void> {
    std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
    store->flushConfig();
  };
  auto sendRefresh = [this](std::shared_ptr<bool> answered) {
    sendWindowCall(bus(), 0, "refreshScript", nullptr, [answered](std::exception_ptr failure, Json) {
      *answered = true;
      if (failure) logDebug("refreshScript: {}", describeFailure(failure));
    });
  };
  if (!atClose) {
    this->engine().post(this, std::move(job), [this, sendRefresh](EngineOutcome<void> outcome) {
      if (!outcome.ok()) {
        logWarn("script.json was not written: {}", outcome.errorText());
        Q_EMIT saved(false);
        return;
      }
      Q_EMIT saved(true);
      sendRefresh(std::make_shared<bool>(false));
    });
    return;
  }
  // The window is closing: the write is waited for here, then the answer for a short while.
  try {
    engine->post(std::move(job)).get();
  } catch (const std::exception& e) {
    logWarn("script.json was not written: {}", e.what());
    Q_EMIT saved(false);
    return;
  }
  Q_EMIT saved(true);
  auto answered = std::make_shared<bool>(false);
  sendRefresh(answered);
  const auto deadline = std::chrono::steady_clock::now() + answerLimit;
  while (!*answered && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ScriptModel::saveNow(std::chrono::milliseconds answerLimit) {
  if (save_.takePending()) save(true, answerLimit);  // the timer's save is this one
}

}  // namespace lumiqo::ui::tools
