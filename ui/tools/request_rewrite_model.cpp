#include "ui/tools/request_rewrite_model.h"

#include <algorithm>

#include "base/logger.h"
#include "l10n/texts_editors.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/util/file_util.h"
#include "ui/engine/engine_handle.h"
#include "ui/tools/rule_checks_model.h"

namespace lumiqo::ui::tools {

using namespace windows;

namespace texts = l10n::texts_editors;

namespace {

std::vector<RuleRow> snapshot(const RequestRewriteManager& store) { return snapshotOf<RuleRow>(store.rules); }

std::optional<int> indexOf(const RequestRewriteManager& store, const std::shared_ptr<RequestRewriteRule>& rule) {
  if (auto at = positionOf(store.rules, rule)) return static_cast<int>(*at);
  return std::nullopt;
}

// The result of a change of one rule: where it stands and what it is now.
struct Changed {
  int index = 0;
  std::shared_ptr<const RequestRewriteRule> rule;
};

struct ChangedRows {
  std::vector<Changed> changed;
  std::vector<RuleRow> rows;
};

bool readsFile(const RewriteItem& item) {
  if (item.type != RewriteType::replaceRequestBody && item.type != RewriteType::replaceResponseBody) return false;
  return itemText(item, "bodyType") == name(ReplaceBodyType::file) && itemText(item, "bodyFile").has_value();
}

}  // namespace

RequestRewriteModel::RequestRewriteModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, WindowBus* bus,
                                         QObject* parent)
    : StoreWindowModel(windowId, engine, prompts, bus, parent) {}

void RequestRewriteModel::load() {
  Engine* engine = &this->engine().engine();
  loadRows(
      [engine]() -> StoreRows<RuleRow> {
        RequestRewriteManager& store = engine->rewrites();  // fails on a rule file that does not load
        return {store.enabled, snapshot(store)};
      },
      rows_);
}

bool RequestRewriteModel::rowEnabled(int index) const {
  const RuleRow* row = storeRow(rows_, index);
  return row && row->rule.enabled;
}

void RequestRewriteModel::reloadRows() {
  Engine* engine = &this->engine().engine();
  changeRows([engine]() { return snapshot(engine->rewrites()); }, rows_);
}

// ---- the tool bar ----

void RequestRewriteModel::setEnabled(bool on) {
  enabled_ = on;
  RewriteChange change;
  change.enabled = on;
  sendRewriteChange(Operation::enabled, std::move(change), {}, bus());
}

void RequestRewriteModel::refresh() {
  Engine* engine = &this->engine().engine();
  this->engine().post(
      this,
      [engine]() {
        RequestRewriteManager& store = engine->rewrites();
        store.reloadRequestRewrite();
        return snapshot(store);
      },
      [this](EngineOutcome<std::vector<RuleRow>> outcome) {
        if (!outcome.ok()) {
          logWarn("the rewrite rules could not be read again: {}", outcome.errorText());
          return;
        }
        takeRows(rows_, std::move(outcome.value));
      });
}

std::vector<ImportedRule> RequestRewriteModel::readExchange(const Json& file, std::optional<std::string>& failure) {
  failure.reset();
  if (!file.is_array()) {
    failure = "the file does not hold a list of rules";
    return {};
  }
  return readEach(
      file, texts::importedRule,
      [](const Json& element) {
        if (!element.is_object()) throw std::invalid_argument("a rule must be an object");
        ImportedRule imported;
        imported.rule = RequestRewriteRule::fromJson(element);
        // A path from outside never names this store's files: the store gives the rule its own.
        imported.rule->rewritePath.reset();
        auto items = element.find("items");
        if (items == element.end()) throw std::invalid_argument("\"items\" is missing");
        if (!items->is_null()) {
          if (!items->is_array()) throw std::invalid_argument("\"items\" must be a list");
          for (const Json& item : *items) {
            if (!item.is_object()) throw std::invalid_argument("an item must be an object");
            imported.items.push_back(RewriteItem::readJson(item));
          }
        }
        // The dialog's checks: a rule that would fail on traffic, or act where its URL is empty, is
        // refused with its name.
        if (auto problem = ruleProblem(*imported.rule, imported.items)) {
          std::string named =
              imported.rule->name && !imported.rule->name->empty() ? "\"" + *imported.rule->name + "\", " : "";
          throw std::invalid_argument(named + problem->toStdString());
        }
        for (const RewriteItem& item : imported.items) {
          if (!readsFile(item)) continue;
          imported.readsFiles.push_back(QString::fromStdString(imported.rule->name.value_or("")) +
                                        QStringLiteral("  ") + QString::fromStdString(imported.rule->url) +
                                        QStringLiteral("  ") +
                                        QString::fromStdString(itemText(item, "bodyFile").value_or("")));
        }
        return imported;
      },
      failure);
}

