#include "ui/widgets/file_dialogs.h"

#include <QFileDialog>

namespace lumiqo::ui::widgets {

std::optional<std::filesystem::path> FileDialogs::openFile(QWidget* parent, const QStringList& extensions) {
  QString filter;
  if (!extensions.isEmpty()) {
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    filter = patterns.join(QLatin1Char(' '));
    filter = QStringLiteral("(%1)").arg(filter);
  }
  QString chosen = QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

std::optional<std::filesystem::path> FileDialogs::saveFile(QWidget* parent, const QString& proposedName) {
  QString chosen = QFileDialog::getSaveFileName(parent, QString(), proposedName);
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

std::optional<std::filesystem::path> FileDialogs::pickFolder(QWidget* parent, const QString& title,
                                                             const std::filesystem::path& initial) {
  QString chosen = QFileDialog::getExistingDirectory(parent, title, QString::fromStdString(initial.string()));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

void FileDialogs::answerNext(std::optional<std::filesystem::path> answer) {
  pending_ = PendingAnswer{std::move(answer)};
}

std::optional<FileDialogs::PendingAnswer> FileDialogs::takePending() {
  std::optional<PendingAnswer> taken = std::move(pending_);
  pending_.reset();
  return taken;
}

std::optional<std::filesystem::path> FileDialogs::chooseFile(QWidget* parent, const QStringList& extensions) {
  if (auto taken = takePending()) return taken->answer;
  return openFile(parent, extensions);
}

std::optional<std::filesystem::path> FileDialogs::chooseSaveFile(QWidget* parent, const QString& proposedName) {
  if (auto taken = takePending()) return taken->answer;
  return saveFile(parent, proposedName);
}

std::optional<std::filesystem::path> FileDialogs::chooseFolder(QWidget* parent, const QString& title,
                                                               const std::filesystem::path& initial) {
  if (auto taken = takePending()) return taken->answer;
  return pickFolder(parent, title, initial);
}

}  // namespace lumiqo::ui::widgets
