#include "ui/widgets/json_viewer.h"

#include <algorithm>

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "l10n/texts_request.h"
#include "ui/widgets/toast.h"
#include "ui/core/seams.h"
#include "ui/widgets/view_workers.h"

namespace lumiqo::ui::widgets {

namespace t = l10n::texts_request;

std::string jsonElementKind(const JsonIndex& json, std::uint32_t array) {
  if (json[array].kind != JsonIndex::Kind::array || json[array].count == 0) return "Object";
  switch (json[array + 1].kind) {  // the first item follows its array
    case JsonIndex::Kind::integer: return "int";
    case JsonIndex::Kind::string: return "String";
    case JsonIndex::Kind::boolean: return "bool";
    case JsonIndex::Kind::floating: return "double";
    case JsonIndex::Kind::array: return "List";
    default: return "Object";
  }
}

std::string jsonValueLabel(const JsonIndex& json, std::uint32_t value) {
  switch (json[value].kind) {
    case JsonIndex::Kind::null: return "null";
    case JsonIndex::Kind::boolean: return json[value].truth ? "true" : "false";
    case JsonIndex::Kind::integer:
    case JsonIndex::Kind::floating: return jsonNumberText(json, value);
    case JsonIndex::Kind::string: return "\"" + json.stringOf(value) + "\"";
    case JsonIndex::Kind::array:
      if (json[value].count == 0) return "Array[0]";
      return "Array<" + jsonElementKind(json, value) + ">[" + std::to_string(json[value].count) + "]";
    case JsonIndex::Kind::object: break;
  }
  return "Object";
}

std::string jsonValueLabel(const Json& value) { return jsonValueLabel(*JsonIndex::of(value), 0); }

std::string jsonCopyText(const JsonIndex& json, std::uint32_t value) {
  if (json[value].kind == JsonIndex::Kind::string) return json.stringOf(value);
  return json.toJson(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string jsonCopyText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

void copyJsonValue(QWidget* context, Clipboard& clipboard, std::shared_ptr<const JsonIndex> json, std::uint32_t value) {
  auto copied = [&clipboard, guard = QPointer<QWidget>(context)](const QString& text) {
    clipboard.setText(text);
    if (guard) Toast::show(guard, l10n::tr(t::copied));
  };
  if ((*json)[value].length < kCopiedOnAWorker) return copied(QString::fromStdString(jsonCopyText(*json, value)));
  QtConcurrent::run(&viewWorkers(), [json, value] {
    return QString::fromStdString(jsonCopyText(*json, value));
  }).then(QCoreApplication::instance(), copied);
}

// ---- the model ----

JsonTreeModel::JsonTreeModel(std::shared_ptr<const JsonIndex> json, QObject* parent)
    : QAbstractItemModel(parent), json_(json ? std::move(json) : JsonIndex::of(nullptr)) {
  // The containers directly under a top-level object start open; array items start closed.
  if (json_->opens(0) && (*json_)[0].kind == JsonIndex::Kind::object) {
    for (Node child : childrenOf(0)) {
      if (json_->opens(child)) open_.insert(child);
    }
  }
}

const std::vector<JsonTreeModel::Node>& JsonTreeModel::childrenOf(Node node) const {
  auto it = children_.find(node);
  if (it == children_.end()) it = children_.emplace(node, json_->childrenOf(node)).first;
  return it->second;
}

// A range's row: the flag, its level (span = kGroup^level), its first item / span, its container.
JsonTreeModel::Row JsonTreeModel::rangeRow(const Range& range) {
  Row level = 0;
  for (std::uint64_t span = range.span; span > 1; span /= kGroup) ++level;
  return kRange | (level << 56) | (Row(range.first / range.span) << 32) | range.container;
}

JsonTreeModel::Range JsonTreeModel::rangeOf(Row row) {
  Range range;
  range.container = static_cast<Node>(row & 0xFFFFFFFFu);
  range.span = 1;
  for (Row level = (row >> 56) & 0x7F; level > 0; --level) range.span *= kGroup;
  range.first = ((row >> 32) & 0xFFFFFF) * range.span;
  return range;
}

std::uint64_t JsonTreeModel::topSpan(Node container) const {
  const std::uint64_t count = (*json_)[container].count;
  if (count <= kGroup) return 0;
  std::uint64_t span = kGroup;
  while ((count + span - 1) / span > kGroup) span *= kGroup;
  return span;
}

std::uint64_t JsonTreeModel::itemOf(Node node) const {
  const Node container = (*json_)[node].parent;
  if (container == JsonIndex::kNone) return 0;
  const std::vector<Node>& siblings = childrenOf(container);
  return static_cast<std::uint64_t>(std::lower_bound(siblings.begin(), siblings.end(), node) - siblings.begin());
}

std::optional<JsonTreeModel::Node> JsonTreeModel::valueOf(Row row) const {
  if (isRange(row)) return std::nullopt;
  return static_cast<Node>(row);
}

bool JsonTreeModel::opens(Row row) const { return isRange(row) || json_->opens(static_cast<Node>(row)); }

bool JsonTreeModel::isOpen(Row row) const {
  return isRange(row) ? openRanges_.count(row) > 0 : open_.count(static_cast<Node>(row)) > 0;
}

int JsonTreeModel::childCount(Row row) const {
  if (isRange(row)) {
    const Range range = rangeOf(row);
    const std::uint64_t items = std::min<std::uint64_t>(range.span, (*json_)[range.container].count - range.first);
    const std::uint64_t step = range.span / kGroup;
    return static_cast<int>((items + step - 1) / step);
  }
  const Node node = static_cast<Node>(row);
  if (!json_->opens(node)) return 0;
  const std::uint64_t span = topSpan(node);
  const std::uint64_t count = (*json_)[node].count;
  return static_cast<int>(span == 0 ? count : (count + span - 1) / span);
}

JsonTreeModel::Row JsonTreeModel::child(Row row, int position) const {
  const auto at = static_cast<std::uint64_t>(position);
  if (isRange(row)) {
    const Range range = rangeOf(row);
    if (range.span == kGroup) return childrenOf(range.container)[range.first + at];
    const std::uint64_t step = range.span / kGroup;
    return rangeRow({range.container, range.first + at * step, step});
  }
  const Node node = static_cast<Node>(row);
  const std::uint64_t span = topSpan(node);
  if (span == 0) return childrenOf(node)[at];
  return rangeRow({node, at * span, span});
}

JsonTreeModel::Row JsonTreeModel::parentOf(Row row) const {
  if (row == 0) return 0;
  if (isRange(row)) {
    const Range range = rangeOf(row);
    if (range.span == topSpan(range.container)) return range.container;
    const std::uint64_t span = range.span * kGroup;
    return rangeRow({range.container, range.first / span * span, span});
  }
  const Node container = (*json_)[static_cast<Node>(row)].parent;
  if (topSpan(container) == 0) return container;
  return rangeRow({container, itemOf(static_cast<Node>(row)) / kGroup * kGroup, kGroup});
}

int JsonTreeModel::positionOf(Row row) const {
  if (isRange(row)) {
    const Range range = rangeOf(row);
    const std::uint64_t place = range.first / range.span;
    return static_cast<int>(range.span == topSpan(range.container) ? place : place % kGroup);
  }
  const std::uint64_t item = itemOf(static_cast<Node>(row));
  return static_cast<int>(topSpan((*json_)[static_cast<Node>(row)].parent) == 0 ? item : item % kGroup);
}

std::string JsonTreeModel::keyOf(Row row) const {
  if (isRange(row)) {
    const Range range = rangeOf(row);
    const std::uint64_t last = std::min<std::uint64_t>(range.first + range.span, (*json_)[range.container].count) - 1;
    return "[" + std::to_string(range.first) + " … " + std::to_string(last) + "]";
  }
  const Node node = static_cast<Node>(row);
  if (json_->inObject(node)) return json_->keyOf(node);
  return "[" + std::to_string(itemOf(node)) + "]";
}

QModelIndex JsonTreeModel::indexOf(Row row) const {
  if (row == 0) return {};
  return createIndex(positionOf(row), 0, row);
}

QModelIndex JsonTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Row above = rowOf(parent);
  if (column != 0 || row < 0 || row >= childCount(above)) return {};
  return createIndex(row, 0, child(above, row));
}

QModelIndex JsonTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return indexOf(parentOf(rowOf(child)));
}

int JsonTreeModel::rowCount(const QModelIndex& parent) const { return childCount(rowOf(parent)); }

bool JsonTreeModel::hasChildren(const QModelIndex& parent) const {
  const Row row = rowOf(parent);
  return isRange(row) || (json_->opens(static_cast<Node>(row)) && (*json_)[static_cast<Node>(row)].count > 0);
}

QVariant JsonTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  const Row row = rowOf(index);
  if (isRange(row)) return QString::fromStdString(keyOf(row));
  return QString::fromStdString(keyOf(row) + ": " + jsonValueLabel(*json_, static_cast<Node>(row)))
      .left(JsonViewer::kLabelLimit);
}

