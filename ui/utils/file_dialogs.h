// The system's file and folder dialogs behind a seam, so tests answer them without a display.
#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QWidget>

namespace lumiqo::ui {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The save-file dialog with a suggested name; nothing when the user cancels.
  virtual std::optional<QString> saveFile(QWidget* parent, const QString& suggestedName) = 0;
  // The folder dialog with a title, opened at `initial`; nothing when the user cancels.
  virtual std::optional<QString> pickFolder(QWidget* parent, const QString& title, const QString& initial) = 0;

  // The process's dialogs (the system's unless replaced; nullptr restores them).
  static FileDialogs& instance();
  static void setInstance(std::unique_ptr<FileDialogs> dialogs);
};

}  // namespace lumiqo::ui
