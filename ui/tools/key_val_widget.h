// One key/value table of the request editor (query parameters, request and response headers) over
// its model's rows.
#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "ui/tools/request_editor_model.h"

class QPlainTextEdit;
class QVBoxLayout;

namespace lumiqo::ui::tools {

// One key/value table over its model's rows: editable (check box, key, value, remove, "Add") or
// read-only.
class KeyValWidget : public QWidget {
  Q_OBJECT

 public:
  KeyValWidget(KeyValModel& model, bool readOnly, QWidget* parent = nullptr);
  // The rows anew from the model (URL edits, a new message).
  void refresh();
  int rowCount() const;
  // The row's fields, for tests and actions.
  QPlainTextEdit* keyField(int row) const;
  QPlainTextEdit* valueField(int row) const;
  // Edits as a user makes them; each runs the table-to-URL direction where there is one.
  void setEnabled(int row, bool enabled);
  void setKey(int row, const QString& key);
  void setValue(int row, const QString& value);
  void removeRow(int row);
  void addRow();

 Q_SIGNALS:
  // A key, value, check box or removal changed the rows (not an added empty row).
  void edited();

 private:
  struct RowWidgets;
  void rebuildRows();
  KeyValModel& model_;
  bool readOnly_;
  QVBoxLayout* rows_;
  std::vector<std::shared_ptr<RowWidgets>> widgets_;
  bool filling_ = false;
};

}  // namespace lumiqo::ui::tools
