#include "ui/tools/rewrite_rule_edit_model.h"

#include <algorithm>

#include "base/strings.h"
#include "l10n/texts_editors.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "ui/tools/editor_model.h"
#include "ui/tools/rule_checks_model.h"
#include "ui/engine/engine_handle.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::tools {

using namespace windows;

namespace journal = testing::journal;

namespace texts = l10n::texts_editors;

void sendRewriteChange(Operation operation, RewriteChange change, std::function<void(std::exception_ptr)> done,
                       WindowBus* bus) {
  Json line = Json::object();
  line["kind"] = "sent";
  line["method"] = "refreshRequestRewrite";
  line["argument"] = MultiWindow::refreshRewritePayload(operation, change);
  journal::record(line);
  MultiWindow::invokeRefreshRewrite(operation, std::move(change), std::move(done), bus);
}

RewriteRuleEditModel::RewriteRuleEditModel(RewriteRuleEditArgs args, EngineHandle& engine, WindowBus* bus,
                                           QObject* parent)
    : QObject(parent), args_(std::move(args)), engine_(engine), bus_(bus), ruleType_(kNewRuleType) {
  if (args_.rule) {
    enabled = args_.rule->enabled;
    name = QString::fromStdString(args_.rule->name.value_or(""));
    url = QString::fromStdString(args_.rule->url);
    ruleType_ = args_.rule->type;
  }
  if (args_.items) givenItems_ = shareItems(*args_.items);
  items_ = givenItems_;
  if (!items_ && args_.request) items_ = shareItems(fromRequestItems(*args_.request, ruleType_));
}

RewriteItems RewriteRuleEditModel::fromRequestItems(const HttpRequest& request, RuleType type) {
  switch (type) {
    case RuleType::requestReplace: return RewriteItem::fromRequest(request);
    case RuleType::responseReplace:
      if (request.response) return RewriteItem::fromResponse(*request.response);
      return {};
    default: return {};
  }
}

const std::vector<RuleType>& RewriteRuleEditModel::types() {
  static const std::vector<RuleType> list = {RuleType::requestReplace, RuleType::responseReplace,
                                             RuleType::requestUpdate, RuleType::responseUpdate, RuleType::redirect};
  return list;
}

QString RewriteRuleEditModel::typeEntry(RuleType type) {
  // The names the rules table shows: the Chinese label, or the value name spaced ("request replace").
  if (l10n::isZh()) return QString::fromStdString(std::string(label(type)));
  return QString::fromStdString(StringEnhance::camelCaseToSpaced(lumiqo::name(type)));
}

bool RewriteRuleEditModel::onChangeType(RuleType type) {
  if (type == ruleType_) return false;
  ruleType_ = type;
  items_ = RewriteItemList{};
  if (args_.rule && type == args_.rule->type) {
    items_ = givenItems_;
  } else if (args_.request) {
    items_ = shareItems(fromRequestItems(*args_.request, type));
  }
  return true;
}

std::optional<QString> RewriteRuleEditModel::check() const { return urlProblem(url); }

namespace {
struct SaveOutcome {
  Operation operation = Operation::add;
  std::optional<int> index;
  std::shared_ptr<const RequestRewriteRule> rule;
};
}  // namespace

void RewriteRuleEditModel::save(const RewriteItemList& editorItems,
                                std::function<void(std::optional<RequestRewriteRule>, std::optional<QString>)> done) {
  if (auto problem = check()) {
    done(std::nullopt, problem);
    return;
  }
  RewriteItems items = copyItems(editorItems);
  // Actions that came in unchecked (an older rules file) are refused here too.
  if (auto problem = itemsProblem(ruleType_, items)) {
    done(std::nullopt, problem);
    return;
  }
  Engine* engine = &engine_.engine();
  auto target = args_.ruleObject;
  const bool isEnabled = enabled;
  const std::string ruleName = name.toStdString();
  const std::string ruleUrl = url.toStdString();
  const RuleType type = ruleType_;
  const std::optional<int> windowId = args_.windowId;
  WindowBus* bus = bus_;
  engine_.post(
      this,
      [engine, target, isEnabled, ruleName, ruleUrl, type, windowId, items]() -> SaveOutcome {
        RequestRewriteManager& store = engine->rewrites();
        std::shared_ptr<RequestRewriteRule> rule = target;
        std::optional<int> index;
        if (rule) {
          auto it = std::find(store.rules.begin(), store.rules.end(), rule);
          if (it != store.rules.end()) index = static_cast<int>(it - store.rules.begin());
        }
        if (!rule) {
          rule = std::make_shared<RequestRewriteRule>(type, ruleUrl, isEnabled, ruleName);
        } else {
          rule->enabled = isEnabled;
          rule->name = ruleName;
          rule->url = ruleUrl;
          rule->type = type;
          rule->updatePathReg();
        }
        SaveOutcome outcome;
        if (index) {
          store.setRewriteItems(rule, items);
          outcome.operation = Operation::update;
          outcome.index = index;
        } else if (windowId) {
          store.setRewriteItems(rule, items);
          store.rules.push_back(rule);
        }
        outcome.rule = std::make_shared<const RequestRewriteRule>(*rule);
        return outcome;
      },
      [done, items, bus](EngineOutcome<SaveOutcome> outcome) {
        if (!outcome.ok()) {
          done(std::nullopt, QString::fromStdString(outcome.errorText()));
          return;
        }
        RewriteChange change;
        change.index = outcome.value.index;
        change.rule = outcome.value.rule;
        change.items = items;
        sendRewriteChange(outcome.value.operation, std::move(change), {}, bus);
        done(*outcome.value.rule, std::nullopt);
      });
}

void RewriteRuleEditModel::openGuide() {
  sendWindowCall(bus_, 0, "launchUrl", guide_pages::rewriteGuide().toStdString());
}

}  // namespace lumiqo::ui::tools