std::optional<JsonTreeModel::Row> JsonTreeModel::rowAt(const std::vector<int>& path) const {
  Row row = 0;
  for (int position : path) {
    if (position < 0 || position >= childCount(row)) return std::nullopt;
    row = child(row, position);
  }
  return row;
}

void JsonTreeModel::closeBelow(Node node, const std::function<void(Row)>& changed) {
  // Every open row inside it: its values follow it in the index, up to its end, and its ranges
  // are those of the containers among them.
  const Node end = (*json_)[node].end;
  std::vector<Row> closed(open_.upper_bound(node), open_.lower_bound(end));
  open_.erase(open_.upper_bound(node), open_.lower_bound(end));
  for (auto it = openRanges_.begin(); it != openRanges_.end();) {
    const Node container = rangeOf(*it).container;
    if (container >= node && container < end) {
      closed.push_back(*it);
      it = openRanges_.erase(it);
    } else {
      ++it;
    }
  }
  for (Row row : closed) changed(row);
}

void JsonTreeModel::rebuildLevel(Node level, const std::function<void(Row)>& changed) {
  // The open rows of a rebuilt level make their nested levels anew: object levels with the
  // default flags (nested: all closed), array levels with the flags they had. An open row's
  // parents are open, so the open rows inside the level are those of its open array levels.
  const Node end = (*json_)[level].end;
  for (auto it = open_.upper_bound(level); it != open_.end() && *it < end;) {
    const Node row = *it;
    if ((*json_)[row].kind == JsonIndex::Kind::object) {
      closeBelow(row, changed);
      it = open_.upper_bound(row);
    } else {
      ++it;
    }
  }
}

