// What the rules window and the script window have in common over their own copy of a store:
// loading it, the enable switch, the table's ordered selection, the exchange file's Import (read,
// shown and asked before anything is added) and Export (the chosen rows written at once), and
// the interface their shared view (store_window.h) drives. Each store's model supplies its rows,
// how a change reaches the main window, and what its exchange file holds.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "l10n/app_localizations.h"
#include "l10n/texts_editors.h"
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
    if (index >= 0 && index < static_cast<int>(rows.size()))
      objects.push_back(rows[static_cast<std::size_t>(index)].object);
  }
  return objects;
}

// The rows of a store's list: each entry with a copy of it (taken on the engine loop).
template <typename Row, typename Entry>
std::vector<Row> snapshotOf(const std::vector<std::shared_ptr<Entry>>& list) {
  std::vector<Row> rows;
  rows.reserve(list.size());
  for (const auto& entry : list) rows.push_back({entry, *entry});
  return rows;
}

// Where `entry` stands in a store's list, if it is there.
template <typename Entry>
std::optional<std::size_t> positionOf(const std::vector<std::shared_ptr<Entry>>& list,
                                      const std::shared_ptr<Entry>& entry) {
  auto it = std::find(list.begin(), list.end(), entry);
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

// The row at `index`, or nullptr when there is none.
template <typename Row>
Row* storeRow(std::vector<Row>& rows, int index) {
  return index >= 0 && index < static_cast<int>(rows.size()) ? &rows[static_cast<std::size_t>(index)] : nullptr;
}
template <typename Row>
const Row* storeRow(const std::vector<Row>& rows, int index) {
  return storeRow(const_cast<std::vector<Row>&>(rows), index);
}

// The entries of an exchange file's list, each read by `readOne`, up to the first that cannot be
// read: its failure becomes "<what with the position from 1>: <reason>" ("rule 2: ...").
template <typename ReadOne>
auto readEach(const Json& list, const l10n::Text& what, ReadOne readOne, std::optional<std::string>& failure) {
  std::vector<decltype(readOne(list))> entries;
  std::size_t position = 0;
  for (const Json& element : list) {
    ++position;
    try {
      entries.push_back(readOne(element));
    } catch (const std::exception& e) {
      failure = l10n::tr(what).arg(position).toStdString() + ": " + e.what();
      break;
    }
  }
  return entries;
}

class StoreWindowModel : public QObject {
  Q_OBJECT

 public:
  StoreWindowModel(int windowId, EngineHandle& engine, EditorPrompts& prompts, windows::WindowBus* bus,
                   QObject* parent);

  bool isLoaded() const { return loaded_; }
  int windowId() const { return windowId_; }
  EngineHandle& engine() const { return engine_; }
  windows::WindowBus* bus() const { return bus_; }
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
  // The rows become `taken`, then changed().
  template <typename Row>
  void takeRows(std::vector<Row>& rows, std::vector<Row> taken);
  // Runs `job` (giving the store's rows, after a change of it or as they are) on the engine; when
  // it ran, its rows are taken into `rows` and `then` follows. Nothing when it failed.
  template <typename Row, typename Job>
  void changeRows(Job job, std::vector<Row>& rows, std::function<void()> then = {});

  // Import: the file chosen (of `extensions`), read and decoded, and its entries read by `read`
  // (the file's JSON and the failure to set). When `linesOf` gives lines for them, they are shown
  // under `heading` with the import question first: `add` then runs on Confirm (Cancel ends the
  // import); without lines it runs at once. A file that is no JSON ends the import with its
  // failure toasted.
  template <typename Entry>
  void importWith(const QStringList& extensions, const l10n::Text& notThisFile,
                  std::vector<Entry> (*read)(const Json& file, std::optional<std::string>& failure),
                  const l10n::Text& heading, QStringList (*linesOf)(const std::vector<Entry>& entries),
                  std::function<void(std::shared_ptr<std::vector<Entry>>, std::optional<std::string>)> add);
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
  // The import's first steps: the file chosen, read and decoded. Nothing when the user chose none
  // or the file is not JSON (then its failure is toasted and importFinished() given).
  std::optional<Json> readImportFile(const QStringList& extensions, const l10n::Text& notThisFile);
  // Shows `heading`, the lines and the import question; `go` runs on Confirm, Cancel ends the import.
  void askBeforeImport(const l10n::Text& heading, const QStringList& lines, std::function<void()> go);

  int windowId_;
  EngineHandle& engine_;
  EditorPrompts& prompts_;
  windows::WindowBus* bus_;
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

template <typename Row>
void StoreWindowModel::takeRows(std::vector<Row>& rows, std::vector<Row> taken) {
  rows = std::move(taken);
  Q_EMIT changed();
}

template <typename Row, typename Job>
void StoreWindowModel::changeRows(Job job, std::vector<Row>& rows, std::function<void()> then) {
  engine_.post(this, std::move(job), [this, &rows, then = std::move(then)](EngineOutcome<std::vector<Row>> outcome) {
    if (!outcome.ok()) return;
    takeRows(rows, std::move(outcome.value));
    if (then) then();
  });
}

template <typename Entry>
void StoreWindowModel::importWith(
    const QStringList& extensions, const l10n::Text& notThisFile,
    std::vector<Entry> (*read)(const Json& file, std::optional<std::string>& failure), const l10n::Text& heading,
    QStringList (*linesOf)(const std::vector<Entry>& entries),
    std::function<void(std::shared_ptr<std::vector<Entry>>, std::optional<std::string>)> add) {
  std::optional<Json> file = readImportFile(extensions, notThisFile);
  if (!file) return;
  std::optional<std::string> failure;
  auto entries = std::make_shared<std::vector<Entry>>(read(*file, failure));
  const QStringList lines = linesOf(*entries);
  if (lines.isEmpty()) {
    add(entries, failure);
    return;
  }
  askBeforeImport(heading, lines, [entries, failure, add = std::move(add)] { add(entries, failure); });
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
