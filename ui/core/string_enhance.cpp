#include "ui/core/string_enhance.h"

#include <QTextBoundaryFinder>

namespace lumiqo::ui::StringEnhance {

QString fixAutoLines(const QString& text) {
  if (text.isEmpty()) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  QString out;
  out.reserve(text.size() * 2);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    if (end == 0) continue;
    if (start > 0) out += QChar(0x200B);
    out += text.mid(start, end - start);
    start = end;
  }
  return out;
}

}  // namespace lumiqo::ui::StringEnhance