void RequestRewriteModel::importFile() {
  // What reads local files is shown before anything is added.
  importWith<ImportedRule>(
      {QStringLiteral("config"), QStringLiteral("json")}, texts::notRulesFile, &readExchange, texts::importReadsFiles,
      [](const std::vector<ImportedRule>& rules) {
        QStringList readers;
        for (const ImportedRule& rule : rules) {
          for (const QString& line : rule.readsFiles) readers << line;
        }
        return readers;
      },
      [this](std::shared_ptr<std::vector<ImportedRule>> rules, std::optional<std::string> failure) {
        importNext(std::move(rules), 0, std::move(failure));
      });
}

void RequestRewriteModel::importNext(std::shared_ptr<std::vector<ImportedRule>> rules, std::size_t next,
                                     std::optional<std::string> failure) {
  if (next >= rules->size()) {
    reloadRows();
    finishImport(failure);
    return;
  }
  Engine* engine = &this->engine().engine();
  std::shared_ptr<RequestRewriteRule> rule = (*rules)[next].rule;
  RewriteItems items = (*rules)[next].items;
  this->engine().post(
      this,
      [engine, rule, items]() -> std::shared_ptr<const RequestRewriteRule> {
        // The items live in this window's cache only: the main window, which owns the items
        // files, writes the one file the saved rule points at.
        RequestRewriteManager& store = engine->rewrites();
        store.setRewriteItems(rule, items);
        store.rules.push_back(rule);
        return std::make_shared<const RequestRewriteRule>(*rule);
      },
      [this, rules, next, failure, items](EngineOutcome<std::shared_ptr<const RequestRewriteRule>> added) {
        if (!added.ok()) {
          importNext(std::make_shared<std::vector<ImportedRule>>(), 0, added.errorText());
          return;
        }
        RewriteChange change;
        change.rule = added.value;
        change.items = items;
        QPointer<RequestRewriteModel> self(this);
        sendRewriteChange(
            Operation::add, std::move(change),
            [self, rules, next, failure](std::exception_ptr sent) {
              if (!self) return;
              if (sent) {
                self->importNext(std::make_shared<std::vector<ImportedRule>>(), 0, describeFailure(sent));
                return;
              }
              self->importNext(rules, next + 1, failure);
            },
            bus());
      });
}

// ---- the table ----

void RequestRewriteModel::setRowEnabled(int index, bool on) {
  RuleRow* row = storeRow(rows_, index);
  if (!row) return;
  row->rule.enabled = on;
  Engine* engine = &this->engine().engine();
  auto object = row->object;
  this->engine().post(
      this,
      [engine, object, on]() -> std::optional<Changed> {
        RequestRewriteManager& store = engine->rewrites();
        auto at = indexOf(store, object);
        if (!at) return std::nullopt;
        object->enabled = on;
        return Changed{*at, std::make_shared<const RequestRewriteRule>(*object)};
      },
      [this](EngineOutcome<std::optional<Changed>> outcome) {
        if (!outcome.ok() || !outcome.value) return;
        RewriteChange change;
        change.index = outcome.value->index;
        change.rule = outcome.value->rule;
        sendRewriteChange(Operation::update, std::move(change), {}, bus());
        Q_EMIT changed();
      });
}

void RequestRewriteModel::enableStatus(bool flag) {
  if (selection_.empty()) return;
  std::vector<std::shared_ptr<RequestRewriteRule>> objects = objectsAt(rows_, selection_.rows());
  Engine* engine = &this->engine().engine();
  this->engine().post(
      this,
      [engine, objects, flag]() {
        RequestRewriteManager& store = engine->rewrites();
        ChangedRows out;
        for (const auto& object : objects) {
          auto at = indexOf(store, object);
          if (!at || object->enabled == flag) continue;
          object->enabled = flag;
          out.changed.push_back({*at, std::make_shared<const RequestRewriteRule>(*object)});
        }
        out.rows = snapshot(store);
        return out;
      },
      [this](EngineOutcome<ChangedRows> outcome) {
        if (!outcome.ok()) return;
        for (const Changed& one : outcome.value.changed) {
          RewriteChange change;
          change.index = one.index;
          change.rule = one.rule;
          sendRewriteChange(Operation::update, std::move(change), {}, bus());
        }
        takeRows(rows_, std::move(outcome.value.rows));
      });
}

