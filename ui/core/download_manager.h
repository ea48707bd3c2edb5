// The window's background file downloader (Qt Network, never through any proxy).
//
// A task downloads one address into one file of a folder. Bytes go to "<name>.part" beside the
// target, which is renamed into place only once the whole answer has arrived, so a file under its
// own name is always complete. A window runs at most one task per target: a second start for the
// same file is refused and touches nothing. Pausing keeps the bytes; resuming asks for the rest
// with a Range header and starts over when the server answers with the whole file instead.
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
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;

namespace lumiqo::ui {

// The longest file name, in UTF-8 bytes, the file systems take.
inline constexpr qsizetype kMaxFileNameBytes = 255;
// `name` cut to at most `maxBytes` UTF-8 bytes at a character boundary, keeping its extension
// (the text after the last ".", when that is at most 16 characters long).
QString fitFileName(const QString& name, qsizetype maxBytes = kMaxFileNameBytes);

enum class TaskStatus { enqueued, running, complete, notFound, failed, canceled, paused, waitingToRetry };
// "enqueued", "running", "complete", "notFound", "failed", "canceled", "paused", "waitingToRetry"
std::string_view taskStatusName(TaskStatus status);
// complete, notFound, failed and canceled end a task.
bool isFinal(TaskStatus status);

struct DownloadTask {
  QString taskId;  // empty: one is made
  QString url;
  std::filesystem::path directory;  // absolute; made when missing
  QString filename;                 // a plain name inside `directory`
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // request headers (Referer, …)
  bool allowPause = true;
  int retries = 0;  // how often a broken transfer is taken up again (waitingToRetry in between)
  std::chrono::milliseconds timeout{60000};  // no byte for this long fails the transfer
};

struct DownloadUpdates {
  std::function<void(TaskStatus)> onStatus;
  std::function<void(double)> onProgress;  // 0 … 1, while the size is known
};

struct DownloadOutcome {
  QString taskId;
  TaskStatus status = TaskStatus::failed;
  std::filesystem::path path;  // the target; it exists only when status is complete
  int httpStatus = 0;          // the server's last status code, 0 without an answer
  QString error;               // why it failed, empty otherwise
};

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

  // The file the bytes of `target` are collected in: "<name>.part", the name shortened so that
  // the whole fits the file system's limit.
  static std::filesystem::path partPath(const std::filesystem::path& target);

 signals:
  void statusChanged(const QString& taskId, TaskStatus status);
  void progressChanged(const QString& taskId, double progress);

 private:
  struct Job;
  void startTransfer(Job& job, qint64 offset);
  void startCapturedTransfer(Job& job);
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
  void setStatus(const QString& id, TaskStatus status, const QString& error = {});
  void reportProgress(Job& job, bool force);
  QFuture<DownloadOutcome> refuse(const DownloadTask& task, const DownloadUpdates& updates,
                                  const std::filesystem::path& target, const QString& why);

  QNetworkAccessManager* network_;
  std::map<QString, std::unique_ptr<Job>> jobs_;
};

}  // namespace lumiqo::ui
