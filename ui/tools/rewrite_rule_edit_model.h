// The rule dialog's rules: the rule being edited (enabled flag, name, URL, type), the items handed
// to whichever items editor fits the type, and Save, which puts the rule and its items into this
// window's store on the engine loop and sends the change to the main window.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "network/components/manager/request_rewrite_rule.h"
#include "network/http/http_message.h"
#include "ui/windows/window_rewrite_change.h"
#include "ui/tools/rewrite_replace_model.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

// What the dialog opens with.
struct RewriteRuleEditArgs {
  // The rule object to edit: the window store's own, or one made for a captured request that the
  // store does not hold; nothing for a new rule. Only the engine loop reads or changes it.
  std::shared_ptr<RequestRewriteRule> ruleObject;
  // What the dialog shows of that rule (a copy taken on the engine loop).
  std::optional<RequestRewriteRule> rule;
  std::optional<RewriteItems> items;
  std::shared_ptr<HttpRequest> request;
  // The rules window's id: a saved new rule joins this window's list only with it.
  std::optional<int> windowId;
};

class RewriteRuleEditModel : public QObject {
  Q_OBJECT

 public:
  // What a new rule starts as.
  static constexpr RuleType kNewRuleType = RuleType::responseReplace;

  RewriteRuleEditModel(RewriteRuleEditArgs args, EngineHandle& engine, windows::WindowBus* bus = nullptr,
                       QObject* parent = nullptr);

  // The items a captured request gives a rule type: its request line, headers and body for
  // requestReplace, its response's status, headers and body for responseReplace (none without a
  // response), none for the other types.
  static RewriteItems fromRequestItems(const HttpRequest& request, RuleType type);
  // The Action list's entry of a type, as the rules table names it: the Chinese label in Chinese,
  // else the value name spaced ("response replace").
  static QString typeEntry(RuleType type);
  static const std::vector<RuleType>& types();

  bool enabled = true;
  QString name;
  QString url;
  RuleType ruleType() const { return ruleType_; }
  const std::optional<RewriteItemList>& items() const { return items_; }
  bool isNew() const { return !args_.rule.has_value(); }
  const RewriteRuleEditArgs& args() const { return args_; }

  // The Action list changed: false when it is the type already chosen; otherwise the items become
  // the dialog's own ones for the rule's own type, else those of the captured request, else none.
  bool onChangeType(RuleType type);

  // Why the rule cannot be saved as it is, if it cannot: an empty URL, or a URL that gives no
  // pattern.
  std::optional<QString> check() const;

  // Saves with the items the editor hands back (refused, with the reason, when check() fails or
  // an item does not pass itemsProblem): this window's store takes them as the rule's items
  // (and a new rule, when the dialog has a window id), then add or update goes to the main
  // window, not awaited. `done` gets the saved rule (a copy), or the failure's text.
  void save(const RewriteItemList& editorItems,
            std::function<void(std::optional<RequestRewriteRule> saved, std::optional<QString> failure)> done);

  // "launchUrl" of the rewrite help page to window 0, not awaited.
  void openGuide();

 private:
  RewriteRuleEditArgs args_;
  EngineHandle& engine_;
  windows::WindowBus* bus_;
  RuleType ruleType_;
  std::optional<RewriteItemList> givenItems_;
  std::optional<RewriteItemList> items_;
};

// Sends one rule change to window 0 (journaled as "sent").
void sendRewriteChange(windows::Operation operation, windows::RewriteChange change,
                       std::function<void(std::exception_ptr)> done = {}, windows::WindowBus* bus = nullptr);

}  // namespace lumiqo::ui::tools
