#include "ui/core/highlight_text.h"

#include <QStringList>

namespace lumiqo::ui {

HighlightTextEditingController::HighlightTextEditingController(QObject* parent) : QObject(parent) {}

void HighlightTextEditingController::setText(const QString& text) {
  if (field_ && field_->fieldText() != text) {
    field_->setFieldText(text);  // comes back through fieldEdited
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

void HighlightTextEditingController::bindField(HighlightTextField* field) {
  field_ = field;
  if (!field_) return;
  text_ = field_->fieldText();
  redraw();
}

void HighlightTextEditingController::fieldEdited() {
  if (!field_) return;
  text_ = field_->fieldText();
  redraw();
  Q_EMIT changed();
}

void HighlightTextEditingController::redraw() {
  if (field_) field_->drawSpans(buildTextSpan());
  Q_EMIT redrawn();
}

}  // namespace lumiqo::ui
