// The file dialogs of the screens behind a seam: tests replace them, and a scripted action can
// answer the next dialog without showing it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace lumiqo::ui {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // One existing file; `extensions` (without dots) are the ones offered, all files when empty.
  // Nothing when cancelled.
  virtual std::optional<std::filesystem::path> openFile(QWidget* parent, const QStringList& extensions) = 0;
  // Where to save a file, proposing `proposedName`; nothing when cancelled.
  virtual std::optional<std::filesystem::path> saveFile(QWidget* parent, const QString& proposedName) = 0;
  // A folder, under `title`, opened at `initial`; nothing when cancelled (Qt's dialog unless
  // overridden).
  virtual std::optional<std::filesystem::path> pickFolder(QWidget* parent, const QString& title,
                                                          const std::filesystem::path& initial);

  // The process's dialogs (Qt's own unless replaced).
  static FileDialogs& instance();
  static void setInstance(std::unique_ptr<FileDialogs> dialogs);

  // The next dialog of either kind gives `answer` (nothing: as if cancelled) without showing.
  static void answerNext(std::optional<std::filesystem::path> answer);

  // What the screens call: the pending answer when there is one, else the dialog.
  static std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QStringList& extensions);
  static std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const QString& proposedName);
  static std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title,
                                                           const std::filesystem::path& initial);
};

}  // namespace lumiqo::ui
