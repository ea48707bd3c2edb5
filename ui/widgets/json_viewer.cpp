#include "ui/widgets/json_viewer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "l10n/texts_request.h"
#include "ui/widgets/toast.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::widgets {

namespace t = l10n::texts_request;

bool jsonOpens(const Json& value) {
  return !(value.is_null() || value.is_number() || value.is_boolean() || value.is_string());
}

std::string jsonElementKind(const Json& array) {
  if (!array.is_array() || array.empty()) return "Object";
  const Json& first = array[0];
  if (first.is_number_integer()) return "int";
  if (first.is_string()) return "String";
  if (first.is_boolean()) return "bool";
  if (first.is_number_float()) return "double";
  if (first.is_array()) return "List";
  return "Object";
}

std::string jsonValueLabel(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_number()) return jsonNumberText(value);
  if (value.is_string()) return "\"" + value.get<std::string>() + "\"";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_array()) {
    if (value.empty()) return "Array[0]";
    return "Array<" + jsonElementKind(value) + ">[" + std::to_string(value.size()) + "]";
  }
  return "Object";
}

std::string jsonCopyText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

void copyJsonValue(QWidget* context, Clipboard& clipboard, const Json& value) {
  clipboard.setText(QString::fromStdString(jsonCopyText(value)));
  if (context) Toast::show(context, l10n::tr(t::copied));
}

namespace {

// The row's arrow (18 square): down when open, right when closed; a transparent spacer for
// values that do not open.
class Arrow final : public QWidget {
 public:
  Arrow(bool visible, bool open, QWidget* parent) : QWidget(parent), visible_(visible), open_(open) {
    setFixedSize(18, 18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!visible_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::WindowText));
    QPainterPath path;
    if (open_) {
      path.moveTo(5, 7);
      path.lineTo(13, 7);
      path.lineTo(9, 12);
    } else {
      path.moveTo(7, 5);
      path.lineTo(12, 9);
      path.lineTo(7, 13);
    }
    path.closeSubpath();
    painter.drawPath(path);
  }

 private:
  bool visible_, open_;
};

// A label that runs `onPress` on a primary click and `onMenu` on a secondary one.
class PressLabel final : public QLabel {
 public:
  PressLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
  }
  std::function<void()> onPress;
  std::function<void(QPoint)> onMenu;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onPress) onPress();
    else if (event->button() == Qt::RightButton && onMenu) onMenu(event->globalPosition().toPoint());
    else QLabel::mousePressEvent(event);
  }
};

// The key part: arrow and key; a click toggles when the value opens.
class KeyPart final : public QWidget {
 public:
  KeyPart(bool opens, bool open, const QString& key, QColor color, std::function<void()> toggle, QWidget* parent)
      : QWidget(parent), toggle_(std::move(toggle)), opens_(opens) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new Arrow(opens, open, this));
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(key);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    layout->addWidget(label);
    if (opens) setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (opens_ && event->button() == Qt::LeftButton && toggle_) toggle_();
    else QWidget::mousePressEvent(event);
  }

 private:
  std::function<void()> toggle_;
  bool opens_;
};

QColor colorOf(std::uint32_t argb) { return QColor::fromRgba(argb); }

}  // namespace

JsonLevel::JsonLevel(Json value, bool notRoot, ColorTheme theme, const JsonLevelMemory* previous, Clipboard& clipboard,
                     QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      notRoot_(notRoot),
      theme_(theme),
      clipboard_(clipboard),
      array_(value_.is_array()) {
  setObjectName(array_ ? QStringLiteral("jsonArrayViewer") : QStringLiteral("jsonObjectViewer"));
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(notRoot ? 14 : 0, 0, 0, 0);
  rows_->setSpacing(0);
  rows_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  if (array_) {
    if (previous && previous->arrayFlags) openFlag_ = *previous->arrayFlags;
    else openFlag_.assign(value_.size(), false);
  }
  rebuild(previous);
}

std::string JsonLevel::keyOf(std::size_t row) const {
  if (array_) return "[" + std::to_string(row) + "]";
  auto it = value_.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(row));
  return it.key();
}

const Json& JsonLevel::valueOf(std::size_t row) const {
  if (array_) return value_[row];
  auto it = value_.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(row));
  return it.value();
}

bool JsonLevel::isOpen(std::size_t row) const {
  if (array_) return row < openFlag_.size() && openFlag_[row];
  auto it = openFlags_.find(keyOf(row));
  return it != openFlags_.end() && it->second;
}

void JsonLevel::toggle(std::size_t row) {
  if (row >= value_.size()) return;
  if (array_) {
    if (row >= openFlag_.size()) return;  // beyond the length the flags were made for
    openFlag_[row] = !openFlag_[row];
  } else {
    const std::string key = keyOf(row);
    openFlags_[key] = !isOpen(row);
  }
  const JsonLevelMemory kept = memory();
  rebuild(&kept);
}

