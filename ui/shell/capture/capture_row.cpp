#include "ui/shell/capture/capture_row.h"

#include <filesystem>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPainter>
#include <QSvgRenderer>
#include <QUuid>

#include "base/logger.h"
#include "l10n/compound.h"
#include "l10n/texts_home.h"
#include "network/bin/proxy_info.h"
#include "network/proxy_server.h"
#include "network/components/request_block.h"
#include "network/engine.h"
#include "network/http_client.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/safe_image.h"
#include "ui/core/configuration.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/home_icons.h"
#include "ui/shell/capture/media_utils.h"
#include "ui/shell/capture/capture_list_model.h"
#include "ui/core/download_manager.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::shell {

using namespace widgets;

namespace fs = std::filesystem;
namespace th = l10n::texts_home;

// ---- picture ----

PictureRule pictureRuleOf(const HttpRequest& request) {
  PictureRule rule;
  if (!request.response) return rule;
  const HttpResponse& response = *request.response;
  if (response.status.code < 0) {
    rule.picture = RowPicture::error;
    return rule;
  }
  rule.kind = response.contentType();
  switch (rule.kind) {
    case ContentType::image:
      rule.picture =
          response.headerContentType().find("image/svg") != std::string::npos ? RowPicture::svg : RowPicture::raster;
      break;
    case ContentType::video: {
      const QString url = QString::fromStdString(request.requestUrl());
      rule.picture = RowPicture::video;
      rule.musicNote = ui::media::hasDyAudio(url);
      rule.live = ui::media::dyLive(url);
      break;
    }
    default: rule.picture = RowPicture::kind; break;
  }
  return rule;
}

int rowStatusCode(const HttpRequest& request) { return request.response ? request.response->status.code : -1; }

QString rowTitle(const HttpRequest& request) {
  const int code = rowStatusCode(request);
  QString status = code == kBlockedStatus ? l10n::tr(th::blockedStatus) : QString::number(code);
  const bool rewritten = !request.rewrittenBy.empty() || (request.response && !request.response->rewrittenBy.empty());
  if (rewritten && code != kBlockedStatus) status += l10n::tr(th::rewrittenStatus);
  return QStringLiteral("[%1] ").arg(status) +
         QString::fromStdString(request.remoteDomain().value_or("") + request.path());
}

QString rowFailure(const HttpRequest& request) {
  if (!request.response || request.response->status.code >= 0) return {};
  const HttpResponse& response = *request.response;
  const std::string& reason = response.failureReason.empty() ? response.status.reasonPhrase : response.failureReason;
  return QString::fromStdString(reason);
}

