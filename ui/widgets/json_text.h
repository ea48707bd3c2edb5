// The JSON text view: a decoded JSON value as formatted, coloured, selectable text, one line per
// entry, item and closing bracket, indented by depth. The formatting runs in a worker; only the
// job of the latest build counts. Fewer than 2000 lines show in a plain column, more in a list
// that only draws the lines in view.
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

class QListView;
class QTextEdit;

namespace lumiqo::ui::widgets {

using Json = nlohmann::ordered_json;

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
// A value's plain text: a text without quotes, a number's or boolean's text, "" for null, and
// compact JSON for a container.
std::string jsonPlainText(const Json& value);
// The line's text without colours.
std::string lineText(const JsonLine& line);

// The formatting job (plain C++, copied to the worker).
class JsonParser {
 public:
  JsonParser(Json json, ColorTheme colorTheme, std::string indent = "    ")
      : json_(std::move(json)), colors_(colorsOf(colorTheme)), indent_(std::move(indent)) {}

  // The lines of the whole value.
  std::vector<JsonLine> getJsonTree() const;
  // The lines of an object's entries, each after `prefix`, and its closing line
  // `openPrefix` + "}" + `suffix`.
  void getMapText(const Json& object, const std::string& prefix, std::vector<JsonLine>& out,
                  const std::string& openPrefix = "", const std::string& suffix = "") const;
  // The lines of an array's items, each after `prefix`, and its closing line `openPrefix` + "]" + `suffix`.
  void getArrayText(const Json& array, std::vector<JsonLine>& out, const std::string& openPrefix = "",
                    const std::string& prefix = "", const std::string& suffix = "") const;
  // One value's pieces: the prefix, the coloured value, then the separator; a container gives its
  // opening bracket after the prefix and no separator.
  JsonLine getBasicValue(const Json& value, const std::string& separator,
                         const std::optional<std::string>& prefix = std::nullopt) const;

 private:
  Json json_;
  JsonColors colors_;
  std::string indent_;
};

class JsonText : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kLazyFrom = 2000;

  JsonText(Json json, std::string indent, ColorTheme colorTheme, QWidget* parent = nullptr);
  ~JsonText() override;

  // A new value: a new formatting job; the result of an earlier one is dropped.
  void setJson(Json json);
  void setColorTheme(ColorTheme theme);

  // True once the job of the latest build has delivered.
  bool ready() const { return ready_; }
  // The lines shown (plain), and whether they are in the lazy list.
  QStringList shownLines() const;
  bool lazy() const { return lazy_; }
  // The whole text, lines joined by line feeds.
  QString plainText() const { return shownLines().join(QLatin1Char('\n')); }

 Q_SIGNALS:
  void formatted();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void show(std::vector<JsonLine> lines);
  void clearContent();

  Json json_;
  std::string indent_;
  ColorTheme theme_;
  std::shared_ptr<unsigned> generation_ = std::make_shared<unsigned>(0);
  bool ready_ = false;
  bool lazy_ = false;
  std::vector<JsonLine> lines_;
  QPointer<QWidget> content_;
};

}  // namespace lumiqo::ui::widgets
