#include "ui/widgets/text_rows_model.h"

#include <algorithm>

namespace lumiqo::ui::widgets {

int columnsOf(char16_t c) {
  if (c == u'\t') return 4;
  if (c == u'\r') return 0;
  if (c >= 0xDC00 && c <= 0xDFFF) return 0;  // second half of a pair: counted with the first
  if (c >= 0xD800 && c <= 0xDBFF) return 2;  // beyond the basic plane: emoji and CJK extensions
  if (c < 0x1100) return 1;
  if ((c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6)) {
    return 2;
  }
  return 1;
}

PlainText PlainText::of(QString text) {
  PlainText out;
  out.text = std::move(text);
  out.lineStarts.push_back(0);
  const char16_t* data = reinterpret_cast<const char16_t*>(out.text.constData());
  const qsizetype size = out.text.size();
  for (qsizetype i = 0; i < size; ++i) {
    if (data[i] == u'\n') out.lineStarts.push_back(static_cast<quint32>(i + 1));
  }
  out.lineStarts.push_back(static_cast<quint32>(size + 1));
  return out;
}

qint64 PlainText::lineOf(qint64 position) const {
  auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), static_cast<quint32>(position));
  return std::max<qint64>(0, std::min<qint64>(lineCount() - 1, (it - lineStarts.begin()) - 1));
}

namespace {

// ---- plain text ----

class PlainRows final : public TextRows {
 public:
  PlainRows(std::shared_ptr<const PlainText> text, int columns)
      : text_(std::move(text)), columns_(std::max(1, columns)) {
    lay();
  }

  int columns() const override { return columns_; }
  qint64 rowCount() const override { return static_cast<qint64>(rowStarts_.size()); }

  RowContent row(qint64 row) const override {
    RowContent out;
    const auto [start, end] = span(row);
    out.text = text_->text.mid(start, end - start);
    if (!text_->depths.empty()) {
      const qint64 line = text_->lineOf(start);
      out.indentColumns = indentOf(line);
      // The runs that reach into this row, cut to it.
      auto first = std::lower_bound(text_->runs.begin(), text_->runs.end(), static_cast<quint32>(start),
                                    [](const PlainText::Run& run, quint32 at) { return run.start + run.length <= at; });
      for (auto it = first; it != text_->runs.end() && it->start < end; ++it) {
        const qint64 from = std::max<qint64>(it->start, start);
        const qint64 to = std::min<qint64>(qint64(it->start) + it->length, end);
        if (to > from) out.colors.push_back({static_cast<int>(from - start), static_cast<int>(to - from), it->argb});
      }
    }
    return out;
  }

  qint64 positionOf(qint64 row, int character) const override {
    if (rowStarts_.empty()) return 0;
    row = std::clamp<qint64>(row, 0, rowCount() - 1);
    const auto [start, end] = span(row);
    return start + std::clamp<qint64>(character, 0, end - start);
  }

  std::pair<qint64, int> rowOf(qint64 position) const override {
    position = std::clamp<qint64>(position, 0, endPosition());
    auto it = std::upper_bound(rowStarts_.begin(), rowStarts_.end(), static_cast<quint32>(position));
    const qint64 row = std::max<qint64>(0, (it - rowStarts_.begin()) - 1);
    return {row, static_cast<int>(position - rowStarts_[static_cast<std::size_t>(row)])};
  }

  qint64 endPosition() const override { return text_->text.size(); }

  QString textBetween(qint64 from, qint64 to) const override {
    if (from > to) std::swap(from, to);
    from = std::clamp<qint64>(from, 0, endPosition());
    to = std::clamp<qint64>(to, 0, endPosition());
    if (text_->depths.empty()) return text_->text.mid(from, to - from);
    // JSON: every line begun within the range gets its indentation back.
    QString out;
    for (qint64 line = text_->lineOf(from); line < text_->lineCount(); ++line) {
      const qint64 start = text_->lineStarts[static_cast<std::size_t>(line)];
      const qint64 end = qint64(text_->lineStarts[static_cast<std::size_t>(line) + 1]) - 1;  // its line feed
      if (start > to) break;
      if (start >= from && start < to) out += copiedIndent(text_->depths[static_cast<std::size_t>(line)]);
      const qint64 a = std::max(start, from);
      const qint64 b = std::min(end, to);
      if (b > a) out += QStringView(text_->text).mid(a, b - a);
      if (end < to) out += QLatin1Char('\n');
    }
    return out;
  }

  std::shared_ptr<const TextRows> relaid(int columns) const override {
    return std::make_shared<PlainRows>(text_, columns);
  }
  bool largeToLay() const override { return text_->text.size() > 2'000'000; }

 private:
  // The blank columns before a line's rows: its depth's indentation, at most half the width.
  int indentOf(qint64 line) const {
    if (text_->depths.empty()) return 0;
    const qint64 columns = qint64(text_->depths[static_cast<std::size_t>(line)]) * text_->indent.size();
    return static_cast<int>(std::min<qint64>(columns, columns_ / 2));
  }

  // The indentation a copied line starts with: its depth's, at most kCopiedIndentLimit columns.
  QString copiedIndent(quint32 depth) const {
    const qsizetype unit = std::max<qsizetype>(1, text_->indent.size());
    const qsizetype levels = std::min<qsizetype>(depth, kCopiedIndentLimit / unit);
    return text_->indent.repeated(levels);
  }

