// The rule dialog: one rewrite rule's enabled flag, name, URL wildcard and type, with the items
// editor that fits the type (replace editors for the replace and redirect types, update editors
// for the update types). Save stores the rule in this window's store and sends add or update to
// the main window; Close changes nothing.
//
//   RewriteRuleEditArgs args;                 // a new rule; or the rule, its items, a request
//   RewriteRuleEdit::show(view, engine, args, [](std::optional<RequestRewriteRule> saved) { ... }, tools);
//   RewriteRuleEdit::showForRequest(view, engine, request, RuleType::responseReplace, {}, tools);
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>

#include "ui/widgets/dialogs.h"
#include "ui/tools/rewrite_replace.h"
#include "ui/tools/rewrite_rule_edit_model.h"
#include "ui/tools/rewrite_update.h"
#include "ui/app/tool_context.h"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace lumiqo::ui::tools {

class RewriteReplace;
class RewriteUpdate;
class OutlinedField;

class RewriteRuleEdit : public widgets::DialogCard {
  Q_OBJECT

 public:
  static constexpr int kWidth = 550;

  // Opens the dialog over `context` (a click outside does not close it). `done` gets the saved
  // rule, or nothing when the dialog closed without saving (Close, Esc, Ctrl+W in the rules
  // window). The dialog's messages go over the window's bus; its file dialogs are the window's.
  static QPointer<widgets::ModalDialog> show(QWidget* context, EngineHandle& engine, RewriteRuleEditArgs args,
                                             std::function<void(std::optional<RequestRewriteRule> saved)> done,
                                             const windows::ToolContext& tools);

  // The dialog for a captured request (a viewer's rewrite action): the first enabled rule of
  // `type` in this window's store that matches the request, with its items, else a new rule for
  // the request's address; opened only while `context` is still there.
  static void showForRequest(QWidget* context, EngineHandle& engine, std::shared_ptr<HttpRequest> request,
                             RuleType type, std::function<void(std::optional<RequestRewriteRule> saved)> done,
                             const windows::ToolContext& tools);

  RewriteRuleEdit(RewriteRuleEditArgs args, EngineHandle& engine, const windows::ToolContext& tools);

  RewriteRuleEditModel& state() { return *state_; }
  // The items editor shown now (one of the two).
  RewriteReplace* replaceEditor() const { return replace_; }
  RewriteUpdate* updateEditor() const { return update_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* urlField() const { return url_; }

  // The Action list chose `type`.
  void onChangeType(RuleType type);
  // Save: checks the form, stores and sends; the dialog closes with the rule when it is done.
  void save();

 Q_SIGNALS:
  void saved(RequestRewriteRule rule);

 private:
  // The items editor for the chosen type.
  QWidget* rewriteRule();

  RewriteRuleEditModel* state_;
  QLineEdit* name_;
  QLineEdit* url_;
  OutlinedField* urlBox_;
  QComboBox* action_;
  QVBoxLayout* editorHost_;
  QPointer<RewriteReplace> replace_;
  widgets::FileDialogs& dialogs_;
  QPointer<RewriteUpdate> update_;
  bool saving_ = false;
};

}  // namespace lumiqo::ui::tools
