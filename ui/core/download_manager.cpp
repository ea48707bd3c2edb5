#include "ui/core/download_manager.h"

#include <cerrno>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include "base/logger.h"
#include "l10n/app_localizations.h"
#include "l10n/texts_home.h"
#include "network/util/file_util.h"
#include "ui/core/download_http.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui {

namespace journal = testing::journal;

namespace fs = std::filesystem;

std::string_view taskStatusName(TaskStatus status) {
  switch (status) {
    case TaskStatus::enqueued: return "enqueued";
    case TaskStatus::running: return "running";
    case TaskStatus::complete: return "complete";
    case TaskStatus::notFound: return "notFound";
    case TaskStatus::failed: return "failed";
    case TaskStatus::canceled: return "canceled";
    case TaskStatus::paused: return "paused";
    case TaskStatus::waitingToRetry: return "waitingToRetry";
  }
  return "failed";
}

bool isFinal(TaskStatus status) {
  return status == TaskStatus::complete || status == TaskStatus::notFound || status == TaskStatus::failed ||
         status == TaskStatus::canceled;
}

namespace {

void journalStatus(const QString& id, TaskStatus status, const fs::path& target, const QString& reason = {}) {
  if (!journal::enabled()) return;
  journal::Json line = journal::Json::object();
  line["kind"] = "download";
  line["id"] = id.toStdString();
  line["status"] = std::string(taskStatusName(status));
  line["path"] = target.string();
  if (!reason.isEmpty()) line["reason"] = reason.toStdString();
  journal::record(line);
}

// A write failed for want of space (errno of the failed write).
DownloadFailure writeFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? DownloadFailure::diskFull : DownloadFailure::notWritable;
}

QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

struct DownloadManager::Job {
  DownloadTask task;
  DownloadUpdates updates;
  fs::path target;
  fs::path part;
  QPromise<DownloadOutcome> promise;
  QPointer<QNetworkReply> reply;
  std::unique_ptr<QFile> file;
  TaskStatus status = TaskStatus::enqueued;
  qint64 offset = 0;      // the bytes asked to be skipped (Range) by the transfer under way
  qint64 received = 0;    // bytes in the part file
  qint64 total = -1;      // size of the whole file, when known
  bool prepared = false;  // the answer's head has been looked at
  bool writing = false;   // the answer's body goes to the part file
  bool restartedFresh = false;
  bool unusable = false;                                 // the answer cannot go into the part file
  QString error;                                         // a local failure (the part file)
  DownloadFailure localFailure = DownloadFailure::none;  // what that local failure was
  std::uint64_t transferSerial = 0;                      // counts the transfers asked for: a late route finds its own
  int retriesLeft = 0;
  int httpStatus = 0;
  QByteArray validator;  // ETag or Last-Modified of the first answer, for If-Range
  double lastProgress = -1;
  enum class Stop { none, pause, cancel } stopping = Stop::none;
  QPointer<QTimer> retryTimer;
  // A transfer over a socket of its own, for a target Qt would rewrite.
  std::optional<QByteArray> capturedTarget;
  QPointer<QTcpSocket> socket;
  QByteArray head;
  bool headDone = false;
  QPointer<QTimer> idle;
};

DownloadManager::DownloadManager(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {
  // Without a route, downloads go straight to the server, never through the system's proxy.
  network_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

std::optional<DownloadFailure> checkWritableFolder(const fs::path& folder, QString* detail) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const QString name =
      pathText(folder / (".lumiqo-write-check-" + QUuid::createUuid().toString(QUuid::Id128).toStdString()));
  QFile probe(name);
  if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
    const int error = errno;
    if (detail) *detail = probe.errorString();
    return writeFailure(error);
  }
  const bool written = probe.write("x", 1) == 1;
  const int error = errno;
  if (detail && !written) *detail = probe.errorString();
  probe.close();
  probe.remove();
  if (!written) return writeFailure(error);
  return std::nullopt;
}

QString writableFolderProblem(const fs::path& folder) {
  auto failure = checkWritableFolder(folder);
  if (!failure) return {};
  DownloadOutcome outcome;
  outcome.path = folder / "x";
  outcome.failure = *failure;
  return downloadFailureText(outcome);
}

