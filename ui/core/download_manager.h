// The window's background file downloader (Qt Network).
//
// A task downloads one address into one file of a folder. Bytes go to "<name>.part" beside the
// target as they arrive, a few MiB at a time at most (the transfer waits while they are written),
// so memory does not grow with the file; the part is renamed into place only once the whole
// answer has arrived, so a file under its own name is always complete. A window runs at most one
// task per target: a second start for the same file is refused and touches nothing, unless the
// task asks for a free name (`freeName`): a name already in the folder or written by another task
// then becomes "<name> (1).<ext>", "<name> (2).<ext>" …, and nothing is ever replaced. Pausing
// keeps the bytes; resuming asks for the rest with a Range header and starts over when the server
// answers with the whole file instead.
//
// Transfers go straight to the server unless a route is set (setRoute): then each transfer asks
// it first, and goes through the proxy it gives (the running local proxy, so that a download
// reaches what the browser reached through it), trusting the extra roots it gives.
//
// The address is fetched as captured. Qt rewrites a request target whose path holds encoded dot
// segments ("%2e%2e" becomes ".." and is folded away), so such an address goes over a socket of
// its own instead (HTTP/1.0, the target byte for byte, no redirects; it cannot be paused).
//
// The app's Session owns the window's one downloader and hands it to the screens by reference:
//
//   downloads.download(task, {.onStatus = ..., .onProgress = ...})
//       .then(context, [](DownloadOutcome outcome) { ... });
//
// Every status change is written to the test journal as
// {"kind":"download","id":…,"status":…,"path":…} (path: the target file).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFuture>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include "ui/core/file_names.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;

namespace lumiqo::ui {

// The bytes a transfer holds in memory before it waits for them to be written.
inline constexpr qint64 kDownloadReadBuffer = 4 * 1024 * 1024;

enum class TaskStatus { enqueued, running, complete, notFound, failed, canceled, paused, waitingToRetry };
// "enqueued", "running", "complete", "notFound", "failed", "canceled", "paused", "waitingToRetry"
std::string_view taskStatusName(TaskStatus status);
// complete, notFound, failed and canceled end a task.
bool isFinal(TaskStatus status);

struct DownloadTask {
  QString taskId;  // empty: one is made
  QString url;
  std::filesystem::path directory;                         // absolute; made when missing
  QString filename;                                        // a plain name inside `directory`
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // request headers (Referer, …)
  bool allowPause = true;
  int retries = 0;  // how often a broken transfer is taken up again (waitingToRetry in between)
  // A name already in the folder, or written by another task, is not replaced: the download goes
  // to the first free "<name> (n).<ext>" instead (the outcome's path tells which).
  bool freeName = false;
  std::chrono::milliseconds timeout{60000};  // no byte for this long fails the transfer
};

struct DownloadUpdates {
  std::function<void(TaskStatus)> onStatus;
  std::function<void(double)> onProgress;  // 0 … 1, while the size is known
};

// Why a download failed.
enum class DownloadFailure {
  none,
  refused,      // the task itself: a bad name, a busy target, a taken id
  notWritable,  // the folder or the file cannot be written
  diskFull,     // no space left for the bytes
  server,       // the server answered with an error status (httpStatus)
  connection,   // the server could not be reached, or the connection broke (detail)
  incomplete,   // the answer ended before all its bytes came
};

struct DownloadOutcome {
  QString taskId;
  TaskStatus status = TaskStatus::failed;
  std::filesystem::path path;  // the target; it exists only when status is complete
  int httpStatus = 0;          // the server's last status code, 0 without an answer
  QString error;               // why it failed, empty otherwise
  DownloadFailure failure = DownloadFailure::none;
};

// Whether files can be written in `folder` (made when missing): nothing when a file of one byte
// can be made there, else why (notWritable or diskFull), with the system's words in `detail`.
std::optional<DownloadFailure> checkWritableFolder(const std::filesystem::path& folder, QString* detail = nullptr);
// The same for the user, in the active language: "" when the folder can be written.
QString writableFolderProblem(const std::filesystem::path& folder);

// Why `outcome` failed, for the user, in the active language ("" when it did not fail): the folder
// that cannot be written, a full disk, the server's status, the connection's error.
QString downloadFailureText(const DownloadOutcome& outcome);

// Where transfers go: straight to the server (no proxy), or through `proxy`, trusting the system's
// roots and `extraRoots` (PEM; the local proxy's own root, which signs what it intercepts).
struct DownloadRoute {
  std::optional<QNetworkProxy> proxy;
  QByteArray extraRoots;
};
// Gives the route of the next transfer, on the caller's thread.
using RouteLookup = std::function<QFuture<DownloadRoute>()>;

class DownloadManager : public QObject {
  Q_OBJECT

