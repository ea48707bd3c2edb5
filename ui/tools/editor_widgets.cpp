#include "ui/tools/editor_widgets.h"

#include <cmath>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QLineEdit>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>

#include "ui/widgets/tool_controls.h"
#include "ui/tools/editor_support.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::tools {

using namespace theme;

// ---- the table ----

class SelectionRow : public QWidget {
 public:
  SelectionRow(SelectionTable* table, int index, QWidget* parent) : QWidget(parent), table_(table), index_(index) {
    setFixedHeight(SelectionTable::kRowHeight);
    setAttribute(Qt::WA_Hover);
    setObjectName(QStringLiteral("tableRow"));
  }
  int index() const { return index_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorScheme& s = currentTheme().colorScheme;
    QPainter painter(this);
    const bool selected = table_->selection_ && table_->selection_->contains(index_);
    QColor fill;
    if (selected) {
      fill = s.primary;
      fill.setAlphaF(static_cast<float>(table_->selectedAlpha_));
    } else if (index_ % 2 == 0) {
      fill = QColor(0x9E, 0x9E, 0x9E);
      fill.setAlphaF(0.1f);
    }
    if (fill.isValid()) painter.fillRect(rect(), fill);
    if (underMouse()) {
      QColor hover = s.primary;
      hover.setAlphaF(0.3f);
      painter.fillRect(rect(), hover);
    }
  }
  void enterEvent(QEnterEvent* event) override {
    update();
    QWidget::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    update();
    QWidget::leaveEvent(event);
  }

 private:
  SelectionTable* table_;
  int index_;
};

SelectionTable::SelectionTable(TableSelection* selection, bool multiSelect, QWidget* parent)
    : QFrame(parent), selection_(selection), multiSelect_(multiSelect) {
  setObjectName(QStringLiteral("selectionTable"));
  const ColorScheme& s = currentTheme().colorScheme;
  setStyleSheet(QStringLiteral("QFrame#selectionTable{border:1px solid %1;border-radius:4px;}")
                    .arg(s.outlineVariant.name(QColor::HexArgb)));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(1, 1, 1, 1);
  layout_->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget(scroll_);
  content_->setObjectName(QStringLiteral("tableRows"));
  rowsLayout_ = new QVBoxLayout(content_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  rowsLayout_->addStretch(1);
  scroll_->setWidget(content_);
  content_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  layout_->addWidget(scroll_, 1);
  content_->installEventFilter(this);
}

void SelectionTable::setHeader(QWidget* header) {
  header_ = header;
  header->setParent(this);
  layout_->insertWidget(0, header);
  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet(
      QStringLiteral("background:%1;").arg(currentTheme().colorScheme.outlineVariant.name(QColor::HexArgb)));
  layout_->insertWidget(1, divider);
}

void SelectionTable::watch(QWidget* widget) {
  // Buttons (the row switches) keep their own clicks.
  if (qobject_cast<QAbstractButton*>(widget)) return;
  widget->installEventFilter(this);
  for (QObject* child : widget->children()) {
    if (auto* w = qobject_cast<QWidget*>(child)) watch(w);
  }
}

void SelectionTable::setRows(int count, const std::function<void(int, QWidget*, QHBoxLayout*)>& fill) {
  for (const QPointer<QWidget>& row : rows_) {
    if (!row) continue;
    rowsLayout_->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  held_ = false;
  for (int i = 0; i < count; ++i) {
    auto* row = new SelectionRow(this, i, content_);
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(8, 0, 8, 0);
    cells->setSpacing(0);
    fill(i, row, cells);
    rowsLayout_->insertWidget(i, row);
    watch(row);
    rows_.push_back(row);
  }
}

QWidget* SelectionTable::rowWidget(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  return rows_[static_cast<std::size_t>(row)].data();
}

QRect SelectionTable::rowRect(int row) const {
  QWidget* widget = rowWidget(row);
  return widget ? QRect(widget->mapTo(this, QPoint(0, 0)), widget->size()) : QRect();
}

int SelectionTable::rowAt(QPoint inTable) const {
  const QPoint inContent = content_->mapFrom(this, inTable);
  for (int i = 0; i < rowCount(); ++i) {
    QWidget* row = rows_[static_cast<std::size_t>(i)].data();
    if (row && row->geometry().contains(inContent)) return i;
  }
  return -1;
}

void SelectionTable::refreshRows() {
  for (const QPointer<QWidget>& row : rows_) {
    if (row) row->update();
  }
}

void SelectionTable::changedSelection(bool changed) {
  if (!changed) return;
  refreshRows();
  Q_EMIT selectionChanged();
}

void SelectionTable::pressRow(int row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  QPoint at;
  if (QWidget* widget = rowWidget(row)) at = widget->mapTo(this, widget->rect().center());
  press(row, at, button, modifiers);
  if (button == Qt::LeftButton) {
    held_ = false;
    const bool ctrl = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    if (multiSelect_ && ctrl && row >= 0) changedSelection(selection_->toggle(row));
  }
}

void SelectionTable::press(int row, QPoint inTable, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  const bool ctrl = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
  if (button == Qt::LeftButton) {
    held_ = true;
    pressRow_ = row;
    dragRow_ = row;
    dragged_ = false;
    if (multiSelect_ && selection_ && !ctrl) changedSelection(selection_->clear());
  } else if (button == Qt::RightButton) {
    if (row >= 0)
      Q_EMIT rowMenuRequested(row, inTable);
    else
      Q_EMIT tableMenuRequested(inTable);
  }
}

bool SelectionTable::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: break;
    default: return QFrame::eventFilter(watched, event);
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint inTable = widget->mapTo(this, mouse->position().toPoint());
  const int row = rowAt(inTable);
  const bool ctrl = mouse->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  switch (event->type()) {
    case QEvent::MouseButtonPress: press(row, inTable, mouse->button(), mouse->modifiers()); return true;
    case QEvent::MouseMove:
      if (held_ && multiSelect_ && selection_ && row != dragRow_) {
        bool changed = false;
        if (dragRow_ >= 0) changed = selection_->add(dragRow_) || changed;
        if (row >= 0) changed = selection_->add(row) || changed;
        dragRow_ = row;
        dragged_ = true;
        changedSelection(changed);
      }
      return true;
    case QEvent::MouseButtonRelease:
      if (mouse->button() == Qt::LeftButton && multiSelect_ && selection_ && ctrl && !dragged_ && row >= 0 &&
          row == pressRow_) {
        changedSelection(selection_->toggle(row));
      }
      held_ = false;
      return true;
    case QEvent::MouseButtonDblClick:
      if (mouse->button() == Qt::LeftButton && row >= 0) Q_EMIT rowDoubleClicked(row);
      return true;
    default: return false;
  }
}

// ---- growing text field ----

LinesEdit::LinesEdit(int minLines, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), minLines_(std::max(1, minLines)), maxLines_(std::max(minLines_, maxLines)) {
  setTabChangesFocus(true);
  connect(this, &QPlainTextEdit::textChanged, this, &LinesEdit::fit);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &LinesEdit::fit);
  fit();
}