QString downloadFailureText(const DownloadOutcome& outcome) {
  namespace th = l10n::texts_home;
  const QString folder = pathText(outcome.path.parent_path());
  switch (outcome.failure) {
    case DownloadFailure::none:
      if (outcome.status == TaskStatus::failed || outcome.status == TaskStatus::notFound) {
        return l10n::tr(th::downloadIncomplete) + outcome.error;
      }
      return {};
    case DownloadFailure::refused: return l10n::tr(th::downloadRefused) + outcome.error;
    case DownloadFailure::notWritable: return l10n::tr(th::downloadNotWritable) + folder;
    case DownloadFailure::diskFull: return l10n::tr(th::downloadDiskFull) + folder;
    case DownloadFailure::server: return l10n::tr(th::downloadServerAnswered) + QString::number(outcome.httpStatus);
    case DownloadFailure::connection: return l10n::tr(th::downloadConnection) + outcome.error;
    case DownloadFailure::incomplete: return l10n::tr(th::downloadIncomplete) + outcome.error;
  }
  return {};
}

DownloadManager::~DownloadManager() { shutdown(); }

fs::path DownloadManager::partPath(const fs::path& target) {
  static const QString suffix = QStringLiteral(".part");
  const QString name = QString::fromStdString(target.filename().string());
  return target.parent_path() / (fitFileName(name, kMaxFileNameBytes - suffix.size()) + suffix).toStdString();
}

QFuture<DownloadOutcome> DownloadManager::refuse(const DownloadTask& task, const DownloadUpdates& updates,
                                                 const fs::path& target, const QString& why) {
  logWarn("download of {} refused: {}", task.url.toStdString(), why.toStdString());
  journalStatus(task.taskId, TaskStatus::failed, target, why);
  if (updates.onStatus) updates.onStatus(TaskStatus::failed);
  if (jobs_.count(task.taskId) == 0) Q_EMIT statusChanged(task.taskId, TaskStatus::failed);
  QPromise<DownloadOutcome> promise;
  promise.start();
  promise.addResult(DownloadOutcome{task.taskId, TaskStatus::failed, target, 0, why, DownloadFailure::refused});
  promise.finish();
  return promise.future();
}

QFuture<DownloadOutcome> DownloadManager::download(DownloadTask task, DownloadUpdates updates) {
  if (task.taskId.isEmpty()) task.taskId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // One plain name inside the folder: no separator, no "." or "..", nothing absolute.
  std::optional<fs::path> target;
  task.filename = fitFileName(task.filename);
  const QString& name = task.filename;
  if (!name.isEmpty() && !task.directory.empty() && !name.contains(QLatin1Char('/')) &&
      !name.contains(QLatin1Char('\\')) && name != QLatin1String(".") && name != QLatin1String("..")) {
    target = files::resolveInside(task.directory, name.toStdString());
  }
  if (!target) {
    return refuse(task, updates, task.directory / task.filename.toStdString(),
                  QStringLiteral("the file name leaves its folder"));
  }
  if (jobs_.count(task.taskId) != 0) {
    return refuse(task, updates, *target, QStringLiteral("a task with this id is under way"));
  }
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (task.freeName) {
    // Nothing in the folder is replaced, nor a name another task writes or collects its bytes in.
    target = freeFilePath(*target, [this](const fs::path& p) {
      std::error_code pc;
      return isBusy(p) || fs::exists(partPath(p), pc);
    });
  } else if (isBusy(*target)) {
    return refuse(task, updates, *target, QStringLiteral("another download writes this file"));
  }

  auto job = std::make_unique<Job>();
  job->task = std::move(task);
  job->updates = std::move(updates);
  job->target = *target;
  job->part = partPath(*target);
  job->retriesLeft = std::max(0, job->task.retries);
  job->promise.start();
  QFuture<DownloadOutcome> future = job->promise.future();
  const QString id = job->task.taskId;
  Job& ref = *job;
  jobs_[id] = std::move(job);
  // A fresh task starts from nothing: bytes left by an earlier run are not taken up.
  fs::remove(ref.part, ec);
  setStatus(id, TaskStatus::enqueued);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->status != TaskStatus::enqueued) return future;
  // A folder that cannot take the file fails before anything is asked of the server.
  QString why;
  if (auto failure = checkWritableFolder(it->second->target.parent_path(), &why)) {
    fail(id, *failure, why);
    return future;
  }
  startTransfer(*it->second, 0);
  return future;
}

