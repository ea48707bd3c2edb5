// The text edit that shows a HighlightTextEditingController (ui/core/highlight_text.h): the
// controller follows the edit's text, and the matches are coloured with extra selections, so the
// field's own text, undo history and cursor stay untouched.
//
//   HighlightTextEditingController data;
//   attachTextEdit(data, field);
//   bool matched = data.highlight("\\d+");
#pragma once

#include <QColor>
#include <QPlainTextEdit>

#include "ui/core/highlight_text.h"

namespace lumiqo::ui::widgets {

// Binds `field` to `data`: the field's text becomes the controller's, edits follow, cursor and
// selection moves count as changes, and the matches show in `highlightColor` (the theme's primary
// colour when invalid). The binding lasts while both are there.
void attachTextEdit(HighlightTextEditingController& data, QPlainTextEdit* field, QColor highlightColor = {});

}  // namespace lumiqo::ui::widgets
