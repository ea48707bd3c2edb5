#include "ui/windows/window_session.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/logger.h"
#include "platform/local_peer.h"

namespace lumiqo::ui::windows {

namespace fs = std::filesystem;

namespace {

// A local socket's path must fit sockaddr_un (108 bytes with its terminator).
constexpr std::size_t kLongestSocketPath = 100;

QString programSlot;
std::function<std::optional<std::string>(qintptr, bool)> peerUserReader;

}  // namespace

namespace window_session {

bool onePerSession(const std::string& screen) { return screen == "RequestRewriteWidget" || screen == "ScriptWidget"; }

std::optional<fs::path> privateSocketFolder(const Folders& folders) {
#ifdef _WIN32
  return std::nullopt;  // named pipes have names, not folders
#else
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/')) {
    struct stat st {};
    if (::lstat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0777) == 0700) {
      return fs::path(runtime.toStdString());
    }
    logDebug("XDG_RUNTIME_DIR {} is not this user's private folder", runtime.toStdString());
  }
  return folders.privateTemp();
#endif
}

namespace {
QString hashedName(const fs::path& settingsDir, const QString& suffix) {
  QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(settingsDir.string()), QCryptographicHash::Sha256);
  return QStringLiteral("lumiqo-") + QString::fromLatin1(digest.toHex().left(24)) + suffix + QStringLiteral(".sock");
}

// `name` in the private socket folder; empty when there is none or the path would not fit.
QString inPrivateFolder(const Folders& folders, const QString& name) {
#ifdef _WIN32
  return name;
#else
  std::optional<fs::path> folder = privateSocketFolder(folders);
  if (!folder) return {};
  std::string path = (*folder / name.toStdString()).string();
  if (path.size() > kLongestSocketPath) {
    logWarn("the private folder {} is too deep for the window messages' socket", folder->string());
    return {};
  }
  return QString::fromStdString(path);
#endif
}
}  // namespace

QString serverName(const Folders& folders) {
  const fs::path& settingsDir = folders.settings;
  std::string path = (settingsDir / "windows.sock").string();
#ifdef _WIN32
  const bool fits = false;  // named pipes have names, not paths
#else
  const bool fits = path.size() <= kLongestSocketPath;
#endif
  if (fits) return QString::fromStdString(path);
  return inPrivateFolder(folders, hashedName(settingsDir, {}));
}

QString otherServerName(const Folders& folders) {
  return inPrivateFolder(
      folders, hashedName(folders.settings, QLatin1Char('-') + QString::fromStdString(newToken().substr(0, 12))));
}

fs::path tokenFile(const fs::path& settingsDir) { return settingsDir / "windows.token"; }

std::string newToken() {
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) {
    auto byte = static_cast<unsigned>(QRandomGenerator::system()->bounded(256));
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 15]);
  }
  return token;
}

std::string takeVariable(const char* name) {
  QByteArray value = qgetenv(name);
  if (value.isNull()) return {};
  qunsetenv(name);
  return value.toStdString();
}

namespace {
// The lines of the token file, when it is this user's own.
QList<QByteArray> tokenFileLines(const fs::path& settingsDir) {
  QFile file(QString::fromStdString(tokenFile(settingsDir).string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
#ifndef _WIN32
  struct stat st {};
  if (::fstat(file.handle(), &st) != 0 || st.st_uid != ::getuid()) {
    logWarn("the window token file {} is not this user's; it is not read", tokenFile(settingsDir).string());
    return {};
  }
#endif
  return file.read(4096).split('\n');
}
}  // namespace

std::string takeToken(const fs::path& settingsDir) {
  std::string token = takeVariable(kTokenVariable);
  if (!token.empty()) return token;
  return tokenFileLines(settingsDir).value(0).trimmed().toStdString();
}

QString takeServerName(const Folders& folders) {
  std::string server = takeVariable(kServerVariable);
  if (!server.empty()) return QString::fromStdString(server);
  QByteArray fromFile = tokenFileLines(folders.settings).value(1).trimmed();
  if (!fromFile.isEmpty()) return QString::fromUtf8(fromFile);
  return serverName(folders);
}

std::string peerProblem(const QLocalSocket& socket, bool serverEnd) {
  const qintptr descriptor = socket.socketDescriptor();
  if (descriptor == -1) return "the connection has no descriptor";
  std::optional<std::string> user =
      peerUserReader ? peerUserReader(descriptor, serverEnd) : platform::localPeerUser(descriptor, serverEnd);
  if (!user) return "the user at the other end cannot be told";
  if (*user != platform::currentUser()) return "the other end runs as another user (" + *user + ")";
  return {};
}

std::string socketFileProblem(const QString& name) {
#ifdef _WIN32
  (void)name;
  return {};
#else
  std::optional<std::string> owner = platform::socketFileOwner(name.toStdString());
  if (!owner) return name.toStdString() + " is no socket";
  if (*owner != platform::currentUser()) return name.toStdString() + " belongs to another user (" + *owner + ")";
  return {};
#endif
}

void setPeerUserReader(std::function<std::optional<std::string>(qintptr, bool)> reader) {
  peerUserReader = std::move(reader);
}

QString program() { return programSlot.isEmpty() ? QCoreApplication::applicationFilePath() : programSlot; }
void setProgram(const QString& path) { programSlot = path; }

bool spawn(const Spawn& spawn) {
  if (!spawn.parked && spawn.startText.size() > kEnvironmentStartLimit) {
    logWarn("without the message hub a start object of {} bytes cannot be handed to a new window",
            spawn.startText.size());
    return false;
  }
  QProcess process;
  process.setProgram(program());
  // Only the id and where the start object waits: the command line is anyone's to read.
  process.setArguments({QStringLiteral("multi_window"), QString::number(spawn.id),
                        QString::fromLatin1(spawn.parked ? kParkedStart : kEnvironmentStart)});
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // A window's scripted actions are its own; its token, hub, start and opener marks are set anew.
  environment.remove(QStringLiteral("LUMIQO_TEST_ACTIONS"));
  for (const char* name : {kControlVariable, kTokenVariable, kServerVariable, kStartVariable}) {
    environment.remove(QString::fromLatin1(name));
  }
  if (!spawn.token.empty())
    environment.insert(QString::fromLatin1(kTokenVariable), QString::fromStdString(spawn.token));
  if (!spawn.server.isEmpty()) environment.insert(QString::fromLatin1(kServerVariable), spawn.server);
  if (!spawn.parked) environment.insert(QString::fromLatin1(kStartVariable), QString::fromStdString(spawn.startText));
  environment.insert(QString::fromLatin1(kOpenedVariable), QStringLiteral("1"));
  if (spawn.controls.is_array() && !spawn.controls.empty()) {
    environment.insert(QString::fromLatin1(kControlVariable), QString::fromStdString(spawn.controls.dump()));
  }
  process.setProcessEnvironment(environment);
  qint64 pid = 0;
  if (!process.startDetached(&pid)) {
    logWarn("window {} cannot be started: {}", spawn.id, process.errorString().toStdString());
    return false;
  }
  return true;
}

}  // namespace window_session

}  // namespace lumiqo::ui::windows