void DownloadManager::fail(const QString& id, DownloadFailure failure, const QString& error) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  std::error_code ec;
  fs::remove(it->second->part, ec);
  setStatus(id, TaskStatus::failed, error, failure);
}

void DownloadManager::routed(const QString& id, std::function<void(Job&, const DownloadRoute&)> begin) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  const std::uint64_t serial = ++it->second->transferSerial;
  if (!route_) {
    begin(*it->second, DownloadRoute{});
    return;
  }
  QPointer<DownloadManager> self(this);
  route_().then(this, [self, id, serial, begin](DownloadRoute route) {
    if (!self) return;
    auto found = self->jobs_.find(id);
    // Canceled, or moved on to another transfer meanwhile.
    if (found == self->jobs_.end() || found->second->transferSerial != serial) return;
    begin(*found->second, route);
  });
}

namespace {
// The TLS settings of a routed transfer: the system's roots and the route's.
QSslConfiguration tlsFor(const DownloadRoute& route) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  if (!route.extraRoots.isEmpty()) tls.addCaCertificates(QSslCertificate::fromData(route.extraRoots, QSsl::Pem));
  return tls;
}
}  // namespace

void DownloadManager::startTransfer(Job& job, qint64 offset) {
  routed(job.task.taskId,
         [this, offset](Job& routedJob, const DownloadRoute& route) { beginTransfer(routedJob, offset, route); });
}

