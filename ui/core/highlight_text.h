// A text holder that draws the matches of a stored regular expression (the test data of the
// regular-expression page, the values of the rewrite update editors).
//
// The controller keeps the text, the stored pattern (none at first), an optional separator and
// an enabled flag (on at first). highlight() compiles a pattern (ECMAScript, not multi-line, "."
// without line ends), stores it and says whether it matches anywhere in the text. While enabled
// with a stored pattern that matches, the text is drawn as pieces: the matches highlighted, the
// rest as it is; with a separator each piece between separators is matched on its own, and the
// separators are drawn plainly between them. A pattern whose matching runs past the wrapper's
// limits is handled as one that does not compile: nothing is stored and the text is drawn
// plainly.
//
// A field that shows the text can be bound (HighlightTextField; the widget layer binds a text
// edit, ui/widgets/highlight_text_editing_controller.h): the controller then follows the field's
// text and hands it the pieces after every change.
//
//   HighlightTextEditingController data;
//   data.setText("a1b22");
//   bool matched = data.highlight("\\d+");   // RegExpError when the pattern does not compile
#pragma once

#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "network/util/regexp.h"

namespace lumiqo::ui {

// One drawn piece of text.
struct TextSpan {
  QString text;
  bool highlighted = false;
  bool operator==(const TextSpan& other) const { return text == other.text && highlighted == other.highlighted; }
};

// The field that shows a controller's text.
class HighlightTextField {
 public:
  virtual ~HighlightTextField() = default;
  virtual QString fieldText() const = 0;
  // Puts `text` into the field; the edit comes back through the controller's fieldEdited().
  virtual void setFieldText(const QString& text) = 0;
  // Draws the pieces; nothing: the text the ordinary way.
  virtual void drawSpans(const std::optional<std::vector<TextSpan>>& pieces) = 0;
};

class HighlightTextEditingController : public QObject {
  Q_OBJECT

 public:
  explicit HighlightTextEditingController(QObject* parent = nullptr);

  const QString& text() const { return text_; }
  // Sets the text (and the bound field's).
  void setText(const QString& text);

  // Compiles `pattern` (case-sensitive unless told otherwise), stores it and says whether it
  // matches in the text. Fails with RegExpError, leaving the stored pattern as it was, when the
  // pattern does not compile or its matching exceeds the limits.
  bool highlight(const QString& pattern, bool caseSensitive = true);
  const std::optional<RegExp>& pattern() const { return pattern_; }
  void clearPattern();

  const std::optional<QString>& separator() const { return separator_; }
  void setSeparator(std::optional<QString> separator);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);

  // The pieces the field draws; nothing when it draws its text the ordinary way (disabled, no
  // pattern, no match, or matching past the limits). The pieces' texts joined give the text.
  std::optional<std::vector<TextSpan>> buildTextSpan() const;
  // Appends the pieces of `text` under the stored pattern: the text before each match plainly,
  // then the match highlighted (an empty match gives an empty highlighted piece), then the rest.
  // Fails with RegExpError past the limits. Without a pattern the whole text is one plain piece.
  void matchHighlight(const QString& text, std::vector<TextSpan>& pieces) const;

  // Binds `field` (nullptr: none): its text becomes the controller's, without a change signal,
  // and it is drawn at once. The field must unbind itself before it goes.
  void bindField(HighlightTextField* field);
  HighlightTextField* boundField() const { return field_; }
  // The bound field's text was edited: the controller takes it, redraws and tells of the change.
  void fieldEdited();
  // The bound field's cursor or selection moved.
  void fieldCursorMoved() { Q_EMIT changed(); }

 Q_SIGNALS:
  // The text, the cursor or the selection changed.
  void changed();
  // The drawn pieces may have changed (text, pattern, separator or enabled).
  void redrawn();

 private:
  void redraw();

  QString text_;
  std::optional<RegExp> pattern_;
  std::optional<QString> separator_;
  bool enabled_ = true;
  HighlightTextField* field_ = nullptr;
};

}  // namespace lumiqo::ui
