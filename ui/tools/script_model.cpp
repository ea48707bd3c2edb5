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

std::vector<ScriptRow> snapshot(const ScriptManager& store) {
  std::vector<ScriptRow> rows;
  rows.reserve(store.list.size());
  for (const auto& item : store.list) rows.push_back({item, *item});
  return rows;
}

std::optional<std::size_t> indexOf(const ScriptManager& store, const std::shared_ptr<ScriptItem>& item) {
  auto it = std::find(store.list.begin(), store.list.end(), item);
  if (it == store.list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - store.list.begin());
}

// The store, which must have loaded: a list that is not the file's is never written back.
asio::awaitable<std::shared_ptr<ScriptManager>> loadedStore(Engine* engine) {
  std::shared_ptr<ScriptManager> store = co_await engine->scripts();
  if (store->loadError()) throw std::runtime_error(*store->loadError());
  co_return store;
}

QString failureText(const std::string& what) {
  return l10n::tr(texts::importFailed) + QStringLiteral(" ") + QString::fromStdString(what);
}

struct Rows {
  bool enabled = true;
  std::vector<ScriptRow> rows;
};

}  // namespace

ScriptWidgetModel::ScriptWidgetModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, WindowBus* bus,
                                     Scheduler& scheduler, QObject* parent)
    : QObject(parent), windowId_(windowId), engine_(engine), prompts_(prompts), bus_(bus), scheduler_(scheduler) {}

ScriptWidgetModel::~ScriptWidgetModel() { *alive_ = false; }

void ScriptWidgetModel::load() {
  Engine* engine = &engine_.engine();
  engine_.post(
      this,
      [engine]() -> asio::awaitable<Rows> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        co_return Rows{store->enabled, snapshot(*store)};
      },
      [this](EngineOutcome<Rows> outcome) {
        if (!outcome.ok()) {
          Q_EMIT loadFailed(QString::fromStdString(outcome.errorText()));
          return;
        }
        loaded_ = true;
        enabled_ = outcome.value.enabled;
        rows_ = std::move(outcome.value.rows);
        Q_EMIT loaded();
      });
}

void ScriptWidgetModel::takeRows(std::vector<ScriptRow> rows) {
  rows_ = std::move(rows);
  Q_EMIT changed();
}

void ScriptWidgetModel::reloadRows() {
  Engine* engine = &engine_.engine();
  engine_.post(
      this,
      [engine]() -> asio::awaitable<std::vector<ScriptRow>> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        co_return snapshot(*store);
      },
      [this](EngineOutcome<std::vector<ScriptRow>> outcome) {
        if (outcome.ok()) takeRows(std::move(outcome.value));
      });
}

// ---- changes ----

void ScriptWidgetModel::setEnabled(bool on) {
  enabled_ = on;
  Engine* engine = &engine_.engine();
  engine_.post(
      this,
      [engine, on]() -> asio::awaitable<void> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        store->enabled = on;
      },
      [this](EngineOutcome<void> outcome) {
        if (outcome.ok()) refreshScript();
      });
}

void ScriptWidgetModel::setScriptEnabled(int index, bool on) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return;
  rows_[static_cast<std::size_t>(index)].script.enabled = on;
  Engine* engine = &engine_.engine();
  auto object = rows_[static_cast<std::size_t>(index)].object;
  engine_.post(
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

void ScriptWidgetModel::enableStatus(bool flag) {
  std::vector<std::shared_ptr<ScriptItem>> objects;
  for (int index : selection_.rows()) {
    if (index >= 0 && index < static_cast<int>(rows_.size())) objects.push_back(rows_[static_cast<std::size_t>(index)].object);
  }
  Engine* engine = &engine_.engine();
  engine_.post(
      this,
      [engine, objects, flag]() -> asio::awaitable<std::vector<ScriptRow>> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        for (const auto& object : objects) {
          if (indexOf(*store, object)) object->enabled = flag;
        }
        co_return snapshot(*store);
      },
      [this](EngineOutcome<std::vector<ScriptRow>> outcome) {
        if (!outcome.ok()) return;
        takeRows(std::move(outcome.value));
        refreshScript();
      });
}