void JsonTreeModel::toggle(Row row, const std::function<void(Row)>& changed) {
  if (row == 0 || !opens(row)) return;
  if (isRange(row)) {
    if (!openRanges_.erase(row)) openRanges_.insert(row);
    changed(row);
    return;
  }
  const Node node = static_cast<Node>(row);
  if (open_.erase(node)) {
    changed(row);
    closeBelow(node, changed);
  } else {
    open_.insert(node);
    changed(row);
  }
  rebuildLevel((*json_)[node].parent, changed);
}

// ---- the view ----

namespace {

using Node = JsonTreeModel::Node;
using Row = JsonTreeModel::Row;

constexpr int kArrow = 18;

QColor colorOf(std::uint32_t argb) { return QColor::fromRgba(argb); }

// What a row shows after its key: its value's label (a range has none).
QString labelOf(const JsonTreeModel& model, Row row) {
  const auto node = model.valueOf(row);
  if (!node) return {};
  QString label = QString::fromStdString(jsonValueLabel(model.json(), *node));
  if (label.size() > JsonViewer::kLabelLimit) label = label.left(JsonViewer::kLabelLimit) + QChar(0x2026);
  return label;
}

QFont valueFontOf(const JsonTreeModel& model, Row row, const QFont& font) {
  QFont valueFont = font;
  const auto node = model.valueOf(row);
  if (node && model.json()[*node].kind == JsonIndex::Kind::object) valueFont.setPixelSize(13);
  return valueFont;
}

// The text after a row's key: ":" for a value, nothing for a range.
QString colonOf(const JsonTreeModel& model, Row row) { return model.isRange(row) ? QString() : QStringLiteral(":"); }

// Where a row's parts lie: the arrow and the key (a click toggles), and the value (a click copies).
struct RowParts {
  QRect key;
  QRect value;
};

RowParts partsOf(const QRect& rect, const JsonTreeModel& model, Row row, const QFont& font) {
  const QFontMetrics metrics(font);
  const int keyWidth = kArrow + metrics.horizontalAdvance(QString::fromStdString(model.keyOf(row))) +
                       metrics.horizontalAdvance(colonOf(model, row)) + 3;
  RowParts parts;
  parts.key = QRect(rect.left(), rect.top(), keyWidth, rect.height());
  const int valueWidth = QFontMetrics(valueFontOf(model, row, font)).horizontalAdvance(labelOf(model, row));
  parts.value = QRect(parts.key.right() + 1, rect.top(),
                      std::min(valueWidth, std::max(0, rect.right() - parts.key.right())), rect.height());
  return parts;
}

class RowDelegate final : public QStyledItemDelegate {
 public:
  RowDelegate(const JsonTreeModel& model, ColorTheme theme, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), colors_(colorsOf(theme)) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.isValid()) return;
    const Row row = model_.rowOf(index);
    const auto node = model_.valueOf(row);
    const JsonIndex& json = model_.json();
    painter->save();
    const QRect rect = option.rect.adjusted(0, 0, 0, -4);  // a gap of 4 below each row
    const QColor normal = option.palette.color(QPalette::Text);
    const QFontMetrics metrics(option.font);
    painter->setFont(option.font);
    // The arrow: down when open, right when closed, nothing (a spacer) for a value without levels.
    if (model_.opens(row)) {
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(normal);
      const QPointF o(rect.left(), rect.top() + (rect.height() - kArrow) / 2.0);
      QPainterPath path;
      if (model_.isOpen(row)) {
        path.moveTo(o + QPointF(5, 7));
        path.lineTo(o + QPointF(13, 7));
        path.lineTo(o + QPointF(9, 12));
      } else {
        path.moveTo(o + QPointF(7, 5));
        path.lineTo(o + QPointF(12, 9));
        path.lineTo(o + QPointF(7, 13));
      }
      path.closeSubpath();
      painter->drawPath(path);
    }
    const int baseline = rect.top() + (rect.height() + metrics.ascent() - metrics.descent()) / 2;
    int x = rect.left() + kArrow;
    const QString key = QString::fromStdString(model_.keyOf(row));
    painter->setPen(node ? colorOf(colors_.keyColor) : normal);
    painter->drawText(x, baseline, key);
    if (!node) {  // a range: its key alone
      painter->restore();
      return;
    }
    x += metrics.horizontalAdvance(key);
    painter->setPen(colorOf(colors_.punctuationColor));
    painter->drawText(x, baseline, QStringLiteral(":"));
    x += metrics.horizontalAdvance(QLatin1Char(':')) + 3;
    const QFont valueFont = valueFontOf(model_, row, option.font);
    painter->setFont(valueFont);
    painter->setPen(json[*node].kind == JsonIndex::Kind::string ? colorOf(colors_.stringColor)
                    : !json.opens(*node)                        ? colorOf(colors_.keywordColor)
                                                                : normal);
    const QString label =
        QFontMetrics(valueFont).elidedText(labelOf(model_, row), Qt::ElideRight, std::max(0, rect.right() - x));
    painter->drawText(x, baseline, label);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {200, std::max(kArrow, QFontMetrics(option.font).height()) + 4};
  }

 private:
  const JsonTreeModel& model_;
  JsonColors colors_;
};

