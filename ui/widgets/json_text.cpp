#include "ui/widgets/json_text.h"

#include <algorithm>
#include <exception>

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "ui/theme/fluent_app.h"
#include "ui/widgets/large_text_view.h"
#include "ui/widgets/view_workers.h"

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

namespace {

// Appends to a PlainText under construction: lines with their depths, coloured runs.
class TextBuilder {
 public:
  explicit TextBuilder(PlainText& out) : out_(out) {}

  void startLine(quint32 depth) {
    if (started_) utf16_ += u'\n';
    started_ = true;
    out_.depths.push_back(depth);
    starts_.push_back(static_cast<qint64>(utf16_.size()));
  }
  // Where each formatted line starts in the text.
  std::vector<qint64>& starts() { return starts_; }
  void add(std::string_view utf8, std::optional<std::uint32_t> color = std::nullopt) {
    const quint32 start = static_cast<quint32>(utf16_.size());
    const QString piece = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // A line break inside a string starts a text line of its own, at no depth.
    for (QChar c : piece) {
      if (c == QLatin1Char('\n')) out_.depths.push_back(0);
    }
    utf16_ += piece;
    if (color && !piece.isEmpty()) out_.runs.push_back({start, static_cast<quint32>(piece.size()), *color});
  }
  void finish() {
    if (!started_) out_.depths.push_back(0);
    PlainText lines = PlainText::of(std::move(utf16_));
    out_.text = std::move(lines.text);
    out_.lineStarts = std::move(lines.lineStarts);
  }

 private:
  PlainText& out_;
  QString utf16_;
  std::vector<qint64> starts_;
  bool started_ = false;
};

}  // namespace

PlainText JsonParser::format(std::size_t* lineCount, std::vector<qint64>* lineStarts) const {
  PlainText out;
  out.indent = QString::fromStdString(indent_);
  TextBuilder text(out);
  std::size_t lines = 0;
  const Json& root = *json_;
  auto scalar = [&](const Json& value) {
    if (value.is_null()) text.add("null", colors_.keywordColor);
    else if (value.is_string()) text.add("\"" + value.get_ref<const std::string&>() + "\"", colors_.stringColor);
    else if (value.is_number()) text.add(jsonNumberText(value), colors_.numberColor);
    else if (value.is_boolean()) text.add(value.get<bool>() ? "true" : "false", colors_.keywordColor);
    else text.add(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  };

  if (!root.is_object() && !root.is_array()) {
    text.startLine(0);
    text.add(jsonPlainText(root));
    if (lineStarts) *lineStarts = text.starts();
    text.finish();
    if (lineCount) *lineCount = 1;
    return out;
  }

  // One frame per open container: where its walk stands and what its closing line ends with.
  struct Frame {
    const Json* container;
    std::size_t next = 0;
    quint32 depth;
    std::string suffix;
  };
  std::vector<Frame> stack;
  text.startLine(0);
  ++lines;
  text.add(root.is_object() ? "{" : "[");
  stack.push_back({&root, 0, 0, ""});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& container = *frame.container;
    const std::size_t n = container.size();
    if (frame.next >= n) {
      text.startLine(frame.depth);
      ++lines;
      text.add((container.is_object() ? "}" : "]") + frame.suffix);
      stack.pop_back();
      continue;
    }
    const std::size_t i = frame.next++;
    const bool last = i + 1 == n;
    const quint32 depth = frame.depth + 1;
    const Json* value = nullptr;
    std::string separator;
    text.startLine(depth);
    ++lines;
    if (container.is_object()) {
      const Json::object_t& object = container.get_ref<const Json::object_t&>();
      const auto& entry = *(object.begin() + static_cast<std::ptrdiff_t>(i));  // ordered: a vector
      value = &entry.second;
      separator = last ? " " : ", ";
      text.add("\"" + entry.first + "\"", colors_.keyColor);
      text.add(": ");
    } else {
      value = &container[i];
      separator = last ? "" : ",";
    }
    if (value->is_object() || value->is_array()) {
      text.add(value->is_object() ? "{" : "[");
      stack.push_back({value, 0, depth, separator});  // `frame` is not used after this
    } else {
      scalar(*value);
      text.add(separator);
    }
  }
  if (lineStarts) *lineStarts = text.starts();
  text.finish();
  if (lineCount) *lineCount = lines;
  return out;
}

std::vector<JsonLine> JsonParser::getJsonTree() const {
  std::vector<qint64> starts;
  const PlainText text = format(nullptr, &starts);
  starts.push_back(text.text.size() + 1);
  std::vector<JsonLine> out;
  std::size_t run = 0;
  for (std::size_t line = 0; line + 1 < starts.size(); ++line) {
    const qint64 start = starts[line];
    const qint64 end = starts[line + 1] - 1;  // its line feed, or the text's end
    const quint32 depth = text.depths[static_cast<std::size_t>(text.lineOf(start))];
    JsonLine pieces;
    if (depth > 0) pieces.push_back({text.indent.repeated(static_cast<qsizetype>(depth)).toStdString(), std::nullopt});
    qint64 at = start;
    auto plain = [&](qint64 until) {
      if (until > at) pieces.push_back({text.text.mid(at, until - at).toStdString(), std::nullopt});
      at = std::max(at, until);
    };
    for (; run < text.runs.size() && text.runs[run].start < end; ++run) {
      const auto& r = text.runs[run];
      plain(r.start);
      pieces.push_back({text.text.mid(r.start, r.length).toStdString(), r.argb});
      at = qint64(r.start) + r.length;
    }
    plain(end);
    out.push_back(std::move(pieces));
  }
  return out;
}

