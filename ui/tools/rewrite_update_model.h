// The update editors' rules: the working list of an update rule, copies of the items the rule
// dialog was given (a row switch, an enable entry, a confirmed Edit, adding and deleting change
// only the working list, which the dialog saves), and the add dialog that edits one action and
// tries its pattern on test data.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "l10n/app_localizations.h"
#include "network/components/manager/request_rewrite_rule.h"
#include "network/http/http_message.h"
#include "ui/core/highlight_text.h"
#include "ui/tools/rewrite_replace_model.h"
#include "ui/tools/rule_checks_model.h"
#include "ui/core/scheduler.h"

namespace lumiqo::ui::tools {

class RewriteUpdateModel {
 public:
  RewriteUpdateModel(RuleType ruleType, const std::optional<RewriteItemList>& items);

  // The working list becomes copies of the given items, in order.
  void initItems(RuleType ruleType, const std::optional<RewriteItemList>& items);

  RuleType ruleType() const { return ruleType_; }
  RewriteItemList& items() { return items_; }
  const RewriteItemList& items() const { return items_; }

  // The kinds an update rule of this type offers, in order.
  static const std::vector<RewriteType>& kindsOf(RuleType ruleType);
  // The row summary: key " -> " value for updateBody, updateHeader and updateQueryParam, else
  // key "=" value.
  static QString getText(const RewriteItem& item);
  // The kind's label in the active language.
  static QString label(RewriteType kind);

 private:
  RuleType ruleType_;
  RewriteItemList items_;
};

// The add dialog's state: the kind, the item it edits (a new one until Confirm), its key and
// value, and the live test on the test data, which runs 600 ms after the first change of a burst.
class RewriteUpdateAddModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kCheckDelay{600};

  // How each kind labels and checks its fields.
  struct KindInfo {
    l10n::Text keyLabel;
    std::optional<l10n::Text> keyHint;
    bool keyRequired;
    l10n::Text valueLabel;
    std::optional<l10n::Text> valueHint;
    bool tested;  // highlighting on
    bool caseSensitive;
    bool valueChecks;  // the value field also starts a check
  };
  static KindInfo infoOf(RewriteType kind);

  RewriteUpdateAddModel(RewriteItemRef item, RuleType ruleType, std::shared_ptr<HttpRequest> request,
                        Scheduler& scheduler = Scheduler::qt(), QObject* parent = nullptr);
  ~RewriteUpdateAddModel() override;

  RewriteType rewriteType() const { return rewriteType_; }
  const RewriteItemRef& rewriteItem() const { return item_; }
  RuleType ruleType() const { return ruleType_; }
  const QString& key() const { return key_; }
  const QString& value() const { return value_; }
  HighlightTextEditingController& testData() { return testData_; }
  bool matched() const { return matched_; }
  bool checkPending() const { return pending_; }

  void setKind(RewriteType kind);
  void setKey(const QString& text);
  void setValue(const QString& text);
  // Prepares the test for the kind and, with a captured request, fills the test data from it.
  void initTestData();
  // Schedules the live test (nothing while one is pending or highlighting is off).
  void onInputChangeMatch();
  // The pattern the kind tries, from the key and value as they are now.
  QString pattern() const;
  // Runs the test now.
  void check();
  // Why Confirm is refused with the fields as they are (an empty required key, a pattern that does
  // not compile, a header field that cannot be written), or nothing.
  std::optional<ItemProblem> problem() const;
  // Nothing is in the way (problem()): the key and value are written into the item, which takes
  // the kind; false otherwise.
  bool confirm();
  // After the dialog closed, a check that comes due does nothing.
  void closeDialog() { closed_ = true; }

 Q_SIGNALS:
  void changed();

 private:
  RewriteItemRef item_;
  RuleType ruleType_;
  std::shared_ptr<HttpRequest> request_;
  Scheduler& scheduler_;
  RewriteType rewriteType_;
  QString key_;
  QString value_;
  HighlightTextEditingController testData_;
  bool pending_ = false;
  bool matched_ = true;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumiqo::ui::tools
