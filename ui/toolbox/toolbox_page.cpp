#include "ui/toolbox/toolbox_page.h"

#include <algorithm>
#include <stdexcept>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <Qsci/qsciscintilla.h>

#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/key_handlers.h"
#include "ui/widgets/icon_button.h"
#include "ui/windows/window_bus.h"
#include "ui/theme/contrast.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::toolbox {

using namespace theme;
using namespace widgets;
using namespace windows;

namespace test_actions = testing::test_actions;
namespace journal = testing::journal;

ToolboxPage::ToolboxPage(std::optional<int> windowId, bool closesOnCtrlW, const ToolContext& tools)
    : windowId_(windowId), tools_(tools) {
  if (closesOnCtrlW && windowId_) {
    closeKey_ = keys::closeWindowOnCtrlW(tools_.keyboard, WindowController(*windowId_, &tools_.bus));
  }
}

ToolboxPage::~ToolboxPage() = default;

QWidget* ToolboxPage::build(QWidget* parent) {
  inputs_.clear();
  buttons_.clear();
  QWidget* page = buildPage(parent);
  content_ = page;
  registerActions(page);
  return page;
}

void ToolboxPage::addInputField(QWidget* field) { inputs_.emplace_back(field); }

void ToolboxPage::addButton(QAbstractButton* button, const QString& englishLabel) {
  buttons_.emplace_back(englishLabel, button);
}

QPushButton* ToolboxPage::actionButton(const ActionButton& button) {
  auto* made = styledButton(button.text, button.iconName, button.filled);
  made->setObjectName(button.name);
  QObject::connect(made, &QPushButton::clicked, made, button.press);
  addButton(made, button.englishLabel);
  return made;
}

QHBoxLayout* ToolboxPage::actionRow(const std::vector<ActionButton>& buttons, int spacing) {
  auto* row = new QHBoxLayout();
  row->setSpacing(spacing);
  row->addStretch(1);
  for (const ActionButton& button : buttons) row->addWidget(actionButton(button));
  return row;
}

bool ToolboxPage::runAction(const Json& action) {
  if (!action.is_object()) return false;
  const std::string kind = action.value("do", std::string());
  auto indexOf = [&action](const char* key) -> int {
    auto it = action.find(key);
    return it != action.end() && it->is_number_integer() ? it->get<int>() : 0;
  };
  if (kind == "input") {
    const int n = indexOf("field");
    if (n < 0 || n >= static_cast<int>(inputs_.size()) || !inputs_[n]) return false;
    const QString text = QString::fromStdString(action.value("text", std::string()));
    QWidget* field = inputs_[n].data();
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
      line->setText(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
      plain->setPlainText(text);
    } else if (auto* code = qobject_cast<QsciScintilla*>(field)) {
      code->setText(text);
    } else {
      return false;
    }
    return true;
  }
  if (kind == "press") {
    const QString label = QString::fromStdString(action.value("button", std::string()));
    int n = indexOf("index");
    for (auto& [english, button] : buttons_) {
      if (english != label || !button) continue;
      if (n-- == 0) {
        // A user cannot press a disabled button either.
        if (!button->isEnabled()) throw std::runtime_error("the button \"" + label.toStdString() + "\" is disabled");
        button->click();
        return true;
      }
    }
    return false;
  }
  if (kind == "file") {
    auto it = action.find("path");
    if (it == action.end() || !it->is_string() || it->get<std::string>().empty()) {
      tools_.dialogs.answerNext(std::nullopt);
    } else {
      tools_.dialogs.answerNext(std::filesystem::path(it->get<std::string>()));
    }
    return true;
  }
  return false;
}

void ToolboxPage::journalOutput(const QString& text) {
  journal::record(Json{{"kind", "output"}, {"text", text.toStdString()}});
}

namespace {
QString rgba(const QColor& c, double alpha = 1.0) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha, 0, 'f', 3);
}
}  // namespace

QWidget* titleBar(const QString& title, QWidget* parent, int height) {
  auto* label = plainLabel(title, parent);
  label->setObjectName(QStringLiteral("pageTitle"));
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPixelSize(16);
  label->setFont(font);
  label->setFixedHeight(height);
  return label;
}

void applyOutline(QWidget* field) {
  const ColorScheme& s = currentTheme().colorScheme;
  const QString type = QString::fromLatin1(field->metaObject()->className());
  field->setStyleSheet(QStringLiteral("%1{border:1.3px solid %2;border-radius:4px;padding:6px 8px;"
                                      "background:transparent;color:%4;}"
                                      "%1:focus{border:2px solid %2;}"
                                      "%1:disabled{border:0.8px solid %3;}")
                           .arg(type, rgba(s.primary), rgba(s.primary, 0.6), rgba(s.onSurface)));
}

QWidget* decorated(QWidget* field, const QString& label, const QString& hint) {
  auto* box = new QWidget();
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);
  if (!label.isEmpty()) {
    auto* caption = plainLabel(label, box);
    caption->setObjectName(QStringLiteral("fieldLabel"));
    const ColorScheme& s = currentTheme().colorScheme;
    caption->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(s.primary)));
    QFont font = caption->font();
    font.setPixelSize(12);
    caption->setFont(font);
    layout->addWidget(caption);
  }
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->setPlaceholderText(hint);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->setPlaceholderText(hint);
  if (!hint.isEmpty()) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(0x9E, 0x9E, 0x9E));
    field->setPalette(palette);
    QFont font = field->font();
    font.setPixelSize(15);
    field->setFont(font);
  }
  applyOutline(field);
  field->setParent(box);
  layout->addWidget(field);
  return box;
}