void RequestRewriteModel::removeRows(std::vector<int> indices) {
  if (indices.empty()) return;
  const int count = static_cast<int>(indices.size());
  // From the highest index down, so that each later index still names the same rule in both stores.
  std::sort(indices.begin(), indices.end(), std::greater<int>());
  auto objects = std::make_shared<std::vector<std::shared_ptr<RequestRewriteRule>>>(objectsAt(rows_, indices));
  const QString content =
      l10n::tr(texts::deleteRulesBefore) + QString::number(count) + l10n::tr(texts::deleteRulesAfter);
  QPointer<RequestRewriteModel> self(this);
  prompts().confirm(content, [self, objects](bool accept) {
    if (self && accept) self->removeNext(objects, 0);
  });
}

void RequestRewriteModel::removeNext(std::shared_ptr<std::vector<std::shared_ptr<RequestRewriteRule>>> objects,
                                     std::size_t next) {
  Engine* engine = &this->engine().engine();
  if (next >= objects->size()) {
    selection_.clear();
    this->engine().post(
        this, [engine]() { return snapshot(engine->rewrites()); },
        [this](EngineOutcome<std::vector<RuleRow>> outcome) {
          if (outcome.ok()) takeRows(rows_, std::move(outcome.value));
          prompts().toast(l10n::tr(texts::deleteSuccessful));
        });
    return;
  }
  auto object = (*objects)[next];
  this->engine().post(
      this,
      [engine, object]() -> std::optional<int> {
        RequestRewriteManager& store = engine->rewrites();
        auto at = indexOf(store, object);
        if (!at) return std::nullopt;
        store.removeIndex({static_cast<std::size_t>(*at)});
        return at;
      },
      [this, objects, next](EngineOutcome<std::optional<int>> removed) {
        if (removed.ok() && removed.value) {
          RewriteChange change;
          change.index = *removed.value;
          sendRewriteChange(Operation::delete_, std::move(change), {}, bus());
        }
        removeNext(objects, next + 1);
      });
}

void RequestRewriteModel::removeRow(int index) {
  const RuleRow* row = storeRow(rows_, index);
  if (!row) return;
  auto object = row->object;
  // The other rows move up: their selected indices would name other rules.
  selection_.clear();
  Engine* engine = &this->engine().engine();
  this->engine().post(
      this,
      [engine, object]() -> std::pair<std::optional<int>, std::vector<RuleRow>> {
        RequestRewriteManager& store = engine->rewrites();
        auto at = indexOf(store, object);
        if (at) store.removeIndex({static_cast<std::size_t>(*at)});
        return {at, snapshot(store)};
      },
      [this](EngineOutcome<std::pair<std::optional<int>, std::vector<RuleRow>>> outcome) {
        if (!outcome.ok()) return;
        if (outcome.value.first) {
          RewriteChange change;
          change.index = *outcome.value.first;
          sendRewriteChange(Operation::delete_, std::move(change), {}, bus());
        }
        takeRows(rows_, std::move(outcome.value.second));
      });
}

void RequestRewriteModel::exportRows(std::vector<int> indices) {
  if (indices.empty()) return;
  Engine* engine = &this->engine().engine();
  exportWith(kExchangeFileName, "rules", [engine, objects = objectsAt(rows_, indices)]() {
    RequestRewriteManager& store = engine->rewrites();
    Json list = Json::array();
    for (const auto& object : objects) {
      Json rule = object->toJson();
      if (rule.is_object()) rule.erase("rewritePath");
      auto items = store.getRewriteItems(object);
      if (items) {
        Json array = Json::array();
        for (const RewriteItem& item : *items) array.push_back(item.toJson());
        rule["items"] = std::move(array);
      } else {
        rule["items"] = nullptr;
      }
      list.push_back(std::move(rule));
    }
    return list;
  });
}

void RequestRewriteModel::editArgs(std::optional<int> index, std::function<void(RewriteRuleEditArgs)> open) {
  RewriteRuleEditArgs args;
  args.windowId = windowId();
  if (!index) {
    open(std::move(args));
    return;
  }
  const RuleRow* row = storeRow(rows_, *index);
  if (!row) return;
  args.ruleObject = row->object;
  Engine* engine = &this->engine().engine();
  auto object = row->object;
  struct Fetched {
    std::optional<RequestRewriteRule> rule;
    std::optional<RewriteItems> items;
  };
  this->engine().post(
      this,
      [engine, object]() {
        RequestRewriteManager& store = engine->rewrites();
        Fetched fetched;
        fetched.rule = *object;
        if (auto items = store.getRewriteItems(object)) fetched.items = *items;
        return fetched;
      },
      [args, open](EngineOutcome<Fetched> outcome) mutable {
        if (!outcome.ok()) return;
        args.rule = std::move(outcome.value.rule);
        args.items = std::move(outcome.value.items);
        open(std::move(args));
      });
}

}  // namespace lumiqo::ui::tools
