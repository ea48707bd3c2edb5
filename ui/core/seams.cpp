#include "ui/core/seams.h"

#include <csignal>
#include <cstdlib>
#include <mutex>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QNetworkInformation>
#include <QSocketNotifier>
#include <QStandardPaths>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "network/util/file_util.h"
#include "platform/paths.h"

namespace lumiqo::ui {

namespace fs = std::filesystem;

bool isWebAddress(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool launchUrl(UrlLauncher& launcher, const QString& text) {
  QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!isWebAddress(url)) {
    logWarn("not opened: \"{}\" is no http or https address", text.toStdString());
    return false;
  }
  return launcher.openWebAddress(url);
}

namespace {

// The stand-ins used until the desktop's own are handed in (see DesktopDefaults).
class NoUrlLauncher final : public UrlLauncher {
 public:
  bool openWebAddress(const QUrl& url) override {
    logWarn("not opened: no desktop to open \"{}\" with", url.toString().toStdString());
    return false;
  }
};

class NoFileOpener final : public FileOpener {
 public:
  bool openFile(const fs::path&) override { return false; }
  bool openFolder(const fs::path&) override { return false; }
};

class ProcessClipboard final : public Clipboard {
 public:
  QString text() override { return text_; }
  void setText(const QString& text) override { text_ = text; }

 private:
  QString text_;
};

DesktopDefaults& desktopDefaults() {
  static DesktopDefaults defaults;
  return defaults;
}

template <typename Seam, typename StandIn>
std::unique_ptr<Seam> madeBy(std::unique_ptr<Seam> (*maker)()) {
  if (maker != nullptr) return maker();
  return std::make_unique<StandIn>();
}

// Reachability from Qt's network information backends.
class SystemConnectivity final : public Connectivity {
 public:
  QStringList checkConnectivity() override {
    QNetworkInformation* info = backend();
    if (info == nullptr) throw Unavailable("no network information backend is available");
    if (info->reachability() == QNetworkInformation::Reachability::Unknown) {
      throw Unavailable("the network information backend does not know the reachability");
    }
    return kindsOf(*info);
  }

 private:
  QNetworkInformation* backend() {
    if (QNetworkInformation::instance() == nullptr && !QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
      return nullptr;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    if (info != nullptr && !watching_) {
      watching_ = true;
      auto changed = [this, info] { Q_EMIT connectivityChanged(kindsOf(*info)); };
      connect(info, &QNetworkInformation::reachabilityChanged, this, changed);
      connect(info, &QNetworkInformation::transportMediumChanged, this, changed);
    }
    return info;
  }

  static QStringList kindsOf(const QNetworkInformation& info) {
    using R = QNetworkInformation::Reachability;
    using M = QNetworkInformation::TransportMedium;
    if (info.reachability() == R::Disconnected) return {QStringLiteral("none")};
    switch (info.transportMedium()) {
      case M::WiFi: return {QStringLiteral("wifi")};
      case M::Ethernet: return {QStringLiteral("ethernet")};
      case M::Cellular: return {QStringLiteral("mobile")};
      case M::Bluetooth: return {QStringLiteral("bluetooth")};
      default: return {QStringLiteral("other")};
    }
  }

  bool watching_ = false;
};

#ifndef _WIN32
int signalPipe[2] = {-1, -1};
void onTerminationSignal(int) {
  char byte = 1;
  ssize_t ignored = ::write(signalPipe[1], &byte, 1);
  (void)ignored;
}
#endif

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

// ---- lifecycle ----

// A GUI application's state changes reach it through its meta-object, as this layer sees only
// QCoreApplication.
Lifecycle::Lifecycle(QObject* parent) : QObject(parent) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !app->inherits("QGuiApplication")) return;
  const QMetaObject* meta = app->metaObject();
  const int stateChanged = meta->indexOfSignal("applicationStateChanged(Qt::ApplicationState)");
  const int onState = staticMetaObject.indexOfSlot("onApplicationState(Qt::ApplicationState)");
  if (stateChanged >= 0 && onState >= 0)
    connect(app, meta->method(stateChanged), this, staticMetaObject.method(onState));
  connect(app, &QCoreApplication::aboutToQuit, this, &Lifecycle::detached);
}

void Lifecycle::onApplicationState(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) Q_EMIT resumed();
}

void Lifecycle::watchTerminationSignals() {
#ifndef _WIN32
  static bool watching = false;
  if (watching) return;
  // The program blocks these signals from its first line on (runner/main.cpp); a signal sent
  // since then waits and arrives here once the handler is in place. SIGHUP (the terminal closed,
  // the session ended) and SIGQUIT end the program the way SIGTERM does, through the exit routine.
  static constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int stop : kStopSignals) sigaddset(&stopSignals, stop);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
    logWarn("termination signals cannot be watched");
    ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    return;
  }
  watching = true;
  ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    ssize_t ignored = ::read(signalPipe[0], buffer, sizeof buffer);
    (void)ignored;
    Q_EMIT exitRequested();
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int stop : kStopSignals) ::sigaction(stop, &action, nullptr);
  ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
#endif
}

// ---- folders ----

