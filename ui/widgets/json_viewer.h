// The JSON tree view: a JSON value (its index, see json_index_model.h) as a collapsible tree, one row
// per object entry or array item, with an arrow that opens or closes nested levels, a short
// description of nested containers and a click on a value to copy it. Colours come from the JSON
// text view's sets. The rows are items of a tree view over the index, listed level by level as
// levels open and drawn only while in sight, so a body of millions of values or nested thousands
// deep opens at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>
#include <QPointer>
#include <QStringList>
#include <QTreeView>
#include <QWidget>

#include "ui/widgets/json_text.h"

namespace lumiqo::ui {
class Clipboard;
}  // namespace lumiqo::ui

namespace lumiqo::ui::widgets {

// The kind of an array's items, from its first item: int, String, bool, double, List or Object.
std::string jsonElementKind(const JsonIndex& json, std::uint32_t array);
// What a row shows for a value: null, a number, a text in quotes, true/false, "Array[0]",
// "Array<kind>[n]" or "Object".
std::string jsonValueLabel(const JsonIndex& json, std::uint32_t value);
std::string jsonValueLabel(const Json& value);
// What a click on a value copies: a text unchanged, anything else as compact JSON.
std::string jsonCopyText(const JsonIndex& json, std::uint32_t value);
std::string jsonCopyText(const Json& value);
// Copies it to `clipboard` (which outlives the views) and toasts "已复制到剪贴板" / "Copied to
// clipboard" over `context`; the text of a value of kCopiedOnAWorker bytes or more is written on
// a worker first.
void copyJsonValue(QWidget* context, Clipboard& clipboard, std::shared_ptr<const JsonIndex> json, std::uint32_t value);
inline constexpr std::uint32_t kCopiedOnAWorker = 1u << 20;

// The tree's rows over an index that the model shares and never changes. A row is a value of the
// index (its number), or, in a level of more than kGroup rows, a range of its items: such a level
// shows at most kGroup ranges ("[0 … 999]", "[1000 … 1999]", ...; ranges of ranges for millions),
// each opening to its items, so that no level lays out more than kGroup rows at once. Open flags
// follow the levels' rules: the containers directly under a top-level object start open,
// everything else closed; opening or closing a value's row rebuilds its level, whose nested
// object levels then start afresh (all closed) while nested array levels keep their flags; a
// closed row's nested levels are gone, so opened again they start afresh too. Ranges only group:
// closing one keeps the flags of what it holds.
class JsonTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  using Node = std::uint32_t;  // a value's number in the index
  using Row = quintptr;        // a value's number, or a range (kRange set); 0 is the top value
  static constexpr std::uint64_t kGroup = 1000;
  static constexpr Row kRange = Row(1) << 63;

  explicit JsonTreeModel(std::shared_ptr<const JsonIndex> json, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const JsonIndex& json() const { return *json_; }
  Row rowOf(const QModelIndex& index) const { return index.isValid() ? index.internalId() : 0; }
  QModelIndex indexOf(Row row) const;
  // The rows under a row, and the one above (0 above the top level's).
  int childCount(Row row) const;
  Row child(Row row, int position) const;
  Row parentOf(Row row) const;
  // The row at a path of positions from the top level.
  std::optional<Row> rowAt(const std::vector<int>& path) const;
  // A container's entries or items, listed when first asked for.
  const std::vector<Node>& childrenOf(Node node) const;

  bool isRange(Row row) const { return (row & kRange) != 0; }
  // The value a row shows (none for a range).
  std::optional<Node> valueOf(Row row) const;
  // True for a row with an arrow: a container or a range.
  bool opens(Row row) const;
  bool isOpen(Row row) const;
  // A row's key: an entry's key, "[i]" for an array's item, "[first … last]" for a range.
  std::string keyOf(Row row) const;

  // Opens or closes a row and applies the levels' rules; every row whose flag changed is handed to
  // `changed` (the view opens or closes it).
  void toggle(Row row, const std::function<void(Row)>& changed);

 private:
  struct Range {
    Node container;
    std::uint64_t first;  // the first item's position in the container
    std::uint64_t span;   // kGroup, kGroup², ...: the items a range of its level holds
  };
  static Row rangeRow(const Range& range);
  static Range rangeOf(Row row);
  // The span of the ranges a container's level shows, 0 when it shows its items.
  std::uint64_t topSpan(Node container) const;
  // A value's position among its container's items.
  std::uint64_t itemOf(Node node) const;
  int positionOf(Row row) const;
  void closeBelow(Node node, const std::function<void(Row)>& changed);
  void rebuildLevel(Node level, const std::function<void(Row)>& changed);

  std::shared_ptr<const JsonIndex> json_;
  mutable std::unordered_map<Node, std::vector<Node>> children_;
  std::set<Node> open_;
  std::set<Row> openRanges_;
};

class JsonViewer : public QWidget {
  Q_OBJECT

 public:
  JsonViewer(std::shared_ptr<const JsonIndex> json, ColorTheme colorTheme, Clipboard& clipboard,
             QWidget* parent = nullptr);
  JsonViewer(const Json& json, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent = nullptr);

  // A new value: the levels are made anew (with the default flags).
  void setJson(const Json& json);
  void setJson(std::shared_ptr<const JsonIndex> json);
  // The rows shown, nested rows indented by two blanks per depth: an arrow ("▼ " open, "▶ "
  // closed, "  " none), the key or label, ": " and the value's label. A value that is no
  // container is its plain text.
  QStringList visibleRows() const;
  // Opens or closes the row at a path of rows from the top level, as a click on its key does.
  void toggle(const std::vector<int>& path);
  // Where a row's key and value parts are in the tree's viewport (scrolled into view first).
  QPoint keyPoint(const std::vector<int>& path);
  QPoint valuePoint(const std::vector<int>& path);
  QTreeView* tree() const { return tree_; }

  // The longest text a value's label shows; a longer one ends in "…" (a click copies it whole).
  static constexpr int kLabelLimit = 1000;

 private:
  void build();
  void sync(JsonTreeModel::Row row);
  void toggleRow(JsonTreeModel::Row row);
  std::shared_ptr<const JsonIndex> json_;
  ColorTheme theme_;
  Clipboard& clipboard_;
  QPointer<QWidget> content_;
  QPointer<QTreeView> tree_;
  QPointer<JsonTreeModel> model_;
};

}  // namespace lumiqo::ui::widgets