  // The characters of a row, without a line feed that ends it.
  std::pair<qint64, qint64> span(qint64 row) const {
    const qint64 start = rowStarts_[static_cast<std::size_t>(row)];
    qint64 end = row + 1 < rowCount() ? qint64(rowStarts_[static_cast<std::size_t>(row) + 1]) : text_->text.size();
    if (end > start && end <= text_->text.size() && text_->text[end - 1] == QLatin1Char('\n')) --end;
    return {start, end};
  }

  void lay() {
    const char16_t* data = reinterpret_cast<const char16_t*>(text_->text.constData());
    const qint64 lines = text_->lineCount();
    rowStarts_.reserve(static_cast<std::size_t>(lines));
    for (qint64 line = 0; line < lines; ++line) {
      const qint64 start = text_->lineStarts[static_cast<std::size_t>(line)];
      const qint64 end = qint64(text_->lineStarts[static_cast<std::size_t>(line) + 1]) - 1;
      const int room = std::max(1, columns_ - indentOf(line));
      rowStarts_.push_back(static_cast<quint32>(start));
      if ((end - start) * 4 <= room) continue;  // fits whatever its characters are
      int used = 0;
      for (qint64 i = start; i < end; ++i) {
        const int width = columnsOf(data[i]);
        if (width > 0 && used > 0 && used + width > room) {
          rowStarts_.push_back(static_cast<quint32>(i));
          used = 0;
        }
        used += width;
      }
    }
  }

  std::shared_ptr<const PlainText> text_;
  int columns_;
  std::vector<quint32> rowStarts_;
};

// ---- hexadecimal ----

int hexDigits(unsigned char byte) { return byte >= 16 ? 2 : 1; }

void appendHex(QString& out, unsigned char byte) {
  static const char* digits = "0123456789ABCDEF";
  if (byte >= 16) out += QLatin1Char(digits[byte >> 4]);
  out += QLatin1Char(digits[byte & 15]);
}

class HexRows final : public TextRows {
 public:
  HexRows(std::shared_ptr<const Bytes> bytes, int columns)
      : bytes_(std::move(bytes)), columns_(std::max(1, columns)), perRow_(std::max(1, (columns_ + 1) / 3)) {}

  int columns() const override { return columns_; }
  qint64 rowCount() const override {
    const qint64 size = static_cast<qint64>(bytes_->size());
    return std::max<qint64>(1, (size + perRow_ - 1) / perRow_);
  }
  RowContent row(qint64 row) const override {
    RowContent out;
    const auto [from, to] = bytesOf(row);
    for (qint64 i = from; i < to; ++i) {
      if (i > from) out.text += QLatin1Char(' ');
      appendHex(out.text, static_cast<unsigned char>((*bytes_)[static_cast<std::size_t>(i)]));
    }
    return out;
  }
  qint64 positionOf(qint64 row, int character) const override {
    const auto [from, to] = bytesOf(std::clamp<qint64>(row, 0, rowCount() - 1));
    int at = 0;
    for (qint64 i = from; i < to; ++i) {
      const int digits = hexDigits(static_cast<unsigned char>((*bytes_)[static_cast<std::size_t>(i)]));
      // A place within a byte's digits goes to the nearer side of it.
      if (character <= at + digits / 2) return i;
      at += digits + 1;
    }
    return to;
  }
  std::pair<qint64, int> rowOf(qint64 position) const override {
    const qint64 size = static_cast<qint64>(bytes_->size());
    position = std::clamp<qint64>(position, 0, size);
    qint64 row = position / perRow_;
    if (row >= rowCount()) row = rowCount() - 1;
    const qint64 from = row * perRow_;
    int character = 0;
    for (qint64 i = from; i < position; ++i) {
      character += hexDigits(static_cast<unsigned char>((*bytes_)[static_cast<std::size_t>(i)])) + 1;
    }
    if (position > from && position == std::min(size, from + perRow_)) --character;  // no blank after the last
    return {row, character};
  }
  qint64 endPosition() const override { return static_cast<qint64>(bytes_->size()); }
  QString textBetween(qint64 from, qint64 to) const override {
    if (from > to) std::swap(from, to);
    from = std::clamp<qint64>(from, 0, endPosition());
    to = std::clamp<qint64>(to, 0, endPosition());
    QString out;
    out.reserve((to - from) * 3);
    for (qint64 i = from; i < to; ++i) {
      if (i > from) out += QLatin1Char(' ');
      appendHex(out, static_cast<unsigned char>((*bytes_)[static_cast<std::size_t>(i)]));
    }
    return out;
  }
  std::shared_ptr<const TextRows> relaid(int columns) const override {
    return std::make_shared<HexRows>(bytes_, columns);
  }

 private:
  std::pair<qint64, qint64> bytesOf(qint64 row) const {
    const qint64 from = row * perRow_;
    return {from, std::min<qint64>(static_cast<qint64>(bytes_->size()), from + perRow_)};
  }

  std::shared_ptr<const Bytes> bytes_;
  int columns_;
  int perRow_;
};

}  // namespace

std::shared_ptr<const TextRows> plainTextRows(std::shared_ptr<const PlainText> text, int columns) {
  return std::make_shared<PlainRows>(std::move(text), columns);
}

std::shared_ptr<const TextRows> hexRows(std::shared_ptr<const Bytes> bytes, int columns) {
  return std::make_shared<HexRows>(std::move(bytes), columns);
}

}  // namespace lumiqo::ui::widgets
