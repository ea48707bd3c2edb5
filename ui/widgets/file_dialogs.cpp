#include "ui/widgets/file_dialogs.h"

#include <QFileDialog>

namespace lumiqo::ui {

namespace {

class QtFileDialogs final : public FileDialogs {
 public:
  std::optional<std::filesystem::path> openFile(QWidget* parent, const QStringList& extensions) override {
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

  std::optional<std::filesystem::path> saveFile(QWidget* parent, const QString& proposedName) override {
    QString chosen = QFileDialog::getSaveFileName(parent, QString(), proposedName);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  }
};

std::unique_ptr<FileDialogs>& slot() {
  static std::unique_ptr<FileDialogs> dialogs = std::make_unique<QtFileDialogs>();
  return dialogs;
}

struct PendingAnswer {
  bool set = false;
  std::optional<std::filesystem::path> answer;
};
PendingAnswer& pending() {
  static PendingAnswer answer;
  return answer;
}

std::optional<PendingAnswer> takePending() {
  if (!pending().set) return std::nullopt;
  PendingAnswer taken = pending();
  pending() = {};
  return taken;
}

}  // namespace

FileDialogs& FileDialogs::instance() { return *slot(); }

std::optional<std::filesystem::path> FileDialogs::pickFolder(QWidget* parent, const QString& title,
                                                             const std::filesystem::path& initial) {
  QString chosen = QFileDialog::getExistingDirectory(parent, title, QString::fromStdString(initial.string()));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

void FileDialogs::setInstance(std::unique_ptr<FileDialogs> dialogs) {
  slot() = dialogs ? std::move(dialogs) : std::make_unique<QtFileDialogs>();
}

void FileDialogs::answerNext(std::optional<std::filesystem::path> answer) { pending() = {true, std::move(answer)}; }

std::optional<std::filesystem::path> FileDialogs::chooseFile(QWidget* parent, const QStringList& extensions) {
  if (auto taken = takePending()) return taken->answer;
  return instance().openFile(parent, extensions);
}

std::optional<std::filesystem::path> FileDialogs::chooseSaveFile(QWidget* parent, const QString& proposedName) {
  if (auto taken = takePending()) return taken->answer;
  return instance().saveFile(parent, proposedName);
}

}  // namespace lumiqo::ui

namespace lumiqo::ui {

std::optional<std::filesystem::path> FileDialogs::chooseFolder(QWidget* parent, const QString& title,
                                                               const std::filesystem::path& initial) {
  if (auto taken = takePending()) return taken->answer;
  return instance().pickFolder(parent, title, initial);
}

}  // namespace lumiqo::ui