void DownloadManager::beginTransfer(Job& job, qint64 offset, const DownloadRoute& route) {
  job.capturedTarget = capturedTarget(job.task.url);
  if (job.capturedTarget) {
    startCapturedTransfer(job, route);
    return;
  }
  QNetworkRequest request{QUrl(job.task.url)};
  if (route.proxy || !route.extraRoots.isEmpty()) request.setSslConfiguration(tlsFor(route));
  for (const auto& [name, value] : job.task.headers) request.setRawHeader(name, value);
  request.setTransferTimeout(static_cast<int>(job.task.timeout.count()));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  if (offset > 0) {
    request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
    if (!job.validator.isEmpty()) request.setRawHeader("If-Range", job.validator);
  }
  job.offset = offset;
  job.prepared = false;
  job.writing = false;
  job.unusable = false;
  job.error.clear();
  job.stopping = Job::Stop::none;
  // The manager's proxy is the one a request is sent with.
  network_->setProxy(route.proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
  QNetworkReply* reply = network_->get(request);
  // Bytes wait in the socket while this much is held: memory stays bounded on a fast network.
  reply->setReadBufferSize(kDownloadReadBuffer);
  job.reply = reply;
  const QString id = job.task.taskId;
  connect(reply, &QNetworkReply::readyRead, this, [this, id, reply] { onReadyRead(id, reply); });
  connect(reply, &QNetworkReply::finished, this, [this, id, reply] {
    onFinished(id, reply);
    reply->deleteLater();
  });
}

void DownloadManager::startCapturedTransfer(Job& job, const DownloadRoute& route) {
  const QUrl url(job.task.url);
  const bool tls = url.scheme().toLower() == QLatin1String("https");
  QTcpSocket* socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
  socket->setProxy(route.proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
  socket->setReadBufferSize(kDownloadReadBuffer);
  if (tls) static_cast<QSslSocket*>(socket)->setSslConfiguration(tlsFor(route));
  job.socket = socket;
  job.head.clear();
  job.headDone = false;
  job.received = 0;
  job.total = -1;
  job.stopping = Job::Stop::none;
  const QString id = job.task.taskId;
  // HTTP/1.0: the body ends with the connection, never in chunks.
  QByteArray request = "GET " + *job.capturedTarget +
                       " HTTP/1.0\r\nHost: " + url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() +
                       "\r\n";
  for (const auto& [name, value] : job.task.headers) request += name + ": " + value + "\r\n";
  request += "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
  auto* idle = new QTimer(socket);
  idle->setSingleShot(true);
  idle->setInterval(static_cast<int>(job.task.timeout.count()));
  job.idle = idle;
  connect(idle, &QTimer::timeout, socket,
          [this, id, socket] { capturedFinished(id, socket, QStringLiteral("no answer in time")); });
  auto send = [socket, request, idle] {
    socket->write(request);
    idle->start();
  };
  if (tls) {
    auto* secure = static_cast<QSslSocket*>(socket);
    connect(secure, &QSslSocket::encrypted, socket, send);
    secure->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
  } else {
    connect(socket, &QTcpSocket::connected, socket, send);
    socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
  }
  connect(socket, &QTcpSocket::readyRead, this, [this, id, socket] { capturedRead(id, socket); });
  connect(socket, &QTcpSocket::disconnected, this, [this, id, socket] { capturedFinished(id, socket, QString()); });
  connect(socket, &QTcpSocket::errorOccurred, this, [this, id, socket](QAbstractSocket::SocketError error) {
    if (error != QAbstractSocket::RemoteHostClosedError) capturedFinished(id, socket, socket->errorString());
  });
}

void DownloadManager::capturedRead(const QString& id, QTcpSocket* socket) {
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->socket != socket) return;
  Job& job = *it->second;
  if (job.idle) job.idle->start();
  QByteArray data = socket->readAll();
  if (!job.headDone) {
    job.head += data;
    const qsizetype end = job.head.indexOf("\r\n\r\n");
    if (end < 0) return;
    data = job.head.mid(end + 4);
    job.head.truncate(end);
    job.headDone = true;
    const QList<QByteArray> lines = job.head.split('\n');
    job.httpStatus = lines.value(0).split(' ').value(1).toInt();
    for (const QByteArray& line : lines) {
      if (line.toLower().startsWith("content-length:")) job.total = line.mid(15).trimmed().toLongLong();
    }
    if (job.httpStatus >= 200 && job.httpStatus < 300) {
      job.file = std::make_unique<QFile>(QString::fromStdString(job.part.string()));
      if (!job.file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        job.localFailure = writeFailure(errno);
        job.file.reset();
        capturedFinished(id, socket,
                         QStringLiteral("%1 cannot be written").arg(QString::fromStdString(job.part.string())));
        return;
      }
      setStatus(id, TaskStatus::running);
      if (jobs_.count(id) == 0 || it->second->socket != socket) return;
    }
  }
  if (!job.file || data.isEmpty()) return;
  if (job.file->write(data) != data.size()) {
    job.localFailure = writeFailure(errno);
    capturedFinished(id, socket,
                     QStringLiteral("writing %1 failed: %2").arg(pathText(job.part), job.file->errorString()));
    return;
  }
  job.received += data.size();
  reportProgress(job, false);
  // A body of known length is whole once it has all arrived.
  auto again = jobs_.find(id);
  if (again != jobs_.end() && again->second->socket == socket && job.total >= 0 && job.received >= job.total) {
    capturedFinished(id, socket, QString());
  }
}

void DownloadManager::capturedFinished(const QString& id, QTcpSocket* socket, const QString& error) {
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->socket != socket) return;
  Job& job = *it->second;
  if (error.isEmpty() && socket->bytesAvailable() > 0) capturedRead(id, socket);
  it = jobs_.find(id);
  if (it == jobs_.end() || it->second->socket != socket) return;
  job.socket = nullptr;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  if (job.file) {
    job.file->close();
    job.file.reset();
  }
  std::error_code ec;
  if (job.stopping == Job::Stop::cancel) {
    fs::remove(job.part, ec);
    setStatus(id, TaskStatus::canceled);
    return;
  }
  const bool whole = job.headDone && job.httpStatus >= 200 && job.httpStatus < 300 && error.isEmpty() &&
                     (job.total < 0 || job.received == job.total);
  if (!whole) {
    fs::remove(job.part, ec);
    const bool badStatus = job.headDone && (job.httpStatus >= 300 || job.httpStatus < 200);
    const QString why = !error.isEmpty() ? error
                        : badStatus      ? QStringLiteral("HTTP %1").arg(job.httpStatus)
                                         : QStringLiteral("%1 of %2 bytes arrived").arg(job.received).arg(job.total);
    const DownloadFailure failure = job.localFailure != DownloadFailure::none ? job.localFailure
                                    : badStatus                               ? DownloadFailure::server
                                    : !error.isEmpty()                        ? DownloadFailure::connection
                                                                              : DownloadFailure::incomplete;
    setStatus(id, job.httpStatus == 404 ? TaskStatus::notFound : TaskStatus::failed, why, failure);
    return;
  }
  finishInPlace(id, job);
}

