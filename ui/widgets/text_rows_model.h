// The rows of a text as a view draws them: lines wrapped into rows of at most a number of
// columns (a wide character takes two, a tab four), so that any text — one line of 64 MB, a
// million short lines, a JSON value nested ten thousand deep — is drawn, selected and copied row
// by row, without laying out the whole of it at once. Positions (where a caret stands) are in the
// text's own units: characters for a text, bytes for the hexadecimal form of a body.
//
// A TextRows object never changes once made, so a worker can lay a text out for a new width
// (relaid()) while the view goes on drawing the old layout.
//
//   auto rows = plainTextRows(std::make_shared<PlainText>(PlainText::of(body)), 120);
//   for (qint64 r = first; r < last; ++r) draw(rows->row(r));
//   QString copied = rows->textBetween(anchor, caret);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include "base/bytes.h"

namespace lumiqo::ui::widgets {

// The columns one UTF-16 unit takes: 4 for a tab, 0 for a carriage return and for the second
// half of a surrogate pair, 2 for East Asian wide characters and for characters beyond the
// basic plane, 1 for everything else (control characters are drawn as one dot).
int columnsOf(char16_t unit);

// One coloured run of a row, in the row's characters.
struct ColorRun {
  int start = 0;
  int length = 0;
  std::uint32_t argb = 0;
  bool operator==(const ColorRun&) const = default;
};

// What a view draws for one row.
struct RowContent {
  QString text;           // the row's characters, without its line end
  int indentColumns = 0;  // blank columns before them (JSON indentation)
  std::vector<ColorRun> colors;
};

class TextRows {
 public:
  virtual ~TextRows() = default;

  // The width the rows were made for, in columns.
  virtual int columns() const = 0;
  virtual qint64 rowCount() const = 0;
  virtual RowContent row(qint64 row) const = 0;
  // The position of character `character` of a row (0 to the row's length), and back: the row a
  // position stands in and its character there.
  virtual qint64 positionOf(qint64 row, int character) const = 0;
  virtual std::pair<qint64, int> rowOf(qint64 position) const = 0;
  // The position after the last character.
  virtual qint64 endPosition() const = 0;
  // What Copy takes between two positions (in either order), and the whole text.
  virtual QString textBetween(qint64 from, qint64 to) const = 0;
  virtual QString wholeText() const { return textBetween(0, endPosition()); }
  // The same text for another width; `this` stays as it is.
  virtual std::shared_ptr<const TextRows> relaid(int columns) const = 0;
  // True when laying the text out again takes long enough to belong on a worker.
  virtual bool largeToLay() const { return false; }
};

// A text split into lines at line feeds, with what the JSON text view adds: an indentation depth
// per line (drawn as blank columns, copied as `indent` per level) and coloured runs. A copied
// line takes at most kCopiedIndentLimit columns of indentation, so that a value nested ten
// thousand deep copies as a text in proportion to its own, not hundreds of megabytes of blanks.
inline constexpr int kCopiedIndentLimit = 256;

struct PlainText {
  QString text;
  // Where each line starts, and one entry more: the text's length + 1.
  std::vector<quint32> lineStarts;
  // JSON: the depth of each line (empty for a plain text), the indentation per level, and the
  // coloured runs in text positions, in order.
  std::vector<quint32> depths;
  QString indent;
  struct Run {
    quint32 start = 0;
    quint32 length = 0;
    std::uint32_t argb = 0;
  };
  std::vector<Run> runs;

  // A text of lines; the line starts are found.
  static PlainText of(QString text);
  qint64 lineCount() const { return static_cast<qint64>(lineStarts.size()) - 1; }
  // The line a text position lies in.
  qint64 lineOf(qint64 position) const;
};

// The rows of a plain (or JSON) text wrapped at `columns`.
std::shared_ptr<const TextRows> plainTextRows(std::shared_ptr<const PlainText> text, int columns);

// The hexadecimal form of bytes as the body viewer shows it: each byte in upper-case hex without
// leading zero, bytes separated by single blanks, as many bytes a row as fit. Positions are bytes.
std::shared_ptr<const TextRows> hexRows(std::shared_ptr<const Bytes> bytes, int columns);

}  // namespace lumiqo::ui::widgets
