#include "ui/widgets/highlight_text_editing_controller.h"

#include <QPointer>
#include <QTextCursor>

#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::widgets {

namespace {

// The binding, a child of the field: it goes with the field and unbinds it then.
class TextEditField final : public QObject, public HighlightTextField {
 public:
  TextEditField(HighlightTextEditingController& data, QPlainTextEdit* field, QColor highlightColor)
      : QObject(field), data_(&data), field_(field), highlightColor_(highlightColor) {
    connect(field, &QPlainTextEdit::textChanged, this, [this] {
      if (bound()) data_->fieldEdited();
    });
    connect(field, &QPlainTextEdit::cursorPositionChanged, this, [this] {
      if (bound()) data_->fieldCursorMoved();
    });
    connect(field, &QPlainTextEdit::selectionChanged, this, [this] {
      if (bound()) data_->fieldCursorMoved();
    });
  }

  ~TextEditField() override {
    if (bound()) data_->bindField(nullptr);
  }

  QString fieldText() const override { return field_->toPlainText(); }
  void setFieldText(const QString& text) override { field_->setPlainText(text); }

  void drawSpans(const std::optional<std::vector<TextSpan>>& pieces) override {
    QList<QTextEdit::ExtraSelection> selections;
    if (pieces) {
      const QColor colour = highlightColor_.isValid() ? highlightColor_ : theme::currentTheme().colorScheme.primary;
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

 private:
  // A controller bound to another field since no longer hears from this one.
  bool bound() const { return data_ && data_->boundField() == this; }

  QPointer<HighlightTextEditingController> data_;
  QPlainTextEdit* field_;
  QColor highlightColor_;
};

}  // namespace

void attachTextEdit(HighlightTextEditingController& data, QPlainTextEdit* field, QColor highlightColor) {
  data.bindField(new TextEditField(data, field, highlightColor));
}

}  // namespace lumiqo::ui::widgets