// The tree: a click on a key toggles its row, a click on a value copies it, a secondary click on
// a value offers "Copy".
class Tree final : public QTreeView {
 public:
  Tree(QWidget* parent, std::function<void(Row)> toggle, std::function<void(Node, std::optional<QPoint>)> copy)
      : QTreeView(parent), toggle_(std::move(toggle)), copy_(std::move(copy)) {}
  const JsonTreeModel* rows = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || !rows) {
      QTreeView::mousePressEvent(event);
      return;
    }
    const Row row = rows->rowOf(index);
    const RowParts parts = partsOf(visualRect(index), *rows, row, font());
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && parts.key.contains(at) && rows->opens(row)) {
      toggle_(row);
      return;
    }
    const auto node = rows->valueOf(row);
    if (node && (parts.value.contains(at) || (at.x() > parts.key.right() && event->button() == Qt::RightButton))) {
      if (event->button() == Qt::LeftButton)
        copy_(*node, std::nullopt);
      else if (event->button() == Qt::RightButton)
        copy_(*node, event->globalPosition().toPoint());
      return;
    }
    QTreeView::mousePressEvent(event);
  }

 private:
  std::function<void(Row)> toggle_;
  std::function<void(Node, std::optional<QPoint>)> copy_;
};

}  // namespace