void DownloadManager::finishInPlace(const QString& id, Job& job) {
  // The whole file takes the final name only now: a name never holds half a download.
  std::error_code ec;
  if (job.task.freeName && fs::exists(fs::symlink_status(job.target, ec))) {
    // Someone took the name while the bytes came: the next free one.
    job.target = freeFilePath(job.target, [this, &job](const fs::path& p) {
      for (const auto& [other, running] : jobs_) {
        if (running.get() != &job && running->target == p) return true;
      }
      return false;
    });
  }
#ifdef _WIN32
  if (!job.task.freeName) fs::remove(job.target, ec);
#endif
  fs::rename(job.part, job.target, ec);
  if (ec) {
    fs::remove(job.part, ec);
    setStatus(id, TaskStatus::failed,
              QStringLiteral("the finished file cannot be put in place: %1").arg(QString::fromStdString(ec.message())),
              DownloadFailure::notWritable);
    return;
  }
  job.total = job.received;
  reportProgress(job, true);
  if (jobs_.count(id) != 0) setStatus(id, TaskStatus::complete);
}

bool DownloadManager::prepare(Job& job) {
  if (job.prepared) return job.writing;
  job.prepared = true;
  QNetworkReply* reply = job.reply;
  job.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (job.httpStatus < 200 || job.httpStatus >= 300) return false;

  bool append = false;
  QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
  qint64 length = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;
  if (job.httpStatus == 206) {
    auto range = contentRange(reply->rawHeader("Content-Range"));
    if (job.offset == 0 || !range || range->first != job.offset) {
      // Not the part that was asked for: these bytes cannot be put together with ours.
      job.unusable = true;
      return false;
    }
    append = true;
    job.total = range->second >= 0 ? range->second : (length >= 0 ? job.offset + length : -1);
  } else {
    // The whole file (also the answer to a Range the server did not honour): start over.
    job.total = length;
  }
  if (!append) {
    job.received = 0;
    QByteArray etag = reply->rawHeader("ETag");
    job.validator = !etag.isEmpty() && !etag.startsWith("W/") ? etag : reply->rawHeader("Last-Modified");
  }
  job.file = std::make_unique<QFile>(QString::fromStdString(job.part.string()));
  const QIODevice::OpenMode mode =
      append ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate);
  // Unbuffered: every write reaches the file at once, and its failure names its cause.
  if (!job.file->open(mode | QIODevice::Unbuffered)) {
    job.localFailure = writeFailure(errno);
    job.error = QStringLiteral("%1 cannot be written").arg(QString::fromStdString(job.part.string()));
    job.file.reset();
    job.unusable = true;
    return false;
  }
  job.writing = true;
  return true;
}

DownloadManager::Job* DownloadManager::find(const QString& id, QNetworkReply* reply) {
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->reply != reply) return nullptr;
  return it->second.get();
}

bool DownloadManager::announceRunning(const QString& id, QNetworkReply* reply) {
  Job* job = find(id, reply);
  if (job == nullptr) return false;
  if (job->status != TaskStatus::running) {
    setStatus(id, TaskStatus::running);
    job = find(id, reply);
    if (job == nullptr) return false;
  }
  reportProgress(*job, true);
  return find(id, reply) != nullptr;
}

void DownloadManager::onReadyRead(const QString& id, QNetworkReply* reply) {
  Job* job = find(id, reply);
  if (job == nullptr) return;
  const bool wasPrepared = job->prepared;
  if (!prepare(*job)) {
    reply->readAll();  // an error page, or an answer that cannot be used: not kept
    if (job->unusable) reply->abort();
    return;
  }
  // Telling of the start may pause or cancel the task.
  if (!wasPrepared && !announceRunning(id, reply)) return;
  job = find(id, reply);
  if (job == nullptr || !job->file) return;
  QByteArray data = reply->readAll();
  if (data.isEmpty()) return;
  if (job->file->write(data) != data.size()) {
    job->localFailure = writeFailure(errno);
    job->error = QStringLiteral("writing %1 failed: %2").arg(pathText(job->part), job->file->errorString());
    job->writing = false;
    reply->abort();
    return;
  }
  job->received += data.size();
  reportProgress(*job, false);
}

