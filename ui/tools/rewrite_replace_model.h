// The replace editors' rules: the working list of a redirect or replace rule, built from copies of
// the stored actions so that closing the rule dialog without saving leaves them as they were, and
// the header table of a replace-header action.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "network/components/manager/request_rewrite_rule.h"

namespace lumiqo::ui::tools {

// The actions a rule dialog edits, shared by the update editor with the list it was given.
using RewriteItemRef = std::shared_ptr<RewriteItem>;
using RewriteItemList = std::vector<RewriteItemRef>;

RewriteItemList shareItems(const RewriteItems& items);
RewriteItems copyItems(const RewriteItemList& items);

// A text value of an action; nothing when the key is absent or holds something else.
std::optional<std::string> itemText(const RewriteItem& item, const char* key);

// One row of the header table.
struct HeaderRow {
  QString name;
  QString value;
};

class HeadersModel {
 public:
  // The rows of `map`, in its order (none for nothing).
  void setHeaders(const std::optional<TextMap>& map);
  // The rows with a name, in order; a later row of the same name gives its value at the place of
  // the first.
  TextMap getHeaders() const;
  // The first row with a name whose field cannot be written (headerFieldProblem), and why.
  struct Problem {
    std::size_t row;
    QString text;
  };
  std::optional<Problem> problem() const;

  std::vector<HeaderRow> rows;
};

class RewriteReplaceModel {
 public:
  // The methods the request-line page offers, in order.
  static const std::vector<QString>& methods();
  // The actions of a rule type, in tab order, with the flag an action the stored list lacks gets.
  struct Action {
    RewriteType type;
    bool enabledByDefault;
  };
  static const std::vector<Action>& actionsOf(RuleType type);

  RewriteReplaceModel(RuleType ruleType, const std::optional<RewriteItemList>& items);

  // Rebuilds the working list for `ruleType` from the first stored action of each kind it uses.
  void initItems(RuleType ruleType, const std::optional<RewriteItemList>& items);
  // The working list, with the header action's headers taken from the header table when the
  // table was ever shown.
  RewriteItemList getItems();

  RuleType ruleType() const { return ruleType_; }
  const RewriteItemList& items() const { return items_; }
  // The working action of that kind, or nullptr.
  RewriteItem* item(RewriteType type) const;
  // The body action of the rule type (nullptr for a redirect rule).
  RewriteItem* bodyItem() const;
  RewriteItem* headerItem() const;

  // The editors' writes, each into the working action it belongs to.
  void setEnabled(RewriteType type, bool enabled);
  void setRedirectUrl(const QString& text);
  void setMethod(const QString& method);
  void setPath(const QString& text);
  void setQueryParam(const QString& text);
  // The status field's text: digits give the code, "" gives null; anything else changes nothing.
  void setStatusText(const QString& text);
  void setBodyType(ReplaceBodyType type);
  // The body field's text (the body controller); written as the body action's "body".
  void setBody(const QString& text);
  const QString& bodyText() const { return bodyText_; }
  void setBodyFile(const std::optional<QString>& path);
  ReplaceBodyType bodyType() const;

  // The header table, made the first time its page shows from the header action's headers.
  HeadersModel& showHeaders();
  HeadersModel* headers() { return headers_ ? &*headers_ : nullptr; }

  // "重定向 URL 不能为空" / "Redirect URL Cannot be empty" while the redirect target is blank.
  std::optional<QString> redirectError() const;

 private:
  RuleType ruleType_;
  RewriteItemList items_;
  QString bodyText_;
  std::optional<HeadersModel> headers_;
};

}  // namespace lumiqo::ui::tools
