#include "ui/utils/file_dialogs.h"

#include <QFileDialog>

namespace lumiqo::ui {

namespace {

class SystemFileDialogs final : public FileDialogs {
 public:
  std::optional<QString> saveFile(QWidget* parent, const QString& suggestedName) override {
    QString path = QFileDialog::getSaveFileName(parent ? parent->window() : nullptr, QString(), suggestedName);
    if (path.isEmpty()) return std::nullopt;
    return path;
  }
  std::optional<QString> pickFolder(QWidget* parent, const QString& title, const QString& initial) override {
    QString path = QFileDialog::getExistingDirectory(parent ? parent->window() : nullptr, title, initial);
    if (path.isEmpty()) return std::nullopt;
    return path;
  }
};

std::unique_ptr<FileDialogs>& slot() {
  static std::unique_ptr<FileDialogs> dialogs;
  return dialogs;
}

}  // namespace

FileDialogs& FileDialogs::instance() {
  auto& d = slot();
  if (!d) d = std::make_unique<SystemFileDialogs>();
  return *d;
}

void FileDialogs::setInstance(std::unique_ptr<FileDialogs> dialogs) { slot() = std::move(dialogs); }

}  // namespace lumiqo::ui