void DownloadManager::onFinished(const QString& id, QNetworkReply* reply) {
  Job* found = find(id, reply);
  if (found == nullptr) return;
  if (found->stopping == Job::Stop::none && reply->error() == QNetworkReply::NoError) {
    // The rest of the body that came with the end.
    const bool wasPrepared = found->prepared;
    if (prepare(*found)) {
      if (!wasPrepared && !announceRunning(id, reply)) return;
      found = find(id, reply);
      if (found == nullptr) return;
      QByteArray data = reply->readAll();
      if (!data.isEmpty() && found->file) {
        if (found->file->write(data) == data.size()) {
          found->received += data.size();
        } else {
          found->localFailure = writeFailure(errno);
          found->error = QStringLiteral("writing %1 failed: %2").arg(pathText(found->part), found->file->errorString());
          found->writing = false;
        }
      }
    }
  }
  Job& job = *found;
  job.reply = nullptr;
  if (job.file) {
    job.file->close();
    job.file.reset();
  }
  std::error_code ec;
  switch (job.stopping) {
    case Job::Stop::pause: setStatus(id, TaskStatus::paused); return;
    case Job::Stop::cancel:
      fs::remove(job.part, ec);
      setStatus(id, TaskStatus::canceled);
      return;
    case Job::Stop::none: break;
  }

  const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (code != 0) job.httpStatus = code;
  const bool badRange = job.offset > 0 && (code == 416 || (code == 206 && job.unusable && job.error.isEmpty()));
  if (badRange && !job.restartedFresh) {
    // The kept bytes do not fit the file on the server any more: start over, once.
    job.restartedFresh = true;
    fs::remove(job.part, ec);
    job.received = 0;
    job.unusable = false;
    startTransfer(job, 0);
    return;
  }
  if (code == 404) {
    fs::remove(job.part, ec);
    setStatus(id, TaskStatus::notFound, QStringLiteral("HTTP 404"), DownloadFailure::server);
    return;
  }
  if (code >= 300 || (code != 0 && code < 200)) {
    fs::remove(job.part, ec);
    setStatus(id, TaskStatus::failed, QStringLiteral("HTTP %1").arg(code), DownloadFailure::server);
    return;
  }
  const bool complete = reply->error() == QNetworkReply::NoError && job.writing && !job.unusable &&
                        (job.total < 0 || job.received == job.total);
  if (!complete) {
    QString why = !job.error.isEmpty() ? job.error
                  : reply->error() != QNetworkReply::NoError
                      ? reply->errorString()
                      : QStringLiteral("%1 of %2 bytes arrived").arg(job.received).arg(job.total);
    if (job.retriesLeft > 0 && job.error.isEmpty()) {
      --job.retriesLeft;
      setStatus(id, TaskStatus::waitingToRetry, why);
      auto again = jobs_.find(id);
      if (again == jobs_.end() || again->second->status != TaskStatus::waitingToRetry) return;
      auto* timer = new QTimer(this);
      timer->setSingleShot(true);
      again->second->retryTimer = timer;
      connect(timer, &QTimer::timeout, this, [this, id, timer] {
        timer->deleteLater();
        auto it = jobs_.find(id);
        if (it == jobs_.end() || it->second->status != TaskStatus::waitingToRetry) return;
        startTransfer(*it->second, it->second->received);
      });
      timer->start(1000);
      return;
    }
    fs::remove(job.part, ec);
    const DownloadFailure failure = job.localFailure != DownloadFailure::none  ? job.localFailure
                                    : reply->error() != QNetworkReply::NoError ? DownloadFailure::connection
                                                                               : DownloadFailure::incomplete;
    setStatus(id, TaskStatus::failed, why, failure);
    return;
  }
  finishInPlace(id, job);
}

void DownloadManager::reportProgress(Job& job, bool force) {
  if (job.total <= 0) return;
  double progress = std::min(1.0, static_cast<double>(job.received) / static_cast<double>(job.total));
  if (!force && progress - job.lastProgress < 0.01 && progress < 1.0) return;
  if (progress == job.lastProgress) return;
  job.lastProgress = progress;
  const QString id = job.task.taskId;
  auto onProgress = job.updates.onProgress;
  if (onProgress) onProgress(progress);
  Q_EMIT progressChanged(id, progress);
}

