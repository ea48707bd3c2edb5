// What the rules window and the script window have in common over their own copy of a store:
// loading it, the enable switch, the table's ordered selection, the exchange file's Import (read,
// shown and asked before anything is added) and Export (the chosen rows written at once), and
// the interface their shared view (store_window.h) drives. Each store's model supplies its rows,
// how a change reaches the main window, and what its exchange file holds.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "ui/engine/engine_handle.h"
#include "ui/tools/editor_model.h"

namespace lumiqo::ui::tools {

// A loaded store: its enable flag and the table's rows.
template <typename Row>
struct StoreRows {
  bool enabled = true;
  std::vector<Row> rows;
};

// The store objects of the rows at `indices` (out-of-range ones left out), in that order.
template <typename Row>
auto objectsAt(const std::vector<Row>& rows, const std::vector<int>& indices) {
  std::vector<decltype(Row::object)> objects;
  for (int index : indices) {
    if (index >= 0 && index < static_cast<int>(rows.size())) objects.push_back(rows[static_cast<std::size_t>(index)].object);
  }
  return objects;
}

class StoreWindowModel : public QObject {
  Q_OBJECT

 public:
  StoreWindowModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, WindowBus* bus, QObject* parent);

  bool isLoaded() const { return loaded_; }
  int windowId() const { return windowId_; }
  EngineHandle& engine() const { return engine_; }
  WindowBus* bus() const { return bus_; }
  EditorPrompts& prompts() const { return prompts_; }
  // The enable switch: the store's flag when the window started, then only the switch's.
  bool enabled() const { return enabled_; }
  TableSelection& selection() { return selection_; }

  // ---- what the view asks of a store ----
  virtual std::size_t rowCount() const = 0;
  virtual bool rowEnabled(int index) const = 0;
  virtual void setEnabled(bool on) = 0;
  // A row's switch and the row menu's enable entry.
  virtual void setRowEnabled(int index, bool on) = 0;
  // The selected rows get `flag`.
  virtual void enableStatus(bool flag) = 0;
  // Asks first, then deletes from the highest index down.
  virtual void removeRows(std::vector<int> indices) = 0;
  // The row menu's Delete: at once, without asking.
  virtual void removeRow(int index) = 0;
  virtual void exportRows(std::vector<int> indices) = 0;
  virtual void importFile() = 0;

 Q_SIGNALS:
  void loaded();
  void loadFailed(QString reason);
  // Redraw.
  void changed();
  // An import ran to its end (its toast was given).
  void importFinished();

 protected:
  // Runs `job` (giving StoreRows<Row>) on the engine and takes its rows into `rows`: loaded(), or
  // loadFailed() with the reason.
  template <typename Row, typename Job>
  void loadRows(Job job, std::vector<Row>& rows);

  // The import's first steps: the file chosen, read and decoded. Nothing when the user chose none
  // or the file is not JSON (then its failure is toasted and importFinished() given).
  std::optional<Json> readImportFile(const QStringList& extensions, const l10n::Text& notThisFile);
  // Shows `heading`, the lines and the import question; `go` runs on Confirm, Cancel ends the import.
  void askBeforeImport(const l10n::Text& heading, const QStringList& lines, std::function<void()> go);
  // The import's end: its toast ("Import failed" with the failure, or success) and importFinished().
  void finishImport(const std::optional<std::string>& failure);

  // Export: asks where (proposing `fileName`), runs `job` (giving the file's JSON) on the engine
  // and writes the file; `what` names the rows in the log.
  template <typename Job>
  void exportWith(const char* fileName, const char* what, Job job);
  void writeExport(const std::filesystem::path& target, const char* what, const std::exception_ptr& failure,
                   const Json& file);

  bool enabled_ = true;
  TableSelection selection_;

 private:
  int windowId_;
  EngineHandle& engine_;
  EditorPrompts& prompts_;
  WindowBus* bus_;
  bool loaded_ = false;
};

template <typename Row, typename Job>
void StoreWindowModel::loadRows(Job job, std::vector<Row>& rows) {
  engine_.post(this, std::move(job), [this, &rows](EngineOutcome<StoreRows<Row>> outcome) {
    if (!outcome.ok()) {
      Q_EMIT loadFailed(QString::fromStdString(outcome.errorText()));
      return;
    }
    loaded_ = true;
    enabled_ = outcome.value.enabled;
    rows = std::move(outcome.value.rows);
    Q_EMIT loaded();
  });
}

template <typename Job>
void StoreWindowModel::exportWith(const char* fileName, const char* what, Job job) {
  std::optional<std::filesystem::path> path = prompts_.saveFile(QString::fromLatin1(fileName));
  if (!path) return;
  engine_.post(this, std::move(job), [this, target = *path, what](EngineOutcome<Json> outcome) {
    writeExport(target, what, outcome.failure, outcome.value);
  });
}

}  // namespace lumiqo::ui::tools
