#include "ui/widgets/json_text.h"

#include <algorithm>
#include <charconv>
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

std::string jsonNumberText(const JsonIndex& index, std::uint32_t number) {
  const std::string_view text = index.textOf(number);
  if (index[number].kind == JsonIndex::Kind::integer) return text == "-0" ? "0" : std::string(text);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);  // an underflow leaves 0
  return jsonNumberText(Json(value));
}

// ---- formatting ----

namespace {

// Appends to a PlainText under construction: lines with their depths and starts, coloured runs.
// Text comes in as UTF-8 and is written as UTF-16 straight into the text's buffer, which grows in
// place.
class TextBuilder {
 public:
  TextBuilder(PlainText& out, std::size_t expected, std::vector<qint64>* starts) : out_(out), starts_(starts) {
    grow(static_cast<qsizetype>(expected) + 64);
    out_.lineStarts.push_back(0);
  }

  void startLine(quint32 depth) {
    if (started_) put(u'\n');
    started_ = true;
    out_.depths.push_back(depth);
    if (starts_) starts_->push_back(used_);
  }
  void add(std::string_view utf8, std::optional<std::uint32_t> color = std::nullopt) {
    const auto start = static_cast<quint32>(used_);
    append(utf8);
    colour(start, color);
  }
  // A key or string between quotes, as one coloured run.
  void addQuoted(std::string_view utf8, std::optional<std::uint32_t> color) {
    const auto start = static_cast<quint32>(used_);
    put(u'"');
    append(utf8);
    put(u'"');
    colour(start, color);
  }
  // The text is complete; its line starts still lack the closing entry (its length + 1).
  void finish() {
    if (!started_) out_.depths.push_back(0);
    text_.resize(used_);
    text_.squeeze();
    out_.text = std::move(text_);
  }