JsonViewer::JsonViewer(std::shared_ptr<const JsonIndex> json, ColorTheme colorTheme, Clipboard& clipboard,
                       QWidget* parent)
    : QWidget(parent), json_(std::move(json)), theme_(colorTheme), clipboard_(clipboard) {
  setObjectName(QStringLiteral("jsonViewer"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QFont font = this->font();
  font.setWeight(QFont::DemiBold);
  setFont(font);
  build();
}

JsonViewer::JsonViewer(const Json& json, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent)
    : JsonViewer(JsonIndex::of(json), colorTheme, clipboard, parent) {}

void JsonViewer::setJson(const Json& json) { setJson(JsonIndex::of(json)); }

void JsonViewer::setJson(std::shared_ptr<const JsonIndex> json) {
  json_ = std::move(json);
  build();
}

void JsonViewer::build() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = nullptr;
  tree_ = nullptr;
  model_ = nullptr;
  if (json_ && json_->opens(0)) {
    QPointer<JsonViewer> self(this);
    auto* tree = new Tree(
        this,
        [self](Row row) {
          if (self) self->toggleRow(row);
        },
        [self](Node node, std::optional<QPoint> menuAt) {
          if (!self || !self->tree_) return;
          // The index stays alive with the copy, whatever happens to the view meanwhile.
          std::shared_ptr<const JsonIndex> json = self->json_;
          Clipboard* clipboard = &self->clipboard_;
          QWidget* context = self->tree_;
          if (!menuAt) {
            copyJsonValue(context, *clipboard, json, node);
            return;
          }
          QMenu menu(context);
          QAction* entry = menu.addAction(l10n::tr(t::copy));
          menu.setMinimumHeight(30);
          QPointer<QWidget> guard(context);
          QObject::connect(entry, &QAction::triggered, context, [guard, clipboard, json, node] {
            if (guard) copyJsonValue(guard, *clipboard, json, node);
          });
          menu.exec(*menuAt);
        });
    tree->setObjectName(QStringLiteral("jsonTree"));
    auto* model = new JsonTreeModel(json_, tree);
    tree->rows = model;
    tree->setModel(model);
    tree->setItemDelegate(new RowDelegate(*model, theme_, tree));
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setExpandsOnDoubleClick(false);
    tree->setIndentation(14);
    tree->setUniformRowHeights(true);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    tree->setFocusPolicy(Qt::NoFocus);
    tree->setAnimated(false);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setStyleSheet(QStringLiteral("QTreeView{background:transparent;}"));
    tree->setCursor(Qt::PointingHandCursor);
    tree_ = tree;
    model_ = model;
    for (int position = 0; position < model->childCount(0); ++position) {
      const Row child = model->child(0, position);
      if (model->isOpen(child)) tree->setExpanded(model->indexOf(child), true);
    }
    content_ = tree;
    // As tall as the window allows, like the other long views; the tree scrolls itself.
    auto fit = [tree] {
      QWidget* top = tree->window();
      tree->setFixedHeight(std::max(200, top && top != tree ? top->height() - 160 : 400));
    };
    fit();
    QTimer::singleShot(0, tree, fit);
  } else {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(json_ ? QString::fromStdString(jsonPlainText(json_->toJson(0))).left(kLabelLimit * 100) : QString());
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content_ = label;
  }
  layout()->addWidget(content_);
}

void JsonViewer::sync(Row row) {
  if (tree_ && model_) tree_->setExpanded(model_->indexOf(row), model_->isOpen(row));
}

void JsonViewer::toggleRow(Row row) {
  if (!model_) return;
  model_->toggle(row, [this](Row changed) { sync(changed); });
}

void JsonViewer::toggle(const std::vector<int>& path) {
  if (!model_) return;
  if (auto row = model_->rowAt(path)) toggleRow(*row);
}

QPoint JsonViewer::keyPoint(const std::vector<int>& path) {
  const auto row = model_ ? model_->rowAt(path) : std::nullopt;
  if (!row || *row == 0 || !tree_) return {};
  const QModelIndex index = model_->indexOf(*row);
  tree_->scrollTo(index);
  return partsOf(tree_->visualRect(index), *model_, *row, tree_->font()).key.center();
}

QPoint JsonViewer::valuePoint(const std::vector<int>& path) {
  const auto row = model_ ? model_->rowAt(path) : std::nullopt;
  if (!row || *row == 0 || !tree_) return {};
  const QModelIndex index = model_->indexOf(*row);
  tree_->scrollTo(index);
  const QRect value = partsOf(tree_->visualRect(index), *model_, *row, tree_->font()).value;
  return {value.left() + std::min(4, value.width() / 2), value.center().y()};
}

QStringList JsonViewer::visibleRows() const {
  QStringList out;
  if (!model_) {
    if (auto* label = qobject_cast<QLabel*>(content_.data())) out << label->text();
    return out;
  }
  struct Step {
    Row row;
    int depth;
  };
  std::vector<Step> pending;
  auto push = [&](Row above, int depth) {
    for (int position = model_->childCount(above) - 1; position >= 0; --position) {
      pending.push_back({model_->child(above, position), depth});
    }
  };
  push(0, 0);
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    const bool open = model_->isOpen(step.row);
    const QString arrow = !model_->opens(step.row) ? QStringLiteral("  ")
                          : open                   ? QStringLiteral("▼ ")
                                                   : QStringLiteral("▶ ");
    QString line = QString(step.depth * 2, QLatin1Char(' ')) + arrow + QString::fromStdString(model_->keyOf(step.row));
    if (!model_->isRange(step.row)) line += QStringLiteral(": ") + labelOf(*model_, step.row);
    out << line;
    if (open) push(step.row, step.depth + 1);
  }
  return out;
}

}  // namespace lumiqo::ui::widgets
