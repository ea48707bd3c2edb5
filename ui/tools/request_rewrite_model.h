// The rewrite rules window's rules: its own copy of the rule store (the engine's, used on the
// engine loop) as a store window (store_window_model.h), and every change the user makes, each
// applied to this window's store and then sent to the main window, whose store is the live one.
// Also what the rule exchange file holds: Export writes it, Import reads it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "network/components/manager/request_rewrite_rule.h"
#include "ui/tools/editor_model.h"
#include "ui/tools/rewrite_rule_edit_model.h"
#include "ui/tools/store_window_model.h"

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

class RequestRewriteModel : public StoreWindowModel {
  Q_OBJECT

 public:
  static constexpr const char* kExchangeFileName = "corvala-rewrites.config";

  RequestRewriteModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, windows::WindowBus* bus = nullptr,
                      QObject* parent = nullptr);

  // Loads this window's store: loaded() with the rows, or loadFailed() with the reason.
  void load();
  const std::vector<RuleRow>& rules() const { return rows_; }

  // ---- the tool bar ----
  void setEnabled(bool on) override;
  void importFile() override;
  // Reads the rule file again (as the main window last wrote it).
  void refresh();

  // ---- the table ----
  std::size_t rowCount() const override { return rows_.size(); }
  bool rowEnabled(int index) const override;
  // A row's switch and the row menu's enable entry: update with the index and the rule.
  void setRowEnabled(int index, bool on) override;
  // The selected rules whose flag differs get it, each sent as update.
  void enableStatus(bool flag) override;
  // Asks "Delete n rule(s)?" and deletes from the highest index down.
  void removeRows(std::vector<int> indices) override;
  // The row menu's Delete: at once, without asking.
  void removeRow(int index) override;
  void exportRows(std::vector<int> indices) override;
  // What the rule dialog opens with for `index` (its rule, items and this window's id), or for a
  // new rule without index.
  void editArgs(std::optional<int> index, std::function<void(RewriteRuleEditArgs)> open);
  // Takes the store's rows again (after the rule dialog saved).
  void reloadRows();

  // Reads an exchange file's JSON: the rules up to the first that cannot be read, and that one's
  // failure (if any). Imported items paths are dropped.
  static std::vector<ImportedRule> readExchange(const Json& file, std::optional<std::string>& failure);

 private:
  void importNext(std::shared_ptr<std::vector<ImportedRule>> rules, std::size_t next,
                  std::optional<std::string> failure);
  void removeNext(std::shared_ptr<std::vector<std::shared_ptr<RequestRewriteRule>>> objects, std::size_t next);

  std::vector<RuleRow> rows_;
};

}  // namespace lumiqo::ui::tools
