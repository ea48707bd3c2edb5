#include "ui/widgets/highlight_text_editing_controller.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include "ui/theme/fluent_app.h"

namespace lumiqo::ui {

HighlightTextEditingController::HighlightTextEditingController(QObject* parent) : QObject(parent) {}

void HighlightTextEditingController::setText(const QString& text) {
  if (field_ && field_->toPlainText() != text) {
    field_->setPlainText(text);  // comes back through textChanged
    return;
  }
  text_ = text;
  redraw();
  Q_EMIT changed();
}

bool HighlightTextEditingController::highlight(const QString& pattern, bool caseSensitive) {
  RegExp::Flags flags;
  flags.ignoreCase = !caseSensitive;
  RegExp compiled = RegExp::compile(pattern.toStdString(), flags);
  const bool matches = compiled.test(text_.toStdString());
  pattern_ = std::move(compiled);
  redraw();
  return matches;
}

void HighlightTextEditingController::clearPattern() {
  pattern_.reset();
  redraw();
}

void HighlightTextEditingController::setSeparator(std::optional<QString> separator) {
  separator_ = std::move(separator);
  redraw();
}

void HighlightTextEditingController::setEnabled(bool enabled) {
  enabled_ = enabled;
  redraw();
}

void HighlightTextEditingController::matchHighlight(const QString& text, std::vector<TextSpan>& pieces) const {
  if (!pattern_) {
    pieces.push_back({text, false});
    return;
  }
  const std::string utf8 = text.toStdString();
  std::size_t at = 0;
  for (const RegExpMatch& m : pattern_->matchAll(utf8)) {
    pieces.push_back({QString::fromStdString(utf8.substr(at, m.index - at)), false});
    pieces.push_back({QString::fromStdString(utf8.substr(m.index, m.length)), true});
    at = m.index + m.length;
  }
  pieces.push_back({QString::fromStdString(utf8.substr(at)), false});
}

std::optional<std::vector<TextSpan>> HighlightTextEditingController::buildTextSpan() const {
  if (!enabled_ || !pattern_) return std::nullopt;
  try {
    if (!pattern_->test(text_.toStdString())) return std::nullopt;
    std::vector<TextSpan> pieces;
    if (!separator_ || separator_->isEmpty()) {
      matchHighlight(text_, pieces);
    } else {
      const QStringList parts = text_.split(*separator_);
      for (qsizetype i = 0; i < parts.size(); ++i) {
        matchHighlight(parts[i], pieces);
        if (i + 1 < parts.size()) pieces.push_back({*separator_, false});
      }
    }
    return pieces;
  } catch (const RegExpError&) {
    return std::nullopt;  // past the limits: drawn the ordinary way
  }
}

void HighlightTextEditingController::attach(QPlainTextEdit* field, QColor highlightColor) {
  field_ = field;
  highlightColor_ = highlightColor;
  text_ = field->toPlainText();
  connect(field, &QPlainTextEdit::textChanged, this, [this] {
    if (!field_) return;
    text_ = field_->toPlainText();
    redraw();
    Q_EMIT changed();
  });
  connect(field, &QPlainTextEdit::cursorPositionChanged, this, [this] { Q_EMIT changed(); });
  connect(field, &QPlainTextEdit::selectionChanged, this, [this] { Q_EMIT changed(); });
  redraw();
}

void HighlightTextEditingController::redraw() {
  if (field_) {
    QList<QTextEdit::ExtraSelection> selections;
    if (auto pieces = buildTextSpan()) {
      const QColor colour = highlightColor_.isValid() ? highlightColor_ : currentTheme().colorScheme.primary;
      int position = 0;
      for (const TextSpan& piece : *pieces) {
        const int length = static_cast<int>(piece.text.size());
        if (piece.highlighted && length > 0) {
          QTextEdit::ExtraSelection selection;
          selection.cursor = QTextCursor(field_->document());
          selection.cursor.setPosition(position);
          selection.cursor.setPosition(position + length, QTextCursor::KeepAnchor);
          selection.format.setForeground(colour);
          selections.push_back(selection);
        }
        position += length;
      }
    }
    field_->setExtraSelections(selections);
  }
  Q_EMIT redrawn();
}

}  // namespace lumiqo::ui