JsonLevelMemory JsonLevel::memory() const {
  JsonLevelMemory memory;
  if (array_) memory.arrayFlags = openFlag_;
  for (const auto& [row, child] : children_) {
    if (child) memory.children[row] = child->memory();
  }
  return memory;
}

void JsonLevel::rebuild(const JsonLevelMemory* previous) {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  children_.clear();
  const JsonColors& colors = colorsOf(theme_);
  for (std::size_t i = 0; i < value_.size(); ++i) {
    const Json& value = valueOf(i);
    if (!array_) {
      const std::string key = keyOf(i);
      if (!openFlags_.count(key)) openFlags_[key] = !(notRoot_ || !jsonOpens(value));
    }
    rows_->addWidget(row(i));
    rows_->addSpacing(4);
    if (isOpen(i) && !value.is_null() && jsonOpens(value)) {
      const JsonLevelMemory* before = nullptr;
      if (previous) {
        auto it = previous->children.find(i);
        if (it != previous->children.end()) before = &it->second;
      }
      auto* child = new JsonLevel(value, true, theme_, before, clipboard_, this);
      children_[i] = child;
      rows_->addWidget(child);
    }
  }
  (void)colors;
}

QWidget* JsonLevel::row(std::size_t index) {
  const JsonColors& colors = colorsOf(theme_);
  const Json& value = valueOf(index);
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setAlignment(array_ ? Qt::AlignTop : Qt::AlignVCenter);
  QPointer<JsonLevel> self(this);
  auto* key = new KeyPart(jsonOpens(value), isOpen(index), QString::fromStdString(keyOf(index)),
                          colorOf(colors.keyColor),
                          [self, index] {
                            if (self) self->toggle(index);
                          },
                          row);
  layout->addWidget(key, 0, Qt::AlignTop);
  auto* colon = new QLabel(QStringLiteral(":"), row);
  QPalette p = colon->palette();
  p.setColor(QPalette::WindowText, colorOf(colors.punctuationColor));
  colon->setPalette(p);
  layout->addWidget(colon, 0, Qt::AlignTop);
  layout->addSpacing(3);

  auto* label = new PressLabel(QString::fromStdString(jsonValueLabel(value)), row);
  label->setObjectName(QStringLiteral("jsonValue"));
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  label->setCursor(Qt::PointingHandCursor);
  QPalette vp = label->palette();
  if (value.is_string()) vp.setColor(QPalette::WindowText, colorOf(colors.stringColor));
  else if (!jsonOpens(value)) vp.setColor(QPalette::WindowText, colorOf(colors.keywordColor));
  label->setPalette(vp);
  if (value.is_object()) {
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
  }
  Json copy = value;
  Clipboard* clipboard = &clipboard_;
  label->onPress = [label, clipboard, copy] { copyJsonValue(label, *clipboard, copy); };
  label->onMenu = [label, clipboard, copy](QPoint at) {
    QMenu menu(label);
    QAction* entry = menu.addAction(l10n::tr(t::copy));
    menu.setMinimumHeight(30);
    QObject::connect(entry, &QAction::triggered, label, [label, clipboard, copy] { copyJsonValue(label, *clipboard, copy); });
    menu.exec(at);
  };
  layout->addWidget(label, 1, Qt::AlignTop);
  return row;
}

void JsonLevel::describe(QStringList& out, int depth) const {
  for (std::size_t i = 0; i < value_.size(); ++i) {
    const Json& value = valueOf(i);
    const QString arrow = !jsonOpens(value) ? QStringLiteral("  ") : isOpen(i) ? QStringLiteral("▼ ") : QStringLiteral("▶ ");
    out << QString(depth * 2, QLatin1Char(' ')) + arrow + QString::fromStdString(keyOf(i)) + QStringLiteral(": ") +
               QString::fromStdString(jsonValueLabel(value));
    auto it = children_.find(i);
    if (it != children_.end() && it->second) it->second->describe(out, depth + 1);
  }
}

JsonViewer::JsonViewer(Json json, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), json_(std::move(json)), theme_(colorTheme), clipboard_(clipboard) {
  setObjectName(QStringLiteral("jsonViewer"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QFont font = this->font();
  font.setWeight(QFont::DemiBold);
  setFont(font);
  build();
}

void JsonViewer::setJson(Json json) {
  json_ = std::move(json);
  build();
}

void JsonViewer::build() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  top_ = nullptr;
  if (json_.is_array() || json_.is_object()) {
    top_ = new JsonLevel(json_, false, theme_, nullptr, clipboard_, this);
    content_ = top_;
  } else {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(jsonPlainText(json_)));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content_ = label;
  }
  layout()->addWidget(content_);
}

QStringList JsonViewer::visibleRows() const {
  QStringList out;
  if (top_) top_->describe(out, 0);
  else if (auto* label = qobject_cast<QLabel*>(content_.data())) out << label->text();
  return out;
}

}  // namespace lumiqo::ui::widgets