Folders Folders::platformDefaults() {
  Folders f;
  f.settings = platform::settingsDir();
  f.applicationSupport = platform::applicationSupportDir();
  f.documents = platform::documentsDir();
  f.temp = platform::tempDir();
  QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  f.cache = cache.isEmpty() ? platform::userHome() / ".cache" / "Lumiqo" : fs::path(cache.toStdString()) / "Lumiqo";
  return f;
}

std::optional<fs::path> Folders::privateTemp() const {
#ifndef _WIN32
  // A folder of this user in the shared temporary folder is taken only when it is really ours
  // and closed to everyone else; otherwise the cache folder holds it.
  auto usable = [](const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
      if (::mkdir(dir.c_str(), 0700) != 0) return false;
      if (::lstat(dir.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
  };
  fs::path shared = temp / ("lumiqo-" + std::to_string(::getuid()));
  if (usable(shared)) return shared;
  std::error_code ec;
  fs::create_directories(cache, ec);
  fs::path own = cache / "tmp";
  if (usable(own)) return own;
  return std::nullopt;
#else
  std::error_code ec;
  fs::path own = temp / "Lumiqo";
  fs::create_directories(own, ec);
  if (ec) return std::nullopt;
  return own;
#endif
}

std::vector<fs::path> Folders::ownFolders() const {
  std::vector<fs::path> own = {settings, applicationSupport, documents, temp, cache};
  // The private temporary folder is named, never made, here: the check may run on any thread.
#ifndef _WIN32
  own.push_back(temp / ("lumiqo-" + std::to_string(::getuid())));
#endif
  std::erase_if(own, [](const fs::path& folder) { return folder.empty(); });
  return own;
}

// ---- endpoints ----

Endpoints Endpoints::withEnvironment(Endpoints defaults) {
  struct Override {
    const char* name;
    std::string Endpoints::*field;
  };
  static const Override overrides[] = {
      {"LUMIQO_ENDPOINT_NOTICES", &Endpoints::notices}, {"LUMIQO_ENDPOINT_UPDATE", &Endpoints::update},
      {"LUMIQO_ENDPOINT_ADDIN", &Endpoints::addin},     {"LUMIQO_ENDPOINT_PICTURE", &Endpoints::picture},
      {"LUMIQO_ENDPOINT_AUTHOR", &Endpoints::author},   {"LUMIQO_ENDPOINT_WEBCAP_HOME", &Endpoints::webCaptureHome}};
  for (const auto& o : overrides) {
    if (std::getenv(o.name) != nullptr) defaults.*(o.field) = env(o.name);
  }
  return defaults;
}

// ---- program pins ----

platform::ProgramTrust readProgramTrust(const fs::path& file) {
  platform::ProgramTrust trust;
  std::optional<std::string> text = files::readText(file);
  if (!text) return trust;
  try {
    auto json = nlohmann::json::parse(*text);
    if (!json.is_object()) throw std::runtime_error("not a JSON object");
    if (auto it = json.find("sha256"); it != json.end()) {
      for (const auto& pin : it->get<std::vector<std::string>>()) trust.sha256.push_back(pin);
    }
    if (auto it = json.find("publisher"); it != json.end()) trust.publisher = it->get<std::string>();
  } catch (const std::exception& e) {
    logWarn("the program pins in {} are not read: {}", file.string(), e.what());
    return {};
  }
  return trust;
}

platform::ProgramTrust currentProgramTrust(const Folders& folders, const fs::path& downloads) {
  platform::ProgramTrust trust = readProgramTrust(folders.settings / "trustedPrograms");
  trust.ownFolders = folders.ownFolders();
  if (!downloads.empty()) trust.ownFolders.push_back(downloads);
  return trust;
}

// ---- the registry ----

void setDesktopDefaults(DesktopDefaults defaults) { desktopDefaults() = defaults; }

Seams::Seams()
    : urlLauncher_(madeBy<UrlLauncher, NoUrlLauncher>(desktopDefaults().urlLauncher)),
      fileOpener_(madeBy<FileOpener, NoFileOpener>(desktopDefaults().fileOpener)),
      clipboard_(madeBy<Clipboard, ProcessClipboard>(desktopDefaults().clipboard)),
      folders_(Folders::platformDefaults()),
      endpoints_(Endpoints::withEnvironment()),
      // The pins are read at each check, from the folders of that moment.
      programVerifier_(
          platform::makeProgramVerifier([this] { return currentProgramTrust(folders_, downloadFolder()); })),
      appVersion_{QStringLiteral("0.1.0"), QStringLiteral("1")} {}

fs::path Seams::downloadFolder() const {
  std::lock_guard lock(downloadFolderLock_);
  return downloadFolder_;
}

void Seams::setDownloadFolder(const fs::path& folder) {
  std::lock_guard lock(downloadFolderLock_);
  downloadFolder_ = folder;
}

Connectivity& Seams::connectivity() {
  if (!connectivity_) connectivity_ = std::make_unique<SystemConnectivity>();
  return *connectivity_;
}

Lifecycle& Seams::lifecycle() {
  if (!lifecycle_) lifecycle_ = std::make_unique<Lifecycle>();
  return *lifecycle_;
}

}  // namespace lumiqo::ui
