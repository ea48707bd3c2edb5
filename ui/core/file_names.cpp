#include "ui/core/file_names.h"

#include <QFile>

namespace lumiqo::ui {

namespace fs = std::filesystem;

namespace {

QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

// The name split for numbering: "clip" and ".mp4" (an extension of at most 16 characters).
std::pair<QString, QString> stemAndExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || name.size() - dot > 17) return {name, QString()};
  return {name.left(dot), name.mid(dot)};
}

// The n-th candidate for `wanted`: itself, then "<stem> (n)<ext>".
fs::path numbered(const fs::path& wanted, int n) {
  if (n == 0) return wanted;
  const auto [stem, extension] = stemAndExtension(pathText(wanted.filename()));
  const QString suffix = QStringLiteral(" (%1)").arg(n) + extension;
  // The number and the extension always stay; the stem gives way.
  const QString name = fitFileName(stem, kMaxFileNameBytes - suffix.toUtf8().size()) + suffix;
  return wanted.parent_path() / name.toStdString();
}

}  // namespace

QString fitFileName(const QString& name, qsizetype maxBytes) {
  if (name.toUtf8().size() <= maxBytes) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  QString extension = dot > 0 && name.size() - dot <= 17 ? name.mid(dot) : QString();
  if (extension.toUtf8().size() >= maxBytes) extension.clear();
  QString stem = extension.isEmpty() ? name : name.left(dot);
  const qsizetype room = maxBytes - extension.toUtf8().size();
  // Whole characters only: a surrogate pair is cut before it or kept whole.
  qsizetype bytes = 0;
  qsizetype keep = 0;
  while (keep < stem.size()) {
    const qsizetype width = stem.at(keep).isHighSurrogate() && keep + 1 < stem.size() ? 2 : 1;
    const qsizetype size = stem.mid(keep, width).toUtf8().size();
    if (bytes + size > room) break;
    bytes += size;
    keep += width;
  }
  return stem.left(keep) + extension;
}

fs::path freeFilePath(const fs::path& wanted, const PathTaken& taken) {
  for (int n = 0;; ++n) {
    const fs::path candidate = numbered(wanted, n);
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(candidate, ec));
    if (!exists && !(taken && taken(candidate))) return candidate;
  }
}

std::optional<fs::path> claimFreeFile(const fs::path& wanted, const PathTaken& taken, std::string* error) {
  for (int n = 0; n < 10000; ++n) {
    const fs::path candidate = numbered(wanted, n);
    if (taken && taken(candidate)) continue;
    QFile file(pathText(candidate));
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return candidate;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;  // taken meanwhile: the next one
    if (error) *error = file.errorString().toStdString();
    return std::nullopt;
  }
  if (error) *error = "no free name";
  return std::nullopt;
}

}  // namespace lumiqo::ui