RowPictures::RowPictures(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {
  network_->setProxy(QNetworkProxy::NoProxy);
}

const RowPictures::Picture& RowPictures::get(const QString& url, bool svg, const Bytes* body) {
  const std::string key = url.toStdString();
  if (auto it = pictures_.find(key); it != pictures_.end()) return it->second;
  if (!body && !isWebAddress(QUrl(url))) return failed_;
  while (pictures_.size() >= kKept && !order_.empty()) {
    pictures_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  Picture& picture = pictures_[key];
  if (body) {
    // The captured bytes are the picture: no second fetch, which may not even reach the origin.
    picture.image =
        decode(QByteArray(reinterpret_cast<const char*>(body->data()), static_cast<qsizetype>(body->size())), svg);
    picture.phase = picture.image.isNull() ? Phase::failed : Phase::shown;
    return picture;
  }
  queue_.emplace_back(url, svg);
  pump();
  return picture;
}

void RowPictures::pump() {
  static constexpr qint64 kLargest = 16 * 1024 * 1024;
  while (loading_ < kLoadsAtOnce && !queue_.empty()) {
    auto [url, svg] = queue_.front();
    queue_.pop_front();
    if (pictures_.count(url.toStdString()) == 0) continue;  // let go before its turn
    ++loading_;
    QNetworkReply* reply = network_->get(QNetworkRequest(QUrl(url)));
    connect(reply, &QNetworkReply::downloadProgress, this, [this, url, reply](qint64 received, qint64 total) {
      if (received > kLargest || total > kLargest) {
        reply->abort();
        return;
      }
      auto it = pictures_.find(url.toStdString());
      if (it == pictures_.end()) return;
      it->second.received = received;
      it->second.total = total;
      Q_EMIT changed();
    });
    connect(reply, &QNetworkReply::finished, this, [this, url, reply, svg = svg] {
      const bool ok = reply->error() == QNetworkReply::NoError;
      const QByteArray bytes = ok ? reply->readAll() : QByteArray();
      reply->deleteLater();
      --loading_;
      finished(url, bytes, ok, svg);
      pump();
    });
  }
}

void RowPictures::finished(const QString& url, const QByteArray& bytes, bool ok, bool svg) {
  auto it = pictures_.find(url.toStdString());
  if (it == pictures_.end()) return;
  Picture& picture = it->second;
  picture.image = ok ? decode(bytes, svg) : QImage();
  picture.phase = picture.image.isNull() ? Phase::failed : Phase::shown;
  Q_EMIT changed();
}

QImage RowPictures::decode(const QByteArray& bytes, bool svg) {
  QImage image;
  if (svg) {
    // Drawn without anything it names outside itself.
    std::optional<QByteArray> safe = widgets::safe_image::selfContainedSvg(bytes);
    if (!safe) return image;
    QSvgRenderer renderer(*safe);
    if (renderer.isValid()) {
      QSize size = renderer.defaultSize();
      if (size.isEmpty()) size = QSize(kPixels, kPixels);
      size.scale(kPixels, kPixels, Qt::KeepAspectRatio);
      image = QImage(size, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      renderer.render(&painter);
    }
    return image;
  }
  // Any other type: an SVG that came as one is still drawn only self-contained.
  return widgets::safe_image::decode(bytes, kPixels);
}

AppIcons::AppIcons(EngineHandle& engine, QObject* parent) : QObject(parent), engine_(engine) {}

QImage AppIcons::icon(const HttpRequest& request) {
  if (!request.processInfo) return {};
  const std::string key = request.processInfo->id + "\n" + request.processInfo->path;
  if (auto it = icons_.find(key); it != icons_.end()) return it->second.value_or(QImage());
  icons_[key] = std::nullopt;
  ProcessInfo program = *request.processInfo;
  engine_.post(
      this,
      [program]() mutable -> asio::awaitable<Bytes> {
        auto pending = program.getIcon();
        co_return co_await std::move(pending);
      },
      [this, key](EngineOutcome<Bytes> outcome) {
        QImage image;
        if (outcome.ok() && !outcome.value.empty()) {
          image.loadFromData(outcome.value.data(), static_cast<int>(outcome.value.size()));
        }
        icons_[key] = image;
        if (!image.isNull()) Q_EMIT changed();
      });
  return {};
}

// ---- the saved file ----

namespace {
constexpr char kSavedFile[] = "savedFile";
}  // namespace

std::optional<SavedFile> savedFileOf(const HttpRequest& request) {
  auto it = request.attributes.find(kSavedFile);
  if (it == request.attributes.end()) return std::nullopt;
  const auto* saved = std::any_cast<SavedFile>(&it->second);
  // The file is the exchange's only while it came from the exchange's own address.
  if (!saved || saved->url != request.requestUrl()) return std::nullopt;
  return *saved;
}

void setSavedFile(HttpRequest& request, SavedFile saved) { request.attributes[kSavedFile] = std::move(saved); }

void forgetSavedFile(HttpRequest& request) { request.attributes.erase(kSavedFile); }

// ---- downloads ----

DownloadTable::DownloadTable(DownloadManager& manager, QObject* parent) : QObject(parent), manager_(manager) {}

const DownloadTable::Entry* DownloadTable::find(const std::string& requestId) const {
  auto it = entries_.find(requestId);
  return it == entries_.end() ? nullptr : &it->second;
}

QString DownloadTable::failure(const std::string& requestId) const {
  auto it = failures_.find(requestId);
  return it == failures_.end() ? QString() : it->second;
}

bool DownloadTable::start(const std::shared_ptr<HttpRequest>& request, DownloadRecord bean, const QString& folder,
                          const QString& referer) {
  const std::string id = bean.id.value_or(QString()).toStdString();
  if (id.empty() || running(id)) return false;
  failures_.erase(id);
  const QString taskId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  Entry entry;
  entry.taskId = taskId;
  bean.state = ButtonState::running;
  entry.bean = bean;
  entries_[id] = entry;
  DownloadTask task;
  task.taskId = taskId;
  task.url = bean.url;
  task.directory = fs::path(folder.toStdString());
  task.filename = bean.fileName;
  task.headers = {{QByteArrayLiteral("referer"), referer.toUtf8()}};
  task.allowPause = true;
  // Addresses that end in the same name (split tracks, "clip.mp4" of two hosts) get files of
  // their own.
  task.freeName = true;
  QPointer<DownloadTable> self(this);
  DownloadUpdates updates;
  updates.onStatus = [self, id, taskId](TaskStatus status) {
    if (self) self->status(id, taskId, status);
  };
  updates.onProgress = [self, id, taskId](double progress) {
    if (!self) return;
    auto it = self->entries_.find(id);
    if (it == self->entries_.end() || it->second.taskId != taskId) return;
    it->second.progress = progress;
    Q_EMIT self->changed(QString::fromStdString(id));
  };
  Q_EMIT changed(QString::fromStdString(id));
  std::weak_ptr<HttpRequest> exchange = request;
  const std::string url = bean.url.toStdString();
  manager_.download(std::move(task), std::move(updates))
      .then(this, [self, id, exchange, url](const DownloadOutcome& outcome) {
        std::shared_ptr<HttpRequest> owner = exchange.lock();
        if (outcome.status == TaskStatus::complete) {
          // The link from the exchange to its file: what its row shows as saved.
          if (owner) setSavedFile(*owner, SavedFile{url, outcome.path});
        } else if (outcome.status == TaskStatus::failed || outcome.status == TaskStatus::notFound) {
          const QString why = downloadFailureText(outcome);
          if (self) {
            self->failures_[id] = why;
            Toast::show(self->context_, why, CaptureRows::kFailToastMs * 2);
          }
        }
        if (self) Q_EMIT self->changed(QString::fromStdString(id));
      });
  return true;
}

void DownloadTable::status(const std::string& requestId, const QString& taskId, TaskStatus status) {
  auto it = entries_.find(requestId);
  if (it == entries_.end() || it->second.taskId != taskId) return;  // canceled, or an older task
  Entry& entry = it->second;
  switch (status) {
    case TaskStatus::enqueued:
    case TaskStatus::running: entry.bean.state = ButtonState::running; break;
    case TaskStatus::complete: entry.bean.state = ButtonState::complete; break;
    case TaskStatus::notFound:
    case TaskStatus::failed: entry.bean.state = ButtonState::download; break;
    case TaskStatus::canceled:
    case TaskStatus::waitingToRetry:
    case TaskStatus::paused: entry.bean.state = ButtonState::download; break;
  }
  if (isFinal(status)) entries_.erase(it);
  Q_EMIT changed(QString::fromStdString(requestId));
}

bool DownloadTable::cancel(const std::string& requestId) {
  auto it = entries_.find(requestId);
  if (it == entries_.end()) return false;
  const QString taskId = it->second.taskId;
  entries_.erase(it);
  manager_.cancel(taskId);
  Q_EMIT changed(QString::fromStdString(requestId));
  return true;
}

// ---- one row ----

CaptureRowState::CaptureRowState(CaptureRows& rows, RequestPtr request)
    : configPath(QString::fromStdString(rows.settings().imageFileSavingPath())),
      rows_(rows),
      request_(std::move(request)) {
  // A row made anew by a repaint still knows that it selected its request: a further click on
  // the selected row does not hand it to the pane again.
  if (getSelected(request_->requestId)) selectedId = QString::fromStdString(request_->requestId);
}

QString CaptureRowState::getFileNameL() const {
  std::optional<QString> contentType;
  if (request_->response) contentType = QString::fromStdString(request_->response->headerContentType());
  try {
    return utils::getFileName(QString::fromStdString(request_->requestUrl()), contentType);
  } catch (const std::exception&) {
    return QString();
  }
}

bool CaptureRowState::hasTask(const QString& id) const {
  return !id.isEmpty() && rows_.downloads().running(id.toStdString());
}

DownloadRecord CaptureRowState::freshDownload() const {
  DownloadRecord bean;
  bean.url = QString::fromStdString(request_->requestUrl());
  bean.fileName = getFileNameL();
  bean.id = QString::fromStdString(request_->requestId);
  bean.state = hasTask(*bean.id) ? ButtonState::running : ButtonState::download;
  return bean;
}

DownloadRecord CaptureRowState::checkDownloadFile(DownloadRecord bean) const {
  // Only the file this exchange's own download wrote: a file of the same name from another
  // address, or one the user put there, is not the row's.
  std::error_code ec;
  const std::optional<SavedFile> saved = savedFileOf(*request_);
  if (saved && fs::is_regular_file(saved->path, ec)) {
    bean.localPath = QString::fromStdString(saved->path.string());
    bean.state = ButtonState::complete;
  } else {
    bean.localPath.clear();
  }
  return bean;
}

DownloadRecord CaptureRowState::currentDownload() {
  if (const DownloadTable::Entry* entry = rows_.downloads().find(request_->requestId)) {
    DownloadRecord bean = entry->bean;
    bean.state = ButtonState::running;
    return bean;
  }
  if (!fileCheck_) fileCheck_ = checkDownloadFile(freshDownload());
  return *fileCheck_;
}

void CaptureRowState::downloadFile(DownloadRecord bean) {
  bean.localPath.clear();  // known once the download has its name
  rows_.downloads().start(request_, std::move(bean), configPath, QString::fromStdString(request_->requestUrl()));
}

bool CaptureRowState::getSelected(const std::string& id) const {
  auto it = request_->attributes.find("checked");
  if (it == request_->attributes.end()) return false;
  const auto* map = std::any_cast<std::shared_ptr<std::map<std::string, bool>>>(&it->second);
  if (!map || !*map || (*map)->empty()) return false;
  auto flag = (*map)->find(id);
  return flag != (*map)->end() && flag->second;
}

namespace {
void applySelection(HttpRequest& request, const std::string& id) {
  auto it = request.attributes.find("checked");
  if (it == request.attributes.end()) return;
  const auto* map = std::any_cast<std::shared_ptr<std::map<std::string, bool>>>(&it->second);
  if (!map || !*map) return;
  for (auto& [key, flag] : **map) flag = key == id;
}
}  // namespace

void CaptureRowState::setSelected(const std::string& id) {
  selectedId = QString::fromStdString(id);
  applySelection(*request_, id);
}

void CaptureRowState::onItemClick(std::function<void()> done) {
  const std::string id = request_->requestId;
  if (selectedId.toStdString() == id) {
    if (done) done();
    return;
  }
  // The click repaints the list, which makes this row anew: the answer goes to the request's
  // selection map, which the new row reads.
  QPointer<CaptureRows> rows(&rows_);
  RequestPtr request = request_;
  const unsigned generation = rows_.generation();
  rows_.model().onTap(request, [rows, request, id, done, generation](bool taken) {
    if (taken && rows) {
      if (rows->generation() == generation)
        rows->state(request).setSelected(id);
      else
        applySelection(*request, id);
      Q_EMIT rows->changed();
    }
    if (done) done();
  });
}

void CaptureRowState::cancelDownload() {
  rows_.downloads().cancel(request_->requestId);
  Toast::show(rows_.context(), l10n::join({th::download, th::cancel}), CaptureRows::kCancelToastMs);
}

void CaptureRowState::pressButton() {
  // A failed exchange has nothing to download.
  if (!rowFailure(*request_).isEmpty()) return;
  DownloadRecord bean = currentDownload();
  switch (bean.state) {
    case ButtonState::complete: utils::openFile(rows_.seams().fileOpener(), bean.localPath); break;
    case ButtonState::running: cancelDownload(); break;
    default: downloadFile(std::move(bean)); break;
  }
}

void CaptureRowState::copyUrl() {
  rows_.seams().clipboard().setText(QString::fromStdString(request_->requestUrl()));
  Toast::show(rows_.context(), l10n::tr(th::copied));
}

void CaptureRowState::repeat() {
  std::shared_ptr<HttpRequest> copy = request_->copy(request_->requestUrl());
  Engine* core = &rows_.engine().engine();
  rows_.engine().post(
      &rows_,
      [core, copy]() -> asio::awaitable<void> {
        std::optional<ProxyInfo> proxy;
        // Through the local proxy while it runs, on the port it bound: the replay is captured.
        std::shared_ptr<ProxyServer> server = core->mainServer();
        if (server && server->running()) {
          ProxyInfo local;
          local.enabled = true;
          local.capturePacket = true;
          local.host = "127.0.0.1";
          local.port = server->server->port();
          proxy = local;
        }
        auto pending = HttpClients::proxyRequest(copy, proxy);
        co_await std::move(pending);
      },
      [](EngineOutcome<void> outcome) {
        if (!outcome.ok()) logDebug("the repeated request failed: {}", outcome.errorText());
      });
  Toast::show(rows_.context(), l10n::tr(th::resent));
}

void CaptureRowState::deleteLocalFile() {
  const DownloadRecord bean = currentDownload();
  std::error_code ec;
  const fs::path file = bean.localPath.toStdString();
  if (bean.localPath.isEmpty() || !fs::exists(file, ec)) {
    Toast::show(rows_.context(), l10n::tr(th::fileNotFound));
    return;
  }
  if (!fs::remove(file, ec) || ec) {
    Toast::show(rows_.context(), l10n::tr(th::fileNotFound));
    return;
  }
  Toast::show(rows_.context(), l10n::join({th::deleteWord, th::success}));
  forgetSavedFile(*request_);
  forgetFileCheck();
  Q_EMIT rows_.changed();
}

void CaptureRowState::deleteRecord() {
  // A download of a row that is gone would run on unseen: it stops, and its bytes go.
  if (rows_.downloads().running(request_->requestId)) rows_.downloads().cancel(request_->requestId);
  rows_.model().remove({request_});
}

void CaptureRowState::openFolder() {
  utils::openFolderOrOffer(rows_.context(), rows_.seams(), fs::path(configPath.toStdString()));
}

std::vector<MenuEntry> CaptureRowState::contextualMenu() {
  const bool complete = currentDownload().state == ButtonState::complete;
  const QString url = QString::fromStdString(request_->requestUrl());
  RequestPtr request = request_;
  QPointer<CaptureRows> rows(&rows_);
  // Each action finds the row's state of its moment (the menu may outlive a repaint).
  auto act = [rows, request](void (CaptureRowState::*what)()) {
    return [rows, request, what] {
      if (rows) (rows->state(request).*what)();
    };
  };
  auto entry = [](const l10n::Text& text, std::function<void()> action, QIcon icon = {}) {
    return MenuEntry{l10n::tr(text), QString::fromUtf8(text.en.data(), int(text.en.size())), std::move(icon),
                     std::move(action)};
  };
  auto joined = [](std::initializer_list<l10n::Text> words, std::function<void()> action) {
    return MenuEntry{l10n::join(words), l10n::joinEnglish(words), {}, std::move(action)};
  };
  std::vector<MenuEntry> menu;
  menu.push_back(entry(th::copyUrl, act(&CaptureRowState::copyUrl), applicationIcon()));
  menu.push_back({});
  menu.push_back(entry(th::repeat, act(&CaptureRowState::repeat)));
  menu.push_back(entry(th::deleteRecord, act(&CaptureRowState::deleteRecord)));
  menu.push_back(entry(th::showInBrowser, [rows, url] {
    if (rows) launchUrl(rows->seams().urlLauncher(), url);
  }));
  menu.push_back({});
  auto download = [rows, request] {
    if (!rows) return;
    CaptureRowState& state = rows->state(request);
    DownloadRecord bean;
    bean.url = QString::fromStdString(request->requestUrl());
    bean.fileName = state.getFileNameL();
    bean.id = QString::fromStdString(request->requestId);
    bean.state = ButtonState::download;
    state.downloadFile(std::move(bean));
  };
  if (rowFailure(*request_).isEmpty()) {
    if (complete)
      menu.push_back(joined({th::again, th::download}, download));
    else
      menu.push_back(entry(th::download, download));
    menu.push_back({});
  }
  menu.push_back(joined({th::open, th::folder}, act(&CaptureRowState::openFolder)));
  if (complete) {
    menu.push_back({});
    menu.push_back(entry(th::openFile, [rows, request] {
      if (rows) utils::openFile(rows->seams().fileOpener(), rows->state(request).currentDownload().localPath);
    }));
    menu.push_back(joined({th::deleteWord, th::localWord, th::fileWord}, act(&CaptureRowState::deleteLocalFile)));
  }
  return menu;
}

RowLook CaptureRowState::look() {
  RowLook look;
  look.statusCode = rowStatusCode(*request_);
  look.title = rowTitle(*request_);
  look.failure = rowFailure(*request_);
  look.titleRed = look.statusCode == -1;
  look.hasButton = look.failure.isEmpty();
  look.picture = pictureRuleOf(*request_);
  const DownloadRecord bean = currentDownload();
  look.button = bean.state;
  look.localPath = bean.localPath;
  if (bean.state != ButtonState::running && look.localPath.isEmpty()) {
    look.downloadError = rows_.downloads().failure(request_->requestId);
  }
  if (const DownloadTable::Entry* entry = rows_.downloads().find(request_->requestId)) look.progress = entry->progress;
  look.selected = getSelected(request_->requestId);
  return look;
}

// ---- the rows ----

CaptureRows::CaptureRows(EngineHandle& engine, AppConfiguration& settings, DownloadManager& downloads, Seams& seams,
                         CaptureList& model, QObject* parent)
    : QObject(parent),
      engine_(engine),
      settings_(settings),
      seams_(seams),
      model_(model),
      downloads_(downloads),
      icons_(engine) {
  connect(&downloads_, &DownloadTable::changed, this, [this](const QString& id) {
    if (auto it = states_.find(id.toStdString()); it != states_.end()) it->second->forgetFileCheck();
    Q_EMIT changed();
  });
  connect(&pictures_, &RowPictures::changed, this, &CaptureRows::changed);
  connect(&icons_, &AppIcons::changed, this, &CaptureRows::changed);
}

void CaptureRows::renew() {
  states_.clear();
  ++generation_;
}

CaptureRowState& CaptureRows::state(const RequestPtr& request) {
  auto& slot = states_[request->requestId];
  if (!slot || slot->request() != request) {
    // Before a row is made its request carries the selection map.
    model_.prepareRow(*request);
    slot = std::make_unique<CaptureRowState>(*this, request);
  }
  return *slot;
}

void CaptureRows::setContext(QWidget* context) {
  context_ = context;
  downloads_.setContext(context);
}

}  // namespace lumiqo::ui::shell