void ScriptWidgetModel::removeScripts(std::vector<int> positions) {
  if (positions.empty()) return;
  std::sort(positions.begin(), positions.end(), std::greater<int>());
  std::vector<std::shared_ptr<ScriptItem>> objects;
  for (int index : positions) {
    if (index >= 0 && index < static_cast<int>(rows_.size())) objects.push_back(rows_[static_cast<std::size_t>(index)].object);
  }
  QPointer<ScriptWidgetModel> self(this);
  prompts_.confirm(l10n::tr(l10n::texts::confirmContent), [self, objects](bool accept) {
    if (!self || !accept) return;
    Engine* engine = &self->engine_.engine();
    self->engine_.post(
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
          self->takeRows(std::move(outcome.value));
          self->refreshScript();
          self->prompts_.toast(l10n::tr(texts::deleteSuccessful));
        });
  });
}

void ScriptWidgetModel::removeRow(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return;
  auto object = rows_[static_cast<std::size_t>(index)].object;
  // The other rows move up: their selected positions would name other scripts.
  selection_.clear();
  Engine* engine = &engine_.engine();
  engine_.post(
      this,
      [engine, object]() -> asio::awaitable<std::vector<ScriptRow>> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        if (auto at = indexOf(*store, object)) store->removeScript(*at);
        co_return snapshot(*store);
      },
      [this](EngineOutcome<std::vector<ScriptRow>> outcome) {
        if (!outcome.ok()) return;
        takeRows(std::move(outcome.value));
        refreshScript();
      });
}

void ScriptWidgetModel::exportScripts(std::vector<int> positions) {
  if (positions.empty()) return;
  std::optional<std::filesystem::path> path = prompts_.saveFile(QString::fromLatin1(kExchangeFileName));
  if (!path) return;
  std::vector<std::shared_ptr<ScriptItem>> objects;
  for (int index : positions) {
    if (index >= 0 && index < static_cast<int>(rows_.size())) objects.push_back(rows_[static_cast<std::size_t>(index)].object);
  }
  Engine* engine = &engine_.engine();
  const std::filesystem::path target = *path;
  engine_.post(
      this,
      [engine, objects]() -> asio::awaitable<Json> {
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
      },
      [this, target](EngineOutcome<Json> outcome) {
        if (!outcome.ok()) {
          logWarn("the scripts were not exported: {}", outcome.errorText());
          return;
        }
        try {
          files::writeAtomic(target, outcome.value.dump(-1, ' ', false, Json::error_handler_t::replace));
        } catch (const std::exception& e) {
          logWarn("the scripts were not exported to {}: {}", target.string(), e.what());
          return;
        }
        prompts_.toast(l10n::tr(texts::exportSuccessful));
      });
}

std::vector<ImportedScript> ScriptWidgetModel::readExchange(const Json& file, std::optional<std::string>& failure) {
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
  std::size_t position = 0;
  for (const Json& element : file) {
    ++position;
    try {
      scripts.push_back(readOne(element));
    } catch (const std::exception& e) {
      failure = "script " + std::to_string(position) + ": " + e.what();
      break;
    }
  }
  return scripts;
}

void ScriptWidgetModel::importScripts() {
  std::optional<std::filesystem::path> path = prompts_.openFile({QStringLiteral("json")});
  if (!path) return;
  Json file;
  const auto text = files::readText(*path);
  try {
    if (!text) throw std::runtime_error("cannot read " + path->string());
    file = Json::parse(*text);
  } catch (const std::exception& e) {
    logInfo("import of {} failed: {}", path->string(), e.what());
    prompts_.toastFailure(l10n::tr(texts::importFailed) + QStringLiteral(" ") + unreadableFileText(texts::notScriptsFile, text, e));
    Q_EMIT importFinished();
    return;
  }
  std::optional<std::string> failure;
  auto scripts = std::make_shared<std::vector<ImportedScript>>(readExchange(file, failure));
  if (scripts->empty()) {
    addImported(scripts, failure);
    return;
  }
  // Imported code runs on captured traffic: what would be added is shown first.
  QStringList lines;
  for (const ImportedScript& script : *scripts) {
    lines << QString::fromStdString(script.item->name.value_or(l10n::tr(texts::noName).toStdString())) +
                 QStringLiteral("  ") + QString::fromStdString(script.item->url);
  }
  const QString content = l10n::tr(texts::importRunsScripts) + QStringLiteral("\n") + lines.join(QLatin1Char('\n')) +
                          QStringLiteral("\n") + l10n::tr(texts::importAsk);
  QPointer<ScriptWidgetModel> self(this);
  prompts_.confirm(content, [self, scripts, failure](bool accept) {
    if (!self) return;
    if (!accept) {
      Q_EMIT self->importFinished();
      return;
    }
    self->addImported(scripts, failure);
  });
}

