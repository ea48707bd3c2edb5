// The desktop's launcher, file opener and clipboard (Qt Gui), handed to the seams as their
// defaults when this library loads: every window and test of the widgets layer gets them.
#include <filesystem>
#include <memory>
#include <system_error>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include "ui/core/child_process.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::widgets {

namespace {

namespace fs = std::filesystem;

class DesktopUrlLauncher final : public UrlLauncher {
 public:
  bool openWebAddress(const QUrl& url) override {
    if (!isWebAddress(url)) return false;
    return QDesktopServices::openUrl(url);
  }
};

class DesktopFileOpener final : public FileOpener {
 public:
#ifdef _WIN32
  // The Windows shell hands the file to its program; explorer.exe ends with 1 when it did.
  bool openFile(const fs::path& path) override {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return false;
    const QString windows = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
    return QProcess::execute(windows + QStringLiteral("\\explorer.exe"),
                             {QDir::toNativeSeparators(QString::fromStdWString(fs::absolute(path, ec).wstring()))}) ==
           1;
  }
#else
  bool openFile(const fs::path& path) override { return open(path); }
#endif
  bool openFolder(const fs::path& path) override { return open(path); }
#ifndef _WIN32
  // The checked file itself runs (the desktop would pick a program by the file's type), and it
  // ends with the window.
  bool runProgram(const fs::path& path) override {
    auto* process = new QProcess(qApp);
    process->setProgram(QString::fromStdString(path.string()));
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    tieToWindow(*process);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start();
    if (process->waitForStarted(5000)) return true;
    process->deleteLater();
    return false;
  }
#endif

 private:
  static bool open(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fs::absolute(path, ec).string())));
  }
};

class SystemClipboard final : public Clipboard {
 public:
  QString text() override { return QGuiApplication::clipboard()->text(); }
  void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
};

const bool handedIn = [] {
  setDesktopDefaults({
      []() -> std::unique_ptr<UrlLauncher> { return std::make_unique<DesktopUrlLauncher>(); },
      []() -> std::unique_ptr<FileOpener> { return std::make_unique<DesktopFileOpener>(); },
      []() -> std::unique_ptr<Clipboard> { return std::make_unique<SystemClipboard>(); },
  });
  return true;
}();

}  // namespace

}  // namespace lumiqo::ui::widgets