 public:
  explicit DownloadManager(QObject* parent = nullptr);
  ~DownloadManager() override;

  // Starts `task`; the future gives the final status. Refused at once, as failed, when the file
  // name is empty or leaves the folder, the id is in use, or a task of this window writes the
  // same target.
  QFuture<DownloadOutcome> download(DownloadTask task, DownloadUpdates updates = {});
  // False when there is no such task or it cannot be paused, resumed or canceled now.
  bool pause(const QString& taskId);
  bool resume(const QString& taskId);
  bool cancel(const QString& taskId);  // the bytes so far are deleted
  // A task of this window writes `target`.
  bool isBusy(const std::filesystem::path& target) const;
  std::optional<TaskStatus> status(const QString& taskId) const;

  // Ends every task as canceled: queued, running and paused tasks, their callbacks and their bytes
  // are dropped. The downloader takes new tasks afterwards.
  void shutdown();

  // Every transfer from now on asks `lookup` where to go first (nullptr: straight to the server).
  void setRoute(RouteLookup lookup) { route_ = std::move(lookup); }

  // The file the bytes of `target` are collected in: "<name>.part", the name shortened so that
  // the whole fits the file system's limit.
  static std::filesystem::path partPath(const std::filesystem::path& target);

 signals:
  void statusChanged(const QString& taskId, TaskStatus status);
  void progressChanged(const QString& taskId, double progress);

 private:
  struct Job;
  void startTransfer(Job& job, qint64 offset);
  void beginTransfer(Job& job, qint64 offset, const DownloadRoute& route);
  void startCapturedTransfer(Job& job, const DownloadRoute& route);
  void capturedRead(const QString& id, QTcpSocket* socket);
  void capturedFinished(const QString& id, QTcpSocket* socket, const QString& error);
  void onReadyRead(const QString& id, QNetworkReply* reply);
  void onFinished(const QString& id, QNetworkReply* reply);
  bool prepare(Job& job);
  // Puts a finished transfer's part file under its final name and reports it complete.
  void finishInPlace(const QString& id, Job& job);
  // The task whose transfer `reply` is, or nullptr once it has gone or moved on.
  Job* find(const QString& id, QNetworkReply* reply);
  // Tells that the answer is taken; false when a callback ended or paused the transfer.
  bool announceRunning(const QString& id, QNetworkReply* reply);
  void setStatus(const QString& id, TaskStatus status, const QString& error = {},
                 DownloadFailure failure = DownloadFailure::none);
  // Ends the task as failed for `failure`.
  void fail(const QString& id, DownloadFailure failure, const QString& error);
  // Asks the route (when there is one), then runs `begin` with it, unless the task has gone.
  void routed(const QString& id, std::function<void(Job&, const DownloadRoute&)> begin);
  void reportProgress(Job& job, bool force);
  QFuture<DownloadOutcome> refuse(const DownloadTask& task, const DownloadUpdates& updates,
                                  const std::filesystem::path& target, const QString& why);

  QNetworkAccessManager* network_;
  std::map<QString, std::unique_ptr<Job>> jobs_;
  RouteLookup route_;
};

}  // namespace lumiqo::ui