QSize LinesEdit::sizeHint() const {
  const int line = fontMetrics().lineSpacing();
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  }
  lines = std::clamp(lines, minLines_, maxLines_);
  const int frame = 2 * frameWidth() + static_cast<int>(2 * document()->documentMargin()) + 2;
  return {QPlainTextEdit::sizeHint().width(), lines * line + frame};
}

QSize LinesEdit::minimumSizeHint() const {
  const int frame = 2 * frameWidth() + static_cast<int>(2 * document()->documentMargin()) + 2;
  return {50, minLines_ * fontMetrics().lineSpacing() + frame};
}

void LinesEdit::fit() {
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  }
  // Scrolling only once the text is longer than the field may grow.
  setVerticalScrollBarPolicy(lines > maxLines_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  const int height = sizeHint().height();
  if (height != this->height()) setFixedHeight(height);
}

// ---- outlined input ----

OutlinedField::OutlinedField(QWidget* field, QWidget* parent) : QWidget(parent), field_(field) {
  setObjectName(QStringLiteral("outlinedField"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  field->setParent(this);
  layout->addWidget(field);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->setFrameShape(QFrame::NoFrame);
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->setFrame(false);
  QFont font = field->font();
  font.setPixelSize(14);
  field->setFont(font);
  QPalette palette = field->palette();
  palette.setColor(QPalette::PlaceholderText, QColor(0x9E, 0x9E, 0x9E));
  field->setPalette(palette);
  field->setAutoFillBackground(false);
  field->setStyleSheet(QStringLiteral("background:transparent;"));
  field->installEventFilter(this);
}

void OutlinedField::setError(bool error) {
  if (error_ == error) return;
  error_ = error;
  update();
}

bool OutlinedField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

void OutlinedField::paintEvent(QPaintEvent*) {
  const ColorScheme& s = currentTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool focused = field_->hasFocus();
  const double width = focused || error_ ? 2.0 : 1.0;
  QColor color = error_ ? s.error : (focused ? s.primary : s.outline);
  painter.setPen(QPen(color, width));
  painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 4, 4);
}

PlainScrollArea::PlainScrollArea(QWidget* parent) : QScrollArea(parent) {}

QSize PlainScrollArea::sizeHint() const {
  QSize hint = widget() ? widget()->sizeHint() : QSize(80, 80);
  const int bar = verticalScrollBar()->sizeHint().width();
  hint += QSize(2 * frameWidth() + bar, 2 * frameWidth());
  return hint.boundedTo(maximumSize()).expandedTo(minimumSize());
}

QScrollArea* plainScrollArea(QWidget* parent) {
  auto* scroll = new PlainScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

QWidget* formRow(const QString& label, QWidget* field, int labelWidth, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(6);
  auto* text = new QLabel(label, row);
  text->setTextFormat(Qt::PlainText);
  text->setFixedWidth(labelWidth);
  text->setObjectName(QStringLiteral("formLabel"));
  layout->addWidget(text, 0, Qt::AlignVCenter);
  field->setParent(row);
  layout->addWidget(field, 1);
  return row;
}

// ---- icons ----

QIcon editorIcon(EditorIcon kind, const QColor& color) {
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (kind) {
    case EditorIcon::refresh: {
      p.drawArc(QRectF(10, 10, 28, 28), 60 * 16, 290 * 16);
      QPainterPath head;
      head.moveTo(32, 6);
      head.lineTo(38, 14);
      head.lineTo(29, 16);
      p.drawPath(head);
      break;
    }
    case EditorIcon::add:
      p.drawLine(QPointF(24, 10), QPointF(24, 38));
      p.drawLine(QPointF(10, 24), QPointF(38, 24));
      break;
    case EditorIcon::addCircle:
      p.drawEllipse(QRectF(7, 7, 34, 34));
      p.drawLine(QPointF(24, 15), QPointF(24, 33));
      p.drawLine(QPointF(15, 24), QPointF(33, 24));
      break;
    case EditorIcon::input:
      p.drawLine(QPointF(6, 24), QPointF(26, 24));
      p.drawLine(QPointF(19, 17), QPointF(26, 24));
      p.drawLine(QPointF(19, 31), QPointF(26, 24));
      p.drawPolyline(QPolygonF(
          {QPointF(18, 12), QPointF(18, 8), QPointF(40, 8), QPointF(40, 40), QPointF(18, 40), QPointF(18, 36)}));
      break;
    case EditorIcon::remove:
      p.drawEllipse(QRectF(8, 8, 32, 32));
      p.drawLine(QPointF(16, 24), QPointF(32, 24));
      break;
    case EditorIcon::log:
      p.drawRoundedRect(QRectF(10, 7, 28, 34), 3, 3);
      p.drawLine(QPointF(16, 17), QPointF(32, 17));
      p.drawLine(QPointF(16, 24), QPointF(32, 24));
      p.drawLine(QPointF(16, 31), QPointF(26, 31));
      break;
    case EditorIcon::close:
      p.drawLine(QPointF(13, 13), QPointF(35, 35));
      p.drawLine(QPointF(35, 13), QPointF(13, 35));
      break;
    case EditorIcon::file:
      p.drawPolyline(QPolygonF({QPointF(28, 7), QPointF(12, 7), QPointF(12, 41), QPointF(36, 41), QPointF(36, 15),
                                QPointF(28, 7), QPointF(28, 15), QPointF(36, 15)}));
      break;
  }
  return QIcon(pixmap);
}

QWidget* titleBar(const QString& title, int height, QWidget* parent) {
  auto* bar = new QLabel(title, parent);
  bar->setObjectName(QStringLiteral("titleBar"));
  bar->setTextFormat(Qt::PlainText);
  bar->setAlignment(Qt::AlignCenter);
  bar->setFixedHeight(height);
  QFont font = bar->font();
  font.setPixelSize(16);
  font.setWeight(QFont::Medium);
  bar->setFont(font);
  return bar;
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
  setTextFormat(Qt::PlainText);
  elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }

QToolButton* textButton(EditorIcon icon, const QString& text, const QString& english, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setIcon(editorIcon(icon, currentTheme().colorScheme.primary));
  button->setIconSize(QSize(18, 18));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  setEnglishLabel(button, english);
  return button;
}

}  // namespace lumiqo::ui::tools
