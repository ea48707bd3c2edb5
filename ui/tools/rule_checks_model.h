// The checks a rewrite rule and its actions pass where they come in (the rule dialog and an
// import of a rules file): a URL that gives a pattern, actions of the kinds the rule's type has,
// the patterns they compile, their required keys, and header fields the engine can write. What
// passes here does not fail later for these reasons on live traffic.
#pragma once

#include <optional>
#include <string_view>

#include <QString>

#include "network/components/manager/request_rewrite_rule.h"

namespace lumiqo::ui::tools {

// Why a header field cannot be written as given, in the active language, or nothing when it can:
// a name must be a token (letters, digits and !#$%&'*+-.^_`|~), a value holds no CR, LF or NUL.
// The value is never repeated (it may be a secret); its name and the place of the character are.
std::optional<QString> headerFieldProblem(std::string_view name, std::string_view value);

// The field of an action a problem is in.
enum class ItemField { kind, key, value, headers, redirectUrl };

struct ItemProblem {
  ItemField field;
  QString text;
};

// Why the action cannot stand in a rule of `ruleType`: a kind the type does not have, a required
// key that is empty, a pattern that does not compile (as the engine compiles it), a header field
// it writes that cannot be written, an empty redirect target. Nothing for an action that could not
// be read (it does nothing).
std::optional<ItemProblem> itemProblem(const RewriteItem& item, RuleType ruleType);

// Why a rule's URL gives no rule: empty, or no pattern.
std::optional<QString> urlProblem(const QString& url);

// The first problem of one of the actions, the action's kind before it ("updateBody: ...") unless
// the problem is the kind.
std::optional<QString> itemsProblem(RuleType ruleType, const RewriteItems& items);
// The problem of the rule's URL ("URL: ..."), else itemsProblem.
std::optional<QString> ruleProblem(const RequestRewriteRule& rule, const RewriteItems& items);

}  // namespace lumiqo::ui::tools
