// The rewrite rules window's rules: its own copy of the rule store (the engine's, used on the
// engine loop), the enable switch, the table's selection, and every change the user makes, each
// applied to this window's store and then sent to the main window, whose store is the live one.
// Also the rule exchange file: Export writes it, Import reads it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "network/components/manager/request_rewrite_rule.h"
#include "ui/tools/editor_support.h"
#include "ui/tools/rewrite_rule_edit_model.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

// One row of the table.
struct RuleRow {
  // The store's rule: its identity only, read and changed on the engine loop alone.
  std::shared_ptr<RequestRewriteRule> object;
  // What the table shows (a copy taken on the engine loop).
  RequestRewriteRule rule;
};

// One rule of an exchange file, read and checked.
struct ImportedRule {
  std::shared_ptr<RequestRewriteRule> rule;
  RewriteItems items;
  // "name  URL  path" of each action whose body is read from a local file.
  std::vector<QString> readsFiles;
};

class RequestRewriteModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kExchangeFileName = "corvala-rewrites.config";

  RequestRewriteModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, WindowBus* bus = nullptr,
                      QObject* parent = nullptr);

  // Loads this window's store: loaded() with the rows, or loadFailed() with the reason.
  void load();
  bool isLoaded() const { return loaded_; }

  int windowId() const { return windowId_; }
  EngineHandle& engine() const { return engine_; }
  WindowBus* bus() const { return bus_; }
  const std::vector<RuleRow>& rules() const { return rows_; }
  // The enable switch: the store's flag when the window started, then only the switch's.
  bool enabled() const { return enabled_; }
  TableSelection& selection() { return selection_; }

  // ---- the tool bar ----
  void setEnabled(bool on);
  void importRules();
  // Reads the rule file again (as the main window last wrote it).
  void refresh();

  // ---- the table ----
  // A row's switch and the row menu's enable entry: update with the index and the rule.
  void setRuleEnabled(int index, bool on);
  // The selected rules whose flag differs get it, each sent as update.
  void enableStatus(bool flag);
  // Asks "Delete n rule(s)?" and deletes from the highest index down.
  void removeRewrite(std::vector<int> indices);
  // The row menu's Delete: at once, without asking.
  void removeRow(int index);
  void exportRules(std::vector<int> indices);
  // What the rule dialog opens with for `index` (its rule, items and this window's id), or for a
  // new rule without index.
  void editArgs(std::optional<int> index, std::function<void(RewriteRuleEditArgs)> open);
  // Takes the store's rows again (after the rule dialog saved).
  void reloadRows();

  // Reads an exchange file's JSON: the rules up to the first that cannot be read, and that one's
  // failure (if any). Imported items paths are dropped.
  static std::vector<ImportedRule> readExchange(const Json& file, std::optional<std::string>& failure);

 Q_SIGNALS:
  void loaded();
  void loadFailed(QString reason);
  // Redraw.
  void changed();
  // An import ran to its end (its toast was given).
  void importFinished();

 private:
  void takeRows(std::vector<RuleRow> rows);
  void importNext(std::shared_ptr<std::vector<ImportedRule>> rules, std::size_t next,
                  std::optional<std::string> failure);
  void removeNext(std::shared_ptr<std::vector<std::shared_ptr<RequestRewriteRule>>> objects, std::size_t next);

  int windowId_;
  EngineHandle& engine_;
  EditorPrompts& prompts_;
  WindowBus* bus_;
  bool loaded_ = false;
  bool enabled_ = true;
  std::vector<RuleRow> rows_;
  TableSelection selection_;
};

}  // namespace lumiqo::ui::tools
