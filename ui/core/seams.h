// Everything the screens reach outside the process goes through these seams, so tests can point
// them at loopback or a recorder: the URL launcher, the file and folder opener, the clipboard,
// the application's lifecycle, the folders, the network endpoints, the check of programs before
// they run, the application's version and the network reachability. The app's Session owns one
// `Seams` with the process's implementations and hands it on by reference; a test makes its own
// and replaces parts of it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "platform/program_verifier.h"

namespace lumiqo::ui {

// True for an http or https address with a host: the only outside addresses ever opened.
bool isWebAddress(const QUrl& url);

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Opens a web address in the user's browser; true when it was handed over.
  virtual bool openWebAddress(const QUrl& url) = 0;
};

// Parses `text` and opens it with `launcher` when it is an http or https address; anything else
// (file:, a custom scheme, text that is no address) is refused with false and nothing is opened.
bool launchUrl(UrlLauncher& launcher, const QString& text);

class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Open a local file or folder with the desktop's default program; false when that failed.
  virtual bool openFile(const std::filesystem::path& path) = 0;
  virtual bool openFolder(const std::filesystem::path& path) = 0;
  // Starts a program that has passed the program check (the update installer): on Linux the file
  // itself runs, as a child tied to the window's life (ui/core/child_process.h); on Windows the
  // shell starts it. False when it could not be started. The default hands it to openFile.
  virtual bool runProgram(const std::filesystem::path& path) { return openFile(path); }
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual QString text() = 0;
  virtual void setText(const QString& text) = 0;
};

// The application's lifecycle: back in the foreground, detached (the process is ending), and an
// exit asked from outside (SIGTERM, SIGINT, SIGHUP or SIGQUIT on Linux).
class Lifecycle : public QObject {
  Q_OBJECT

 public:
  explicit Lifecycle(QObject* parent = nullptr);
  // Turns SIGTERM, SIGINT, SIGHUP and SIGQUIT into exitRequested on the UI thread (once per
  // process).
  void watchTerminationSignals();

 signals:
  void resumed();
  void detached();
  void exitRequested();

 private Q_SLOTS:
  void onApplicationState(Qt::ApplicationState state);
};

// The folders of the user and the application.
struct Folders {
  std::filesystem::path settings;            // ".Lumiqo" in the user's home
  std::filesystem::path applicationSupport;  // the platform's application-support folder
  std::filesystem::path documents;
  std::filesystem::path temp;
  std::filesystem::path cache;
  // A folder only this user can enter, made on first use (downloads wait here before they are
  // checked); nothing when none can be made.
  std::optional<std::filesystem::path> privateTemp() const;
  // The folders the application writes itself (settings, application support, documents, the
  // temporary and cache folders; downloadFolder() below is one too): nothing in them counts as a
  // system program.
  std::vector<std::filesystem::path> ownFolders() const;

  static Folders platformDefaults();
};

// The network endpoints of the product. Empty means there is none: no request is made and the
// fetch counts as failed. LUMIQO_ENDPOINT_NOTICES, _UPDATE, _ADDIN, _PICTURE, _AUTHOR and _WEBCAP_HOME override
// them.
struct Endpoints {
  std::string notices;  // the notices document
  std::string update;   // the update document
  std::string addin;    // the ffmpeg add-in archive
  std::string picture;  // the author's picture
  std::string author;   // the author's page
  // The page the web-page capture opens without an address (LUMIQO_ENDPOINT_WEBCAP_HOME); empty:
  // the Douyin home page.
  std::string webCaptureHome;

  static Endpoints withEnvironment(Endpoints defaults = {});
};

// The pins of the program check, kept by the user in the settings file "trustedPrograms": a JSON
// object {"sha256": [digests…], "publisher": "signer name"}. A missing or unreadable file, or a
// value of another type, pins nothing.
platform::ProgramTrust readProgramTrust(const std::filesystem::path& file);
// The program check's trust: the pins in the settings folder of `folders`, and those folders and
// `downloads` (when not empty) as the application's own.
platform::ProgramTrust currentProgramTrust(const Folders& folders, const std::filesystem::path& downloads = {});