void DownloadManager::setStatus(const QString& id, TaskStatus status, const QString& error, DownloadFailure failure) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  Job& job = *it->second;
  job.status = status;
  if (!error.isEmpty()) logInfo("download {}: {}", id.toStdString(), error.toStdString());
  const bool failed = status == TaskStatus::failed || status == TaskStatus::notFound;
  DownloadOutcome outcome{id, status, job.target, job.httpStatus, error, failed ? failure : DownloadFailure::none};
  journalStatus(id, status, job.target, failed ? downloadFailureText(outcome) : QString());
  auto onStatus = job.updates.onStatus;
  if (onStatus) onStatus(status);
  Q_EMIT statusChanged(id, status);
  if (!isFinal(status)) return;
  it = jobs_.find(id);
  if (it == jobs_.end()) return;
  std::unique_ptr<Job> done = std::move(it->second);
  jobs_.erase(it);
  outcome.path = done->target;
  done->promise.addResult(outcome);
  done->promise.finish();
}

bool DownloadManager::pause(const QString& taskId) {
  auto it = jobs_.find(taskId);
  if (it == jobs_.end() || !it->second->task.allowPause) return false;
  Job& job = *it->second;
  if (job.status == TaskStatus::waitingToRetry) {
    if (job.retryTimer) job.retryTimer->deleteLater();
    setStatus(taskId, TaskStatus::paused);
    return true;
  }
  // A transfer over a socket of its own cannot be taken up again.
  if (job.socket) return false;
  if ((job.status != TaskStatus::running && job.status != TaskStatus::enqueued) || !job.reply) return false;
  job.stopping = Job::Stop::pause;
  job.reply->abort();
  return true;
}

bool DownloadManager::resume(const QString& taskId) {
  auto it = jobs_.find(taskId);
  if (it == jobs_.end() || it->second->status != TaskStatus::paused) return false;
  Job& job = *it->second;
  std::error_code ec;
  // The kept bytes are those in the part file.
  auto size = fs::file_size(job.part, ec);
  job.received = ec ? 0 : static_cast<qint64>(size);
  job.restartedFresh = false;
  startTransfer(job, job.received);
  return true;
}

bool DownloadManager::cancel(const QString& taskId) {
  auto it = jobs_.find(taskId);
  if (it == jobs_.end()) return false;
  Job& job = *it->second;
  if (job.socket) {
    job.stopping = Job::Stop::cancel;
    capturedFinished(taskId, job.socket, QStringLiteral("canceled"));
    return true;
  }
  if (job.reply) {
    job.stopping = Job::Stop::cancel;
    job.reply->abort();
    return true;
  }
  if (job.retryTimer) job.retryTimer->deleteLater();
  std::error_code ec;
  fs::remove(job.part, ec);
  setStatus(taskId, TaskStatus::canceled);
  return true;
}

bool DownloadManager::isBusy(const fs::path& target) const {
  for (const auto& [id, job] : jobs_) {
    if (job->target == target) return true;
  }
  return false;
}

std::optional<TaskStatus> DownloadManager::status(const QString& taskId) const {
  auto it = jobs_.find(taskId);
  if (it == jobs_.end()) return std::nullopt;
  return it->second->status;
}

void DownloadManager::shutdown() {
  auto jobs = std::move(jobs_);
  jobs_.clear();
  for (auto& [id, job] : jobs) {
    if (job->retryTimer) job->retryTimer->deleteLater();
    if (job->socket) {
      QTcpSocket* socket = job->socket;
      job->socket = nullptr;
      socket->disconnect(this);
      socket->abort();
      socket->deleteLater();
    }
    if (job->reply) {
      QNetworkReply* reply = job->reply;
      job->reply = nullptr;
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
    }
    if (job->file) job->file->close();
    std::error_code ec;
    fs::remove(job->part, ec);
    journalStatus(id, TaskStatus::canceled, job->target);
    job->promise.addResult(
        DownloadOutcome{id, TaskStatus::canceled, job->target, job->httpStatus, QStringLiteral("shut down")});
    job->promise.finish();
  }
}

}  // namespace lumiqo::ui
