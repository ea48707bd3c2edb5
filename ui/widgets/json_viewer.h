// The JSON tree view: a decoded JSON value as a collapsible tree, one row per object entry or
// array item, with an arrow that opens or closes nested levels, a short description of nested
// containers and a click on a value to copy it. Colours come from the JSON text view's sets.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "ui/widgets/json_text.h"

class QVBoxLayout;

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

// What a rebuilt level takes over from the one it replaces: array levels keep their flags by
// position, object levels start afresh, and both hand the memory of their nested levels on.
struct JsonLevelMemory {
  std::optional<std::vector<bool>> arrayFlags;
  std::map<std::size_t, JsonLevelMemory> children;
};

// One level: an object's entries or an array's items.
class JsonLevel : public QWidget {
  Q_OBJECT

 public:
  // A click on a value copies it to `clipboard`.
  JsonLevel(Json value, bool notRoot, ColorTheme theme, const JsonLevelMemory* previous, Clipboard& clipboard,
            QWidget* parent);

  bool notRoot() const { return notRoot_; }
  // Opens or closes row `row` and rebuilds this level.
  void toggle(std::size_t row);
  bool isOpen(std::size_t row) const;
  // The rows shown, nested levels indented by two blanks per depth: an arrow ("▼ " open, "▶ "
  // closed, "  " none), the key or label, ": " and the value's label.
  void describe(QStringList& out, int depth) const;
  JsonLevelMemory memory() const;

 private:
  void rebuild(const JsonLevelMemory* previous);
  std::string keyOf(std::size_t row) const;
  const Json& valueOf(std::size_t row) const;
  QWidget* row(std::size_t index);

  Json value_;
  bool notRoot_;
  ColorTheme theme_;
  Clipboard& clipboard_;
  bool array_;
  // An object's flags by key; an array's by position (made once, for the first length shown).
  std::map<std::string, bool> openFlags_;
  std::vector<bool> openFlag_;
  std::map<std::size_t, QPointer<JsonLevel>> children_;
  QVBoxLayout* rows_;
};

using JsonObjectViewer = JsonLevel;
using JsonArrayViewer = JsonLevel;

class JsonViewer : public QWidget {
  Q_OBJECT

 public:
  JsonViewer(Json json, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent = nullptr);

  // A new value: the levels are made anew (object levels forget their flags).
  void setJson(Json json);
  JsonLevel* topLevel() const { return top_; }
  QStringList visibleRows() const;

 private:
  void build();
  Json json_;
  ColorTheme theme_;
  Clipboard& clipboard_;
  QPointer<QWidget> content_;
  QPointer<JsonLevel> top_;
};

}  // namespace lumiqo::ui::widgets
