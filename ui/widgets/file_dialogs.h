// The file dialogs of the screens behind a seam: tests replace them, and a scripted action can
// answer the next dialog without showing it. A window owns one and hands it to its screens.
#pragma once

#include <filesystem>
#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

namespace lumiqo::ui::widgets {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // One existing file; `extensions` (without dots) are the ones offered, all files when empty.
  // Nothing when cancelled (Qt's dialog unless overridden).
  virtual std::optional<std::filesystem::path> openFile(QWidget* parent, const QStringList& extensions);
  // Where to save a file, proposing `proposedName`; nothing when cancelled (Qt's dialog unless
  // overridden).
  virtual std::optional<std::filesystem::path> saveFile(QWidget* parent, const QString& proposedName);
  // A folder, under `title`, opened at `initial`; nothing when cancelled (Qt's dialog unless
  // overridden).
  virtual std::optional<std::filesystem::path> pickFolder(QWidget* parent, const QString& title,
                                                          const std::filesystem::path& initial);

  // The next dialog of either kind gives `answer` (nothing: as if cancelled) without showing.
  void answerNext(std::optional<std::filesystem::path> answer);

  // What the screens call: the pending answer when there is one, else the dialog.
  std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QStringList& extensions);
  std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const QString& proposedName);
  std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title,
                                                    const std::filesystem::path& initial);

 private:
  struct PendingAnswer {
    std::optional<std::filesystem::path> answer;
  };
  std::optional<PendingAnswer> takePending();

  std::optional<PendingAnswer> pending_;
};

}  // namespace lumiqo::ui::widgets