// ---- the view ----

namespace {

// The pool the formatting jobs run on: its threads have room for deep values' dumps.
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

struct Formatted {
  std::shared_ptr<const PlainText> text;
  std::size_t lines = 0;
};

}  // namespace

JsonText::JsonText(std::shared_ptr<const Json> json, std::string indent, ColorTheme colorTheme, Clipboard& clipboard,
                   QWidget* parent)
    : QWidget(parent), json_(std::move(json)), indent_(std::move(indent)), theme_(colorTheme), clipboard_(clipboard) {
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

void JsonText::setJson(Json json) { setJson(std::make_shared<const Json>(std::move(json))); }

void JsonText::setJson(std::shared_ptr<const Json> json) {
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
  auto* watcher = new QFutureWatcher<Formatted>(this);
  std::weak_ptr<unsigned> current = generation_;
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, current] {
    watcher->deleteLater();
    auto latest = current.lock();
    if (!latest || *latest != generation) return;  // a later build started its own job
    Formatted formatted;
    try {
      formatted = watcher->result();
    } catch (const std::exception& e) {
      formatted = {std::make_shared<const PlainText>(PlainText::of(QString::fromUtf8(e.what()))), 1};
    } catch (...) {
      formatted = {std::make_shared<const PlainText>(PlainText::of(QStringLiteral("the JSON text could not be formatted"))), 1};
    }
    show(std::move(formatted.text), formatted.lines);
  });
  watcher->setFuture(QtConcurrent::run(&viewWorkers(), [parser = std::move(parser)]() {
    Formatted out;
    out.text = std::make_shared<const PlainText>(parser.format(&out.lines));
    return out;
  }));
}

void JsonText::clearContent() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = nullptr;
  text_.reset();
  lazy_ = false;
}

void JsonText::show(std::shared_ptr<const PlainText> text, std::size_t lines) {
  clearContent();
  text_ = std::move(text);
  ready_ = true;
  lazy_ = lines >= static_cast<std::size_t>(kLazyFrom) || text_->text.size() > kColumnText;
  if (lazy_) {
    auto* view = new LargeTextView(clipboard_, this);
    view->setObjectName(QStringLiteral("jsonLazyList"));
    view->setFont(font());
    std::shared_ptr<const PlainText> shown = text_;
    view->setRows([shown](int columns) { return plainTextRows(shown, columns); }, shown->text.size() > 2'000'000);
    view->followWindowHeight(160, 200);
    content_ = view;
  } else {
    auto* column = new LinesColumn(this);
    column->setObjectName(QStringLiteral("jsonColumn"));
    column->setFont(font());
    column->document()->setDefaultFont(font());
    QTextCursor cursor(column->document());
    const QColor normal = palette().color(QPalette::Text);
    QTextCharFormat plainFormat;
    plainFormat.setFont(font(), QTextCharFormat::FontPropertiesAll);
    plainFormat.setForeground(normal);
    const QString& all = text_->text;
    std::size_t run = 0;
    for (qint64 line = 0; line < text_->lineCount(); ++line) {
      if (line > 0) cursor.insertBlock();
      const qint64 start = text_->lineStarts[static_cast<std::size_t>(line)];
      const qint64 end = qint64(text_->lineStarts[static_cast<std::size_t>(line) + 1]) - 1;
      cursor.insertText(text_->indent.repeated(static_cast<qsizetype>(text_->depths[static_cast<std::size_t>(line)])),
                        plainFormat);
      qint64 at = start;
      for (; run < text_->runs.size() && text_->runs[run].start < end; ++run) {
        const auto& r = text_->runs[run];
        if (r.start > at) cursor.insertText(all.mid(at, r.start - at), plainFormat);
        QTextCharFormat colored = plainFormat;
        colored.setForeground(QColor::fromRgba(r.argb));
        const qint64 to = std::min<qint64>(qint64(r.start) + r.length, end);
        cursor.insertText(all.mid(std::max<qint64>(r.start, at), to - std::max<qint64>(r.start, at)), colored);
        at = to;
        if (qint64(r.start) + r.length > end) break;  // goes on in the next line
      }
      if (end > at) cursor.insertText(all.mid(at, end - at), plainFormat);
    }
    content_ = column;
  }
  layout()->addWidget(content_);
  content_->show();
  Q_EMIT formatted();
}

QStringList JsonText::shownLines() const {
  if (!ready_ || !text_) return {};
  return plainText().split(QLatin1Char('\n'));
}

QString JsonText::plainText() const {
  if (!ready_ || !text_) return {};
  return plainTextRows(text_, 1 << 20)->wholeText();
}

}  // namespace lumiqo::ui::widgets
