#include "ui/widgets/json_text.h"

#include <algorithm>
#include <exception>

#include <QAbstractListModel>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::widgets {

const JsonColors& colorsOf(ColorTheme theme) {
  static const JsonColors light{0xFF871094, 0xFF000000, 0xFF067D17, 0xFF1750EB, 0xFF0033B3};
  static const JsonColors dark{0xFF9876AA, 0xFFCC7832, 0xFF6A8759, 0xFF6897BB, 0xFFCC7832};
  return theme == ColorTheme::dark ? dark : light;
}

ColorTheme currentColorTheme() {
  return theme::currentTheme().brightness == theme::Brightness::dark ? ColorTheme::dark : ColorTheme::light;
}

std::string jsonNumberText(const Json& number) {
  // The JSON writer prints integers as digits and floating-point values in their shortest
  // round-trip form, with ".0" when that form has no point or exponent.
  return number.dump();
}

std::string jsonPlainText(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::string lineText(const JsonLine& line) {
  std::string text;
  for (const JsonPiece& piece : line) text += piece.text;
  return text;
}

// ---- formatting ----

std::vector<JsonLine> JsonParser::getJsonTree() const {
  std::vector<JsonLine> out;
  if (json_.is_object()) {
    out.push_back({{"{", std::nullopt}});
    getMapText(json_, indent_, out);
  } else if (json_.is_array()) {
    out.push_back({{"[", std::nullopt}});
    getArrayText(json_, out, "", indent_, "");
  } else {
    out.push_back({{jsonPlainText(json_), std::nullopt}});
  }
  return out;
}

void JsonParser::getMapText(const Json& object, const std::string& prefix, std::vector<JsonLine>& out,
                           const std::string& openPrefix, const std::string& suffix) const {
  const std::size_t n = object.size();
  std::size_t i = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++i) {
    const std::string separator = i + 1 < n ? ", " : " ";
    JsonLine line{{prefix, std::nullopt}, {"\"" + it.key() + "\"", colors_.keyColor}, {": ", std::nullopt}};
    for (JsonPiece& piece : getBasicValue(it.value(), separator)) line.push_back(std::move(piece));
    out.push_back(std::move(line));
    if (it.value().is_object()) getMapText(it.value(), prefix + indent_, out, prefix, separator);
    else if (it.value().is_array()) getArrayText(it.value(), out, prefix, prefix + indent_, separator);
  }
  out.push_back({{openPrefix + "}" + suffix, std::nullopt}});
}

void JsonParser::getArrayText(const Json& array, std::vector<JsonLine>& out, const std::string& openPrefix,
                             const std::string& prefix, const std::string& suffix) const {
  const std::size_t n = array.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Json& item = array[i];
    const std::string separator = i + 1 < n ? "," : "";
    out.push_back(getBasicValue(item, separator, prefix));
    if (item.is_object()) getMapText(item, prefix + indent_, out, prefix, separator);
    else if (item.is_array()) getArrayText(item, out, prefix, prefix + indent_, separator);
  }
  out.push_back({{openPrefix + "]" + suffix, std::nullopt}});
}

JsonLine JsonParser::getBasicValue(const Json& value, const std::string& separator,
                                  const std::optional<std::string>& prefix) const {
  JsonLine line;
  if (prefix) line.push_back({*prefix, std::nullopt});
  if (value.is_array()) {
    line.push_back({"[", std::nullopt});
    return line;
  }
  if (value.is_object()) {
    line.push_back({"{", std::nullopt});
    return line;
  }
  if (value.is_null()) line.push_back({"null", colors_.keywordColor});
  else if (value.is_string()) line.push_back({"\"" + value.get<std::string>() + "\"", colors_.stringColor});
  else if (value.is_number()) line.push_back({jsonNumberText(value), colors_.numberColor});
  else if (value.is_boolean()) line.push_back({value.get<bool>() ? "true" : "false", colors_.keywordColor});
  else line.push_back({value.dump(), std::nullopt});
  line.push_back({separator, std::nullopt});
  return line;
}

// ---- the view ----

namespace {

QString plain(const JsonLine& line) { return QString::fromStdString(lineText(line)); }

// The long result: one row per line, drawn only while in view.
class LinesModel final : public QAbstractListModel {
 public:
  explicit LinesModel(std::vector<JsonLine> lines, QObject* parent) : QAbstractListModel(parent), lines_(std::move(lines)) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return plain(lines_[static_cast<std::size_t>(index.row())]);
  }
  const JsonLine& line(int row) const { return lines_[static_cast<std::size_t>(row)]; }

 private:
  std::vector<JsonLine> lines_;
};

class LineDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* model = static_cast<const LinesModel*>(index.model());
    painter->save();
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
    const QColor normal = option.palette.color(QPalette::Text);
    int x = option.rect.left() + 2;
    const QFontMetrics metrics(option.font);
    const int baseline = option.rect.top() + (option.rect.height() + metrics.ascent() - metrics.descent()) / 2;
    for (const JsonPiece& piece : model->line(index.row())) {
      const QString text = QString::fromStdString(piece.text);
      painter->setPen(piece.color ? QColor::fromRgba(*piece.color) : normal);
      painter->drawText(x, baseline, text);
      x += metrics.horizontalAdvance(text);
    }
    painter->restore();
  }
};

// The lazy list: selectable rows; Ctrl+C and the menu copy the selected lines.
class LinesView final : public QListView {
 public:
  explicit LinesView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setItemDelegate(new LineDelegate(this));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
      QMenu menu(this);
      menu.addAction(tr("&Copy"), [this] { copySelection(); });
      menu.addAction(tr("Select All"), [this] { selectAll(); });
      menu.exec(viewport()->mapToGlobal(at));
    });
  }
  void copySelection() {
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows) lines << row.data().toString();
    if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      copySelection();
      return;
    }
    QListView::keyPressEvent(event);
  }
};

// The plain column: read-only selectable text as tall as its content.
class LinesColumn final : public QTextEdit {
 public:
  explicit LinesColumn(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QTextEdit{background:transparent;}"));
    document()->setDocumentMargin(0);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF&) { fit(); });
  }
  void fit() {
    document()->setTextWidth(viewport()->width());
    setFixedHeight(static_cast<int>(document()->size().height()) + 4);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    fit();
  }
};

}  // namespace

JsonText::JsonText(Json json, std::string indent, ColorTheme colorTheme, QWidget* parent)
    : QWidget(parent), json_(std::move(json)), indent_(std::move(indent)), theme_(colorTheme) {
  setObjectName(QStringLiteral("jsonText"));
  // Indentation lines up in a fixed-width font.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(13);
  setFont(fixed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  build();
}

JsonText::~JsonText() { ++*generation_; }

void JsonText::setJson(Json json) {
  json_ = std::move(json);
  build();
}

void JsonText::setColorTheme(ColorTheme theme) {
  theme_ = theme;
  build();
}

void JsonText::build() {
  const unsigned generation = ++*generation_;
  ready_ = false;
  clearContent();
  JsonParser parser(json_, theme_, indent_);
  auto* watcher = new QFutureWatcher<std::vector<JsonLine>>(this);
  std::weak_ptr<unsigned> current = generation_;
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, current] {
    watcher->deleteLater();
    auto latest = current.lock();
    if (!latest || *latest != generation) return;  // a later build started its own job
    std::vector<JsonLine> lines;
    try {
      lines = watcher->result();
    } catch (const std::exception& e) {
      lines = {{{e.what(), std::nullopt}}};
    } catch (...) {
      lines = {{{"the JSON text could not be formatted", std::nullopt}}};
    }
    show(std::move(lines));
  });
  watcher->setFuture(QtConcurrent::run([parser = std::move(parser)]() { return parser.getJsonTree(); }));
}

void JsonText::clearContent() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = nullptr;
  lines_.clear();
  lazy_ = false;
}

void JsonText::show(std::vector<JsonLine> lines) {
  clearContent();
  lines_ = lines;
  ready_ = true;
  lazy_ = lines_.size() >= static_cast<std::size_t>(kLazyFrom);
  if (lazy_) {
    auto* list = new LinesView(this);
    list->setObjectName(QStringLiteral("jsonLazyList"));
    list->setFont(font());
    list->setModel(new LinesModel(std::move(lines), list));
    const int height = window() ? window()->height() - 160 : 400;
    list->setFixedHeight(std::max(200, height));
    content_ = list;
  } else {
    auto* column = new LinesColumn(this);
    column->setObjectName(QStringLiteral("jsonColumn"));
    column->setFont(font());
    column->document()->setDefaultFont(font());
    QTextCursor cursor(column->document());
    const QColor normal = palette().color(QPalette::Text);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) cursor.insertBlock();
      for (const JsonPiece& piece : lines_[i]) {
        QTextCharFormat format;
        format.setFont(font(), QTextCharFormat::FontPropertiesAll);
        format.setForeground(piece.color ? QColor::fromRgba(*piece.color) : normal);
        cursor.insertText(QString::fromStdString(piece.text), format);
      }
    }
    content_ = column;
  }
  layout()->addWidget(content_);
  content_->show();
  Q_EMIT formatted();
}

void JsonText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (lazy_ && content_ && window()) content_->setFixedHeight(std::max(200, window()->height() - 160));
}

QStringList JsonText::shownLines() const {
  QStringList out;
  if (!ready_) return out;
  for (const JsonLine& line : lines_) out << plain(line);
  return out;
}

}  // namespace lumiqo::ui::widgets