QPushButton* styledButton(const QString& text, const QString& iconName, bool filled, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  const ColorScheme& s = currentTheme().colorScheme;
  const FilledColors fill = filledColors(s.primary);
  const QColor fg = filled ? fill.text : s.primary;
  if (!iconName.isEmpty()) {
    button->setIcon(icon(iconName, fg, 18));
    button->setIconSize(QSize(18, 18));
  }
  button->setCursor(Qt::PointingHandCursor);
  if (filled) {
    button->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:8px;"
                                         "padding:8px 15px;}QPushButton:hover{background:%3;}"
                                         "QPushButton:pressed{background:%4;}")
                              .arg(rgba(fill.text), rgba(fill.fill), rgba(fill.hover), rgba(fill.hover)));
  } else {
    button->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %2;"
                                         "border-radius:8px;padding:8px 15px;}QPushButton:hover{background:%3;}"
                                         "QPushButton:pressed{background:%4;}")
                              .arg(rgba(s.primary), rgba(s.outline), rgba(s.primary, 0.08), rgba(s.primary, 0.14)));
  }
  return button;
}

QAbstractButton* iconButton(const QString& iconName, int size, QColor color, QWidget* parent) {
  auto* button = widgets::iconButton(parent);
  if (!color.isValid()) color = currentTheme().colorScheme.onSurface;
  button->setIcon(icon(iconName, color, size));
  button->setIconSize(QSize(size, size));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  return button;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

void fitLines(QPlainTextEdit* field, int minLines, int maxLines) {
  auto fit = [field, minLines, maxLines] {
    const QFontMetrics metrics(field->font());
    field->ensurePolished();
    // The contents margins hold the frame and the style's padding.
    const int frame = field->contentsMargins().top() + field->contentsMargins().bottom() +
                      static_cast<int>(field->document()->documentMargin() * 2) + 2;
    const int lines = std::clamp(static_cast<int>(field->document()->size().height()), minLines, maxLines);
    field->setFixedHeight(lines * metrics.lineSpacing() + frame);
  };
  QObject::connect(field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, field, fit);
  fit();
}

QWidget* scrolling(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  return area;
}

namespace {
class FocusDropper : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      QWidget* focused = QApplication::focusWidget();
      auto* target = qobject_cast<QWidget*>(watched);
      if (focused && target && focused != target && !target->isAncestorOf(focused) &&
          (qobject_cast<QLineEdit*>(focused) || qobject_cast<QPlainTextEdit*>(focused))) {
        focused->clearFocus();
      }
    }
    return false;
  }
};
}  // namespace

void dropFocusOnOutsideTap(QWidget* area) { area->installEventFilter(new FocusDropper(area)); }

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setSpacing(spacing);
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  int y = rect.y();
  std::vector<std::pair<QLayoutItem*, QSize>> line;
  int lineWidth = 0;
  int lineHeight = 0;
  // Places one line, its items centred on the line's height.
  auto flush = [&] {
    int x = rect.x();
    for (auto& [item, hint] : line) {
      if (apply) item->setGeometry(QRect(QPoint(x, y + (lineHeight - hint.height()) / 2), hint));
      x += hint.width() + spacing();
    }
    if (!line.empty()) y += lineHeight + spacing();
    line.clear();
    lineWidth = 0;
    lineHeight = 0;
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    if (!line.empty() && lineWidth + spacing() + hint.width() > rect.width()) flush();
    lineWidth += (line.empty() ? 0 : spacing()) + hint.width();
    lineHeight = std::max(lineHeight, hint.height());
    line.emplace_back(item, hint);
  }
  flush();
  return std::max(0, y - spacing() - rect.y());
}

QIcon icon(const QString& name, const QColor& color, int size) {
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  return QIcon(widgets::gridPixmap(size, ratio, [&](QPainter& p) {
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    if (name == QLatin1String("copy")) {
      p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(5, 16), QPointF(4, 16), QPointF(4, 4), QPointF(16, 4), QPointF(16, 5)}));
    } else if (name == QLatin1String("clear")) {
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
    } else if (name == QLatin1String("play")) {
      p.setBrush(color);
      p.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(19, 12), QPointF(8, 19)}));
    } else if (name == QLatin1String("folder")) {
      QPainterPath path;
      path.moveTo(3, 7);
      path.lineTo(3, 19);
      path.lineTo(21, 19);
      path.lineTo(21, 8);
      path.lineTo(12, 8);
      path.lineTo(10, 5);
      path.lineTo(3, 5);
      path.closeSubpath();
      p.drawPath(path);
    } else if (name == QLatin1String("qr")) {
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(3, 3, 7, 7));
      p.drawRect(QRectF(14, 3, 7, 7));
      p.drawRect(QRectF(3, 14, 7, 7));
      p.setBrush(color);
      p.drawRect(QRectF(14, 14, 3, 3));
      p.drawRect(QRectF(18, 18, 3, 3));
    } else if (name == QLatin1String("download")) {
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
    }
  }));
}

}  // namespace lumiqo::ui::toolbox