 private:
  void grow(qsizetype room) {
    text_.resize(std::max(room, text_.size() * 2));
    data_ = reinterpret_cast<char16_t*>(text_.data());
  }
  void put(char16_t c) {
    if (used_ == text_.size()) grow(used_ + 1);
    data_[used_++] = c;
    if (c == u'\n') out_.lineStarts.push_back(static_cast<quint32>(used_));
  }
  void colour(quint32 start, std::optional<std::uint32_t> color) {
    const auto end = static_cast<quint32>(used_);
    if (color && end > start) out_.runs.push_back({start, end - start, *color});
  }
  void append(std::string_view utf8) {
    // UTF-16 takes at most one unit per UTF-8 byte.
    if (text_.size() - used_ < static_cast<qsizetype>(utf8.size())) grow(used_ + static_cast<qsizetype>(utf8.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    char16_t* out = data_ + used_;
    // Mostly plain ASCII without a line break: widened as it is.
    if (std::none_of(p, end, [](unsigned char c) { return c >= 0x80 || c == '\n'; })) {
      std::copy(p, end, out);
      used_ += static_cast<qsizetype>(utf8.size());
      return;
    }
    while (p < end) {
      const unsigned c = *p;
      if (c < 0x80) {
        *out++ = static_cast<char16_t>(c);
        ++p;
        // A line break inside a string starts a text line of its own, at no depth.
        if (c == '\n') {
          out_.depths.push_back(0);
          out_.lineStarts.push_back(static_cast<quint32>(out - data_));
        }
        continue;
      }
      const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length == 1 || end - p < length) {
        *out++ = u'\xFFFD';
        ++p;
        continue;
      }
      std::uint32_t code = c & (0x7F >> length);
      for (int k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3F);
      p += length;
      if (code >= 0x10000) {
        code -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
      } else {
        *out++ = static_cast<char16_t>(code);
      }
    }
    used_ = out - data_;
  }

  PlainText& out_;
  std::vector<qint64>* starts_;
  QString text_;
  char16_t* data_ = nullptr;
  qsizetype used_ = 0;
  bool started_ = false;
};

}  // namespace

PlainText JsonParser::format(std::size_t* lineCount, std::vector<qint64>* lineStarts) const {
  PlainText out;
  out.indent = QString::fromStdString(indent_);
  const JsonIndex& json = *json_;
  if (!json.opens(0)) {
    TextBuilder text(out, 16, lineStarts);
    text.startLine(0);
    text.add(jsonPlainText(json.toJson(0)));
    text.finish();
    out.lineStarts.push_back(static_cast<quint32>(out.text.size() + 1));
    if (lineCount) *lineCount = 1;
    return out;
  }
  std::size_t lines = 0;
  formatContainer(out, lines, lineStarts);
  out.lineStarts.push_back(static_cast<quint32>(out.text.size() + 1));
  if (lineCount) *lineCount = lines;
  return out;
}

void JsonParser::formatContainer(PlainText& out, std::size_t& lines, std::vector<qint64>* lineStarts) const {
  const JsonIndex& json = *json_;
  const auto count = static_cast<std::uint32_t>(json.size());
  // About a line and a coloured run or two a value; the text about as long as in the body, a
  // little longer for the blanks it adds.
  out.depths.reserve(count + count / 4 + 1);
  out.lineStarts.reserve(count + count / 4 + 2);
  out.runs.reserve(count + count / 2);
  const std::size_t bytes = json[0].length;
  TextBuilder text(out, bytes + bytes / 4 + count, lineStarts);
  std::string decoded;
  // A key or string between quotes; most have no escape and go as they stand.
  auto quoted = [&](std::uint32_t at, std::uint32_t length, std::uint32_t color) {
    const std::string_view raw = json.rawText().substr(at + 1, length - 2);
    if (raw.find('\\') == std::string_view::npos) return text.addQuoted(raw, color);
    decoded.clear();
    json.decodeString(at, length, decoded);
    text.addQuoted(decoded, color);
  };
  auto scalar = [&](std::uint32_t i) {
    switch (json[i].kind) {
      case JsonIndex::Kind::null: text.add("null", colors_.keywordColor); break;
      case JsonIndex::Kind::boolean: text.add(json[i].truth ? "true" : "false", colors_.keywordColor); break;
      case JsonIndex::Kind::string: quoted(json[i].at, json[i].length, colors_.stringColor); break;
      case JsonIndex::Kind::integer: {
        const std::string_view digits = json.textOf(i);
        text.add(digits == "-0" ? "0" : digits, colors_.numberColor);
        break;
      }
      default: text.add(jsonNumberText(json, i), colors_.numberColor); break;
    }
  };
  // The values come in the order they stand; a stack holds the containers open around the
  // current one. An object's entry ends in ", " (" " after the last), an array's item in ","
  // (nothing after the last); a container's closing line takes its separator.
  auto separator = [&](std::uint32_t i) -> std::string_view {
    const std::uint32_t parent = json[i].parent;
    if (parent == JsonIndex::kNone) return "";
    const bool last = json[i].end == json[parent].end;
    if (json[parent].kind == JsonIndex::Kind::object) return last ? " " : ", ";
    return last ? "" : ",";
  };
  struct Open {
    std::uint32_t value;
    quint32 depth;
  };
  std::vector<Open> stack;
  text.startLine(0);
  ++lines;
  text.add(json[0].kind == JsonIndex::Kind::object ? "{" : "[");
  stack.push_back({0, 0});
  auto closeBefore = [&](std::uint32_t i) {
    while (!stack.empty() && json[stack.back().value].end <= i) {
      const Open closed = stack.back();
      stack.pop_back();
      text.startLine(closed.depth);
      ++lines;
      text.add(json[closed.value].kind == JsonIndex::Kind::object ? "}" : "]");
      text.add(separator(closed.value));
    }
  };
  for (std::uint32_t i = 1; i < count; ++i) {
    closeBefore(i);
    const quint32 depth = stack.back().depth + 1;
    text.startLine(depth);
    ++lines;
    if (json[stack.back().value].kind == JsonIndex::Kind::object) {
      quoted(json[i].keyAt, json[i].keyLength, colors_.keyColor);
      text.add(": ");
    }
    if (json.opens(i)) {
      text.add(json[i].kind == JsonIndex::Kind::object ? "{" : "[");
      stack.push_back({i, depth});
    } else {
      scalar(i);
      text.add(separator(i));
    }
  }
  closeBefore(count);
  text.finish();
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

JsonText::JsonText(std::shared_ptr<const JsonIndex> json, std::string indent, ColorTheme colorTheme,
                   Clipboard& clipboard, QWidget* parent)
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

void JsonText::setJson(std::shared_ptr<const JsonIndex> json) {
  json_ = std::move(json);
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
      formatted = {
          std::make_shared<const PlainText>(PlainText::of(QStringLiteral("the JSON text could not be formatted"))), 1};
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
