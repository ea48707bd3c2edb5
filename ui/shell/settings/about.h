// The About page: the product name, the version, the usage notice and the author's picture, with
// Clear Cache, Contact Author and (as the tray's own dialog) Close. Embedded in the Preferences
// dialog it has no Close, and Contact Author closes the Preferences dialog.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/widgets/dialogs.h"
#include "ui/core/seams.h"

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;

namespace lumiqo::ui {
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

// What Clear Cache deletes, and the guard every folder passes first.
struct ClearCache {
  struct Result {
    std::vector<std::filesystem::path> deleted;
    std::optional<std::filesystem::path> refused;  // a folder that failed the guard
    std::optional<std::string> failure;            // a deletion that failed
  };
  // A folder may go when its path is absolute, ends in ".Lumiqo" or is the application-support
  // folder, and, resolved, is neither the home folder nor a root.
  static bool allowed(const std::filesystem::path& folder, const Folders& folders);
  // In order: the settings folder, the application-support folder, the add-in archive in the
  // private temporary folder. A refused folder or a failed deletion ends the run. The paths in
  // `keep` stay, with the folders that lead to them, and so does the root authority (its
  // certificate and key): without its key, a root that is trusted could never be used or
  // replaced by the next one cleanly.
  static Result run(const Folders& folders, const std::vector<std::filesystem::path>& keep = {});
  // What the running program still needs: the window hub's socket and token file, and every file
  // the process holds open.
  static std::vector<std::filesystem::path> inUse(const Folders& folders);
};

class About : public QWidget {
  Q_OBJECT

 public:
  // `closeHolder` closes the dialog that holds the page (the tray's dialog, or the Preferences).
  // The version, the endpoints, the folders and the launcher are those of `seams`.
  About(bool embedded, Seams& seams, std::function<void()> closeHolder, QWidget* parent = nullptr);

  bool embedded() const { return embedded_; }
  const QString& versionText() const { return versionText_; }
  // The picture has loaded (true), failed (false), or is still on its way (nothing).
  std::optional<bool> pictureLoaded() const { return pictureLoaded_; }
  // What the picture box shows.
  const QLabel* pictureLabel() const { return picture_; }

  void launchAuthor();
  // Clear Cache: asks first, saying what goes and that the root authority stays; confirmed, it
  // clears and says how that went (a toast, or a notice with the reason).
  void askClearCache();
  // Deletes on a worker; `done` gets what happened.
  void clearAllCache(std::function<void(const ClearCache::Result&)> done = {});
  // Contact Author: closes the holding dialog, then launches.
  void contactAuthor();

  // The tray's About dialog, over the window of `context`.
  static QPointer<widgets::ModalDialog> showAboutDialog(QWidget* context, Seams& seams);

 private:
  void version();
  void loadPicture();

  bool embedded_;
  Seams& seams_;
  std::function<void()> closeHolder_;
  QString versionText_;
  QString pictureUrl_;
  QString authorUrl_;
  QLabel* version_ = nullptr;
  QLabel* picture_ = nullptr;
  QWidget* progress_ = nullptr;
  std::optional<bool> pictureLoaded_;
  QNetworkAccessManager* network_ = nullptr;
};

}  // namespace lumiqo::ui::shell
