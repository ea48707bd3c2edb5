#include "ui/widgets/json_viewer.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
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

// ---- the model ----

JsonTreeModel::JsonTreeModel(std::shared_ptr<const Json> json, QObject* parent)
    : QAbstractItemModel(parent), json_(std::move(json)) {
  if (!json_ || !jsonOpens(*json_)) return;
  root_ = std::make_unique<JsonNode>();
  root_->value = json_.get();
  root_->open = true;
  makeChildren(root_.get());
  // The containers directly under a top-level object start open; array items start closed.
  if (json_->is_object()) {
    for (auto& child : root_->children) child->open = jsonOpens(*child->value);
  }
}

JsonTreeModel::~JsonTreeModel() {
  // A deep tree goes level by level, not by recursion.
  std::vector<std::unique_ptr<JsonNode>> pending;
  if (root_) pending.push_back(std::move(root_));
  while (!pending.empty()) {
    std::unique_ptr<JsonNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
  }
}

const std::vector<std::unique_ptr<JsonNode>>& JsonTreeModel::childrenOf(const JsonNode* node) const {
  makeChildren(const_cast<JsonNode*>(node));
  return node->children;
}

void JsonTreeModel::makeChildren(JsonNode* node) const {
  if (node->childrenMade) return;
  node->childrenMade = true;
  const Json& value = *node->value;
  node->children.reserve(value.size());
  if (value.is_object()) {
    int row = 0;
    for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
      auto child = std::make_unique<JsonNode>();
      child->value = &item;
      child->parent = node;
      child->row = row++;
      child->key = key;
      node->children.push_back(std::move(child));
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto child = std::make_unique<JsonNode>();
      child->value = &value[i];
      child->parent = node;
      child->row = static_cast<int>(i);
      child->key = "[" + std::to_string(i) + "]";
      node->children.push_back(std::move(child));
    }
  }
}

JsonNode* JsonTreeModel::nodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<JsonNode*>(index.internalPointer()) : root_.get();
}

QModelIndex JsonTreeModel::indexOf(const JsonNode* node) const {
  if (!node || node == root_.get()) return {};
  return createIndex(node->row, 0, const_cast<JsonNode*>(node));
}

