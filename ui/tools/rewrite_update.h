// The update editors of the rule dialog: the table of an update rule's actions (`UpdateList`)
// with its add button (`RewriteUpdate`), and the dialog that adds or edits one action and
// tries its pattern on test data (`showRewriteUpdateAddDialog`).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "ui/tools/editor_support.h"
#include "ui/tools/rewrite_update_model.h"

namespace lumiqo::ui::tools {

class SelectionTable;

// Opens the add dialog over `context` for `item` (nothing: a new action of the rule type);
// `done` gets the item on Confirm, nothing otherwise.
void showRewriteUpdateAddDialog(QWidget* context, RewriteItemRef item, RuleType ruleType,
                                std::shared_ptr<HttpRequest> request, bool barrierDismissible,
                                std::function<void(RewriteItemRef)> done);

class UpdateList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinHeight = 330;

  UpdateList(RewriteUpdateModel& state, std::shared_ptr<HttpRequest> request, QWidget* parent = nullptr);
  void rebuild();
  SelectionTable* table() const { return table_; }
  // The row menu (the right click's), at a point of the table.
  void showMenus(QPoint inTable, int index);
  // Opens the dialog for the row's item.
  void edit(int index, bool barrierDismissible);

 private:
  RewriteUpdateModel& state_;
  std::shared_ptr<HttpRequest> request_;
  TableSelection selected_;
  SelectionTable* table_;
};

class RewriteUpdate : public QWidget {
  Q_OBJECT

 public:
  RewriteUpdate(RuleType ruleType, const std::optional<RewriteItemList>& items, std::shared_ptr<HttpRequest> request,
                QWidget* parent = nullptr);

  RewriteUpdateModel& state() { return state_; }
  void initItems(RuleType ruleType, const std::optional<RewriteItemList>& items);
  // The add button's dialog.
  void add();
  UpdateList* list() const { return list_; }

 private:
  RewriteUpdateModel state_;
  std::shared_ptr<HttpRequest> request_;
  UpdateList* list_;
};

}  // namespace lumiqo::ui::tools
