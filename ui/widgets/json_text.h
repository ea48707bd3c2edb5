// The JSON text view: a JSON value (its index, see json_index_model.h) as formatted, coloured,
// selectable text, one line per entry, item and closing bracket, indented by depth. The
// formatting runs in a worker, in one pass over the index without recursion and with the
// indentation kept as a depth per line, so a value nested ten thousand deep takes memory in
// proportion to its text; only the job of the latest build counts. A short
// result (fewer than 2000 lines, and little text) shows in a plain column; anything longer in a
// view that draws only the rows in sight and wraps long lines into pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "ui/widgets/json_index_model.h"
#include "ui/widgets/text_rows_model.h"

namespace lumiqo::ui {
class Clipboard;
}  // namespace lumiqo::ui

namespace lumiqo::ui::widgets {

// The colour sets of the JSON views.
enum class ColorTheme { light, dark };

// ARGB colours of one set.
struct JsonColors {
  std::uint32_t keyColor;
  std::uint32_t punctuationColor;
  std::uint32_t stringColor;
  std::uint32_t numberColor;
  std::uint32_t keywordColor;
};
const JsonColors& colorsOf(ColorTheme theme);
// Dark for a dark theme in force, else light.
ColorTheme currentColorTheme();

// One piece of a line: its text and, when it has one, its colour.
struct JsonPiece {
  std::string text;
  std::optional<std::uint32_t> color;
  bool operator==(const JsonPiece&) const = default;
};
using JsonLine = std::vector<JsonPiece>;

// A number's text: an integer's digits; a floating-point value in the shortest form that reads
// back the same, with at least one digit after the point (1e2 gives 100.0).
std::string jsonNumberText(const Json& number);
// The same for a number of an index, from its text.
std::string jsonNumberText(const JsonIndex& index, std::uint32_t number);
// A value's plain text: a text without quotes, a number's or boolean's text, "" for null, and
// compact JSON for a container.
std::string jsonPlainText(const Json& value);
// The line's text without colours.
std::string lineText(const JsonLine& line);

// The formatting job (plain C++, run on a worker). The lines: an object's entries are `"key": `
// and the value followed by ", " (" " after the last), an array's items the value followed by
// "," (nothing after the last); a nested container's line ends with its opening bracket and its
// closing line (at the depth of the line that opened it) takes the separator; strings are shown
// between quotes without escaping, numbers in their JSON text form. A top-level scalar is one
// line of its plain text.
class JsonParser {
 public:
  JsonParser(std::shared_ptr<const JsonIndex> json, ColorTheme colorTheme, std::string indent = "    ")
      : json_(json ? std::move(json) : JsonIndex::of(nullptr)),
        colors_(colorsOf(colorTheme)),
        indent_(std::move(indent)) {}
  JsonParser(const Json& json, ColorTheme colorTheme, std::string indent = "    ")
      : JsonParser(JsonIndex::of(json), colorTheme, std::move(indent)) {}

  // The formatted text: lines without their indentation, each with its depth, and the coloured
  // runs; `lines` gets the number of formatted lines (a string with line breaks stays one) and
  // `lineStarts` where each begins in the text.
  PlainText format(std::size_t* lines = nullptr, std::vector<qint64>* lineStarts = nullptr) const;
  // The lines of the whole value, the indentation as their first piece.
  std::vector<JsonLine> getJsonTree() const;

 private:
  // The lines of a top-level container, one pass over the index.
  void formatContainer(PlainText& out, std::size_t& lines, std::vector<qint64>* lineStarts) const;

  std::shared_ptr<const JsonIndex> json_;
  JsonColors colors_;
  std::string indent_;
};

class JsonText : public QWidget {
  Q_OBJECT

 public:
  // From this many lines, or this much text, the result goes into the drawn-in-view list.
  static constexpr int kLazyFrom = 2000;
  static constexpr qsizetype kColumnText = 64 * 1024;

  // Copies from the long result's view go to `clipboard`, which outlives the view (the column
  // copies the platform's way).
  JsonText(std::shared_ptr<const JsonIndex> json, std::string indent, ColorTheme colorTheme, Clipboard& clipboard,
           QWidget* parent = nullptr);
  JsonText(const Json& json, std::string indent, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent = nullptr)
      : JsonText(JsonIndex::of(json), std::move(indent), colorTheme, clipboard, parent) {}
  ~JsonText() override;

  // A new value: a new formatting job; the result of an earlier one is dropped.
  void setJson(const Json& json) { setJson(JsonIndex::of(json)); }
  void setJson(std::shared_ptr<const JsonIndex> json);

  // True once the job of the latest build has delivered.
  bool ready() const { return ready_; }
  // The lines shown (plain, indented), and whether they are in the drawn-in-view list.
  QStringList shownLines() const;
  bool lazy() const { return lazy_; }
  // The whole text, lines joined by line feeds.
  QString plainText() const;

 Q_SIGNALS:
  void formatted();

 private:
  void build();
  void show(std::shared_ptr<const PlainText> text, std::size_t lines);
  void clearContent();

  std::shared_ptr<const JsonIndex> json_;
  std::string indent_;
  ColorTheme theme_;
  Clipboard& clipboard_;
  std::shared_ptr<unsigned> generation_ = std::make_shared<unsigned>(0);
  bool ready_ = false;
  bool lazy_ = false;
  std::shared_ptr<const PlainText> text_;
  QPointer<QWidget> content_;
};

}  // namespace lumiqo::ui::widgets
