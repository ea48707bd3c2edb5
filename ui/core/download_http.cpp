#include "ui/core/download_http.h"

#include <QRegularExpression>
#include <QUrl>

namespace lumiqo::ui {

std::optional<std::pair<qint64, qint64>> contentRange(const QByteArray& value) {
  static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"));
  auto match = pattern.match(QString::fromLatin1(value));
  if (!match.hasMatch()) return std::nullopt;
  qint64 total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
  return std::make_pair(match.captured(1).toLongLong(), total);
}

std::optional<QByteArray> capturedTarget(const QString& url) {
  const QByteArray raw = url.toUtf8();
  const qsizetype scheme = raw.indexOf("://");
  if (scheme < 0) return std::nullopt;
  qsizetype start = raw.indexOf('/', scheme + 3);
  const qsizetype query = raw.indexOf('?', scheme + 3);
  if (start < 0 || (query >= 0 && query < start)) return std::nullopt;
  QByteArray target = raw.mid(start);
  if (qsizetype hash = target.indexOf('#'); hash >= 0) target.truncate(hash);
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
  }
  const QUrl parsed(url);
  const QByteArray sent = parsed.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment |
                                           QUrl::FullyEncoded | QUrl::NormalizePathSegments);
  // Only a difference in the dot segments calls for a socket of its own.
  static const QRegularExpression dots(QStringLiteral("(^|/)(\\.|%2[eE])+(/|\\?|$)"));
  if (sent == target || !dots.match(QString::fromLatin1(target)).hasMatch()) return std::nullopt;
  return target;
}

}  // namespace lumiqo::ui