QModelIndex JsonTreeModel::index(int row, int column, const QModelIndex& parent) const {
  JsonNode* node = nodeOf(parent);
  if (!node || column != 0 || row < 0) return {};
  makeChildren(node);
  if (row >= static_cast<int>(node->children.size())) return {};
  return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex JsonTreeModel::parent(const QModelIndex& child) const {
  JsonNode* node = nodeOf(child);
  if (!node || !node->parent || node->parent == root_.get()) return {};
  return indexOf(node->parent);
}

int JsonTreeModel::rowCount(const QModelIndex& parent) const {
  JsonNode* node = nodeOf(parent);
  if (!node || !jsonOpens(*node->value)) return 0;
  return static_cast<int>(node->value->size());
}

bool JsonTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant JsonTreeModel::data(const QModelIndex& index, int role) const {
  JsonNode* node = nodeOf(index);
  if (!node || !index.isValid() || role != Qt::DisplayRole) return {};
  return QString::fromStdString(node->key + ": " + jsonValueLabel(*node->value)).left(JsonViewer::kLabelLimit);
}

JsonNode* JsonTreeModel::nodeAt(const std::vector<int>& path) const {
  JsonNode* node = root_.get();
  for (int row : path) {
    if (!node) return nullptr;
    makeChildren(node);
    if (row < 0 || row >= static_cast<int>(node->children.size())) return nullptr;
    node = node->children[static_cast<std::size_t>(row)].get();
  }
  return node;
}

void JsonTreeModel::closeBelow(JsonNode* node, const std::function<void(JsonNode*)>& changed) {
  // Without recursion: a closed level's own levels go with it, however deep.
  std::vector<JsonNode*> pending{node};
  while (!pending.empty()) {
    JsonNode* at = pending.back();
    pending.pop_back();
    for (auto& child : at->children) {
      if (!child->open) continue;
      child->open = false;
      changed(child.get());
      pending.push_back(child.get());
    }
  }
}

void JsonTreeModel::rebuildLevel(JsonNode* level, const std::function<void(JsonNode*)>& changed) {
  // The open rows of a rebuilt level make their nested levels anew: object levels with the
  // default flags (nested: all closed), array levels with the flags they had.
  std::vector<JsonNode*> pending{level};
  while (!pending.empty()) {
    JsonNode* at = pending.back();
    pending.pop_back();
    for (auto& child : at->children) {
      if (!child->open || !jsonOpens(*child->value)) continue;
      if (child->value->is_object()) closeBelow(child.get(), changed);
      else pending.push_back(child.get());
    }
  }
}

void JsonTreeModel::toggle(JsonNode* node, const std::function<void(JsonNode*)>& changed) {
  if (!node || node == root_.get() || !jsonOpens(*node->value)) return;
  node->open = !node->open;
  changed(node);
  if (!node->open) closeBelow(node, changed);
  if (node->parent) rebuildLevel(node->parent, changed);
}

// ---- the view ----

namespace {

constexpr int kArrow = 18;

QColor colorOf(std::uint32_t argb) { return QColor::fromRgba(argb); }

QString labelOf(const Json& value) {
  QString label = QString::fromStdString(jsonValueLabel(value));
  if (label.size() > JsonViewer::kLabelLimit) label = label.left(JsonViewer::kLabelLimit) + QChar(0x2026);
  return label;
}

// Where a row's parts lie: the arrow and the key (a click toggles), and the value (a click copies).
struct RowParts {
  QRect key;
  QRect value;
};

RowParts partsOf(const QRect& rect, const JsonNode& node, const QFont& font) {
  const QFontMetrics metrics(font);
  const int keyWidth = kArrow + metrics.horizontalAdvance(QString::fromStdString(node.key)) +
                       metrics.horizontalAdvance(QLatin1Char(':')) + 3;
  RowParts parts;
  parts.key = QRect(rect.left(), rect.top(), keyWidth, rect.height());
  QFont valueFont = font;
  if (node.value->is_object()) valueFont.setPixelSize(13);
  const int valueWidth = QFontMetrics(valueFont).horizontalAdvance(labelOf(*node.value));
  parts.value = QRect(parts.key.right() + 1, rect.top(), std::min(valueWidth, std::max(0, rect.right() - parts.key.right())),
                      rect.height());
  return parts;
}

class RowDelegate final : public QStyledItemDelegate {
 public:
  RowDelegate(const JsonTreeModel& model, ColorTheme theme, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), colors_(colorsOf(theme)) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const JsonNode* node = model_.nodeOf(index);
    if (!node || !index.isValid()) return;
    painter->save();
    const QRect rect = option.rect.adjusted(0, 0, 0, -4);  // a gap of 4 below each row
    const QColor normal = option.palette.color(QPalette::Text);
    const QFontMetrics metrics(option.font);
    painter->setFont(option.font);
    // The arrow: down when open, right when closed, nothing (a spacer) for a value without levels.
    if (jsonOpens(*node->value)) {
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(normal);
      const QPointF o(rect.left(), rect.top() + (rect.height() - kArrow) / 2.0);
      QPainterPath path;
      if (node->open) {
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
    const QString key = QString::fromStdString(node->key);
    painter->setPen(colorOf(colors_.keyColor));
    painter->drawText(x, baseline, key);
    x += metrics.horizontalAdvance(key);
    painter->setPen(colorOf(colors_.punctuationColor));
    painter->drawText(x, baseline, QStringLiteral(":"));
    x += metrics.horizontalAdvance(QLatin1Char(':')) + 3;
    const Json& value = *node->value;
    QFont valueFont = option.font;
    if (value.is_object()) valueFont.setPixelSize(13);
    painter->setFont(valueFont);
    painter->setPen(value.is_string() ? colorOf(colors_.stringColor)
                                      : !jsonOpens(value) ? colorOf(colors_.keywordColor) : normal);
    const QString label = QFontMetrics(valueFont).elidedText(labelOf(value), Qt::ElideRight, std::max(0, rect.right() - x));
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
  Tree(QWidget* parent, std::function<void(JsonNode*)> toggle, std::function<void(JsonNode*, std::optional<QPoint>)> copy)
      : QTreeView(parent), toggle_(std::move(toggle)), copy_(std::move(copy)) {}
  std::function<JsonNode*(const QModelIndex&)> nodeOf;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    const QModelIndex index = indexAt(event->position().toPoint());
    JsonNode* node = index.isValid() && nodeOf ? nodeOf(index) : nullptr;
    if (!node) {
      QTreeView::mousePressEvent(event);
      return;
    }
    const RowParts parts = partsOf(visualRect(index), *node, font());
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && parts.key.contains(at) && jsonOpens(*node->value)) {
      toggle_(node);
      return;
    }
    if (parts.value.contains(at) || (at.x() > parts.key.right() && event->button() == Qt::RightButton)) {
      if (event->button() == Qt::LeftButton) copy_(node, std::nullopt);
      else if (event->button() == Qt::RightButton) copy_(node, event->globalPosition().toPoint());
      return;
    }
    QTreeView::mousePressEvent(event);
  }

 private:
  std::function<void(JsonNode*)> toggle_;
  std::function<void(JsonNode*, std::optional<QPoint>)> copy_;
};

}  // namespace

JsonViewer::JsonViewer(std::shared_ptr<const Json> json, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), json_(std::move(json)), theme_(colorTheme), clipboard_(clipboard) {
  setObjectName(QStringLiteral("jsonViewer"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QFont font = this->font();
  font.setWeight(QFont::DemiBold);
  setFont(font);
  build();
}

JsonViewer::JsonViewer(Json json, ColorTheme colorTheme, Clipboard& clipboard, QWidget* parent)
    : JsonViewer(std::make_shared<const Json>(std::move(json)), colorTheme, clipboard, parent) {}

void JsonViewer::setJson(Json json) { setJson(std::make_shared<const Json>(std::move(json))); }

void JsonViewer::setJson(std::shared_ptr<const Json> json) {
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
  if (json_ && jsonOpens(*json_)) {
    QPointer<JsonViewer> self(this);
    auto* tree = new Tree(
        this, [self](JsonNode* node) { if (self) self->toggleNode(node); },
        [self](JsonNode* node, std::optional<QPoint> menuAt) {
          if (!self || !self->tree_) return;
          const Json value = *node->value;
          Clipboard* clipboard = &self->clipboard_;
          QWidget* context = self->tree_;
          if (!menuAt) {
            copyJsonValue(context, *clipboard, value);
            return;
          }
          QMenu menu(context);
          QAction* entry = menu.addAction(l10n::tr(t::copy));
          menu.setMinimumHeight(30);
          QPointer<QWidget> guard(context);
          QObject::connect(entry, &QAction::triggered, context, [guard, clipboard, value] {
            if (guard) copyJsonValue(guard, *clipboard, value);
          });
          menu.exec(*menuAt);
        });
    tree->setObjectName(QStringLiteral("jsonTree"));
    auto* model = new JsonTreeModel(json_, tree);
    tree->nodeOf = [model](const QModelIndex& index) { return model->nodeOf(index); };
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
    if (JsonNode* root = model->root()) {
      for (auto& child : root->children) {
        if (child->open) tree->setExpanded(model->indexOf(child.get()), true);
      }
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
    label->setText(json_ ? QString::fromStdString(jsonPlainText(*json_)).left(kLabelLimit * 100) : QString());
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content_ = label;
  }
  layout()->addWidget(content_);
}

void JsonViewer::sync(JsonNode* node) {
  if (tree_ && model_) tree_->setExpanded(model_->indexOf(node), node->open);
}

void JsonViewer::toggleNode(JsonNode* node) {
  if (!model_) return;
  model_->toggle(node, [this](JsonNode* changed) { sync(changed); });
}

void JsonViewer::toggle(const std::vector<int>& path) {
  if (!model_) return;
  toggleNode(model_->nodeAt(path));
}

QPoint JsonViewer::keyPoint(const std::vector<int>& path) {
  JsonNode* node = model_ ? model_->nodeAt(path) : nullptr;
  if (!node || !tree_) return {};
  const QModelIndex index = model_->indexOf(node);
  tree_->scrollTo(index);
  return partsOf(tree_->visualRect(index), *node, tree_->font()).key.center();
}

QPoint JsonViewer::valuePoint(const std::vector<int>& path) {
  JsonNode* node = model_ ? model_->nodeAt(path) : nullptr;
  if (!node || !tree_) return {};
  const QModelIndex index = model_->indexOf(node);
  tree_->scrollTo(index);
  const QRect value = partsOf(tree_->visualRect(index), *node, tree_->font()).value;
  return {value.left() + std::min(4, value.width() / 2), value.center().y()};
}

QStringList JsonViewer::visibleRows() const {
  QStringList out;
  if (!model_) {
    if (auto* label = qobject_cast<QLabel*>(content_.data())) out << label->text();
    return out;
  }
  struct Step {
    const JsonNode* node;
    int depth;
  };
  std::vector<Step> pending;
  const JsonNode* root = model_->root();
  for (auto it = root->children.rbegin(); it != root->children.rend(); ++it) pending.push_back({it->get(), 0});
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    const Json& value = *step.node->value;
    const QString arrow = !jsonOpens(value) ? QStringLiteral("  ") : step.node->open ? QStringLiteral("▼ ") : QStringLiteral("▶ ");
    out << QString(step.depth * 2, QLatin1Char(' ')) + arrow + QString::fromStdString(step.node->key) +
               QStringLiteral(": ") + labelOf(value);
    if (step.node->open) {
      const auto& children = model_->childrenOf(step.node);
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        pending.push_back({it->get(), step.depth + 1});
      }
    }
  }
  return out;
}

}  // namespace lumiqo::ui::widgets