// The application's version and build number ("V " + version + "." + buildNumber is shown).
struct AppVersion {
  QString version;
  QString buildNumber;
};

// Network reachability: the kinds of connection the machine has, by name ("wifi", "ethernet",
// "mobile", "bluetooth", "vpn", "other", or "none" without a connection).
class Connectivity : public QObject {
  Q_OBJECT

 public:
  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // The kinds of this moment; throws Unavailable when the platform cannot tell.
  virtual QStringList checkConnectivity() = 0;

 signals:
  void connectivityChanged(const QStringList& kinds);
};

// The desktop's own launcher, file opener and clipboard need Qt Gui, which the seams' layer does
// not link: the widgets layer hands their makers in when its library loads (desktop_services.cpp),
// and seams made after that use them. Without them a web address or file is not opened (false)
// and the clipboard keeps its text within the process.
struct DesktopDefaults {
  std::unique_ptr<UrlLauncher> (*urlLauncher)() = nullptr;
  std::unique_ptr<FileOpener> (*fileOpener)() = nullptr;
  std::unique_ptr<Clipboard> (*clipboard)() = nullptr;
};
void setDesktopDefaults(DesktopDefaults defaults);

class Seams {
 public:
  // The desktop's defaults (DesktopDefaults), the platform's folders, the endpoints with the
  // environment's overrides, and the platform's program check with the pins of this object's
  // folders of the moment of each check.
  Seams();
  Seams(const Seams&) = delete;
  Seams& operator=(const Seams&) = delete;

  UrlLauncher& urlLauncher() { return *urlLauncher_; }
  FileOpener& fileOpener() { return *fileOpener_; }
  Clipboard& clipboard() { return *clipboard_; }
  Lifecycle& lifecycle();
  const Folders& folders() const { return folders_; }
  const Endpoints& endpoints() const { return endpoints_; }
  // Checks a program before it starts; the default reads its pins from the settings folder.
  const platform::ProgramVerifier& programVerifier() const { return *programVerifier_; }
  const AppVersion& appVersion() const { return appVersion_; }
  Connectivity& connectivity();
  // The folder downloads are saved to (the save-folder setting), one of the application's own
  // for the program check. Safe from any thread.
  std::filesystem::path downloadFolder() const;
  void setDownloadFolder(const std::filesystem::path& folder);

  // ---- replacements (tests) ----
  void setUrlLauncher(std::unique_ptr<UrlLauncher> launcher) { urlLauncher_ = std::move(launcher); }
  void setFileOpener(std::unique_ptr<FileOpener> opener) { fileOpener_ = std::move(opener); }
  void setClipboard(std::unique_ptr<Clipboard> clipboard) { clipboard_ = std::move(clipboard); }
  void setFolders(Folders folders) { folders_ = std::move(folders); }
  void setEndpoints(Endpoints endpoints) { endpoints_ = std::move(endpoints); }
  void setProgramVerifier(std::unique_ptr<platform::ProgramVerifier> verifier) {
    programVerifier_ = std::move(verifier);
  }
  void setAppVersion(AppVersion version) { appVersion_ = std::move(version); }
  void setConnectivity(std::unique_ptr<Connectivity> connectivity) { connectivity_ = std::move(connectivity); }

 private:
  std::unique_ptr<UrlLauncher> urlLauncher_;
  std::unique_ptr<FileOpener> fileOpener_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Lifecycle> lifecycle_;
  Folders folders_;
  Endpoints endpoints_;
  std::unique_ptr<platform::ProgramVerifier> programVerifier_;
  AppVersion appVersion_;
  std::unique_ptr<Connectivity> connectivity_;
  mutable std::mutex downloadFolderLock_;
  std::filesystem::path downloadFolder_;
};

}  // namespace lumiqo::ui