void ScriptWidgetModel::addImported(std::shared_ptr<std::vector<ImportedScript>> scripts,
                                    std::optional<std::string> failure) {
  Engine* engine = &engine_.engine();
  engine_.post(
      this,
      [engine, scripts]() -> asio::awaitable<std::string> {
        std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
        for (const ImportedScript& script : *scripts) {
          try {
            store->addScript(script.item, script.text);
          } catch (const std::exception& e) {
            co_return std::string(e.what());  // the ones before stay
          }
        }
        co_return std::string();
      },
      [this, failure](EngineOutcome<std::string> outcome) {
        std::optional<std::string> problem = failure;
        if (!outcome.ok()) problem = outcome.errorText();
        else if (!outcome.value.empty()) problem = outcome.value;
        if (problem) {
          prompts_.toastFailure(failureText(*problem));
        } else {
          refreshScript();
          prompts_.toast(l10n::tr(texts::importSuccessful));
          reloadRows();
        }
        Q_EMIT importFinished();
      });
}

// ---- the editor ----

void ScriptWidgetModel::scriptText(int index, std::function<void(std::optional<QString>)> done) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return;
  auto object = rows_[static_cast<std::size_t>(index)].object;
  Engine* engine = &engine_.engine();
  engine_.post(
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

void ScriptWidgetModel::saveScript(std::shared_ptr<ScriptItem> object, QString name, QString url, QString text,
                                   std::function<void(bool)> done) {
  Engine* engine = &engine_.engine();
  const std::string scriptName = name.toStdString();
  const std::string scriptUrl = url.toStdString();
  const std::string code = text.toStdString();
  engine_.post(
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

void ScriptWidgetModel::checkSyntax(const QString& text,
                                    std::function<void(std::optional<CodeEditor::SyntaxProblem>)> answer) {
  Engine* engine = &engine_.engine();
  const std::string code = text.toStdString();
  engine_.post(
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
        answer(CodeEditor::SyntaxProblem{outcome.value["line"].get<int>(), outcome.value["column"].get<int>(),
                                         QString::fromStdString(outcome.value["message"].get<std::string>())});
      });
}

// ---- saving ----

void ScriptWidgetModel::refreshScript() {
  if (savePending_) return;
  savePending_ = true;
  const unsigned generation = ++saveGeneration_;
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kSaveDelay, [this, alive, generation] {
    auto token = alive.lock();
    if (!token || !*token || !savePending_ || generation != saveGeneration_) return;
    save(false, {});
  });
}

void ScriptWidgetModel::save(bool atClose, std::chrono::milliseconds answerLimit) {
  savePending_ = false;
  Engine* engine = &engine_.engine();
  auto job = [engine]() -> asio::awaitable<void> {
    std::shared_ptr<ScriptManager> store = co_await loadedStore(engine);
    store->flushConfig();
  };
  auto sendRefresh = [this](std::shared_ptr<bool> answered) {
    sendWindowCall(bus_, 0, "refreshScript", nullptr, [answered](std::exception_ptr failure, Json) {
      *answered = true;
      if (failure) logDebug("refreshScript: {}", describeFailure(failure));
    });
  };
  if (!atClose) {
    engine_.post(this, std::move(job), [this, sendRefresh](EngineOutcome<void> outcome) {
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

void ScriptWidgetModel::saveNow(std::chrono::milliseconds answerLimit) {
  if (!savePending_) return;
  ++saveGeneration_;  // the timer's save is this one
  save(true, answerLimit);
}

}  // namespace lumiqo::ui::tools
