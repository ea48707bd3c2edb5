// The JSON tree view: a decoded JSON value as a collapsible tree, one row per object entry or
// array item, with an arrow that opens or closes nested levels, a short description of nested
// containers and a click on a value to copy it. Colours come from the JSON text view's sets. The
// rows are items of a tree view, made level by level as levels open and drawn only while in
// sight, so a body of millions of values or nested thousands deep opens at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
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

// True for what opens as a level of its own (objects and arrays).
bool jsonOpens(const Json& value);
// The kind of an array's items, from its first item: int, String, bool, double, List or Object.
std::string jsonElementKind(const Json& array);
// What a row shows for a value: null, a number, a text in quotes, true/false, "Array[0]",
// "Array<kind>[n]" or "Object".
std::string jsonValueLabel(const Json& value);
// What a click on a value copies: a text unchanged, anything else as compact JSON.
std::string jsonCopyText(const Json& value);
// Copies it to `clipboard` and toasts "已复制到剪贴板" / "Copied to clipboard" over `context`.
void copyJsonValue(QWidget* context, Clipboard& clipboard, const Json& value);

// One row of the tree: an object's entry or an array's item, made when its level is first
// shown. Open flags follow the levels' rules: the containers directly under a top-level object
// start open, everything else closed; opening or closing a row rebuilds its level, whose nested
// object levels then start afresh (all closed) while nested array levels keep their flags; a
// closed row's nested levels are gone, so opened again they start afresh too.
struct JsonNode {
  const Json* value = nullptr;
  JsonNode* parent = nullptr;
  int row = 0;
  std::string key;  // the key, or the label "[i]" of an array item
  bool open = false;
  bool childrenMade = false;
  std::vector<std::unique_ptr<JsonNode>> children;
};

// The tree's rows over a value that the model shares and never changes.
class JsonTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  JsonTreeModel(std::shared_ptr<const Json> json, QObject* parent = nullptr);
  ~JsonTreeModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  JsonNode* nodeOf(const QModelIndex& index) const;
  QModelIndex indexOf(const JsonNode* node) const;
  // The node at a path of rows from the top level; nullptr when there is none.
  JsonNode* nodeAt(const std::vector<int>& path) const;
  // The top level's rows (nullptr for a value that is no container).
  JsonNode* root() const { return root_.get(); }
  // A node's rows, made when first asked for.
  const std::vector<std::unique_ptr<JsonNode>>& childrenOf(const JsonNode* node) const;

  // Opens or closes a row and applies the levels' rules; every row whose flag changed is handed to
  // `changed` (the view opens or closes it).
  void toggle(JsonNode* node, const std::function<void(JsonNode*)>& changed);

 private:
  void makeChildren(JsonNode* node) const;
  void closeBelow(JsonNode* node, const std::function<void(JsonNode*)>& changed);
  void rebuildLevel(JsonNode* node, const std::function<void(JsonNode*)>& changed);

  std::shared_ptr<const Json> json_;
  std::unique_ptr<JsonNode> root_;
};

class JsonViewer : public QWidget {
  Q_OBJECT

 public:
  JsonViewer(std::shared_ptr<const Json> json, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent = nullptr);
  JsonViewer(Json json, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent = nullptr);

  // A new value: the levels are made anew (with the default flags).
  void setJson(Json json);
  void setJson(std::shared_ptr<const Json> json);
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
  void sync(JsonNode* node);
  void toggleNode(JsonNode* node);
  std::shared_ptr<const Json> json_;
  ColorTheme theme_;
  Clipboard& clipboard_;
  QPointer<QWidget> content_;
  QPointer<QTreeView> tree_;
  QPointer<JsonTreeModel> model_;
};

}  // namespace lumiqo::ui::widgets
