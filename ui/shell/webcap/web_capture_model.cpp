#include "ui/shell/webcap/web_capture_model.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QUrl>

#include "base/logger.h"
#include "l10n/app_localizations.h"
#include "l10n/texts_webcap.h"
#include "ui/core/curl.h"
#include "ui/media/ffmpeg_runner.h"
#include "network/util/uri.h"
#include "ui/media/media_address.h"
#include "ui/core/seams.h"
#include "ui/engine/capture_store.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

namespace journal = testing::journal;

namespace utils {

QStringList getUrlfromString(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral("http[s]?://(?:[a-zA-Z]|[0-9]|[$-_@.&+]|[!*\\(\\),]|(?:%[0-9a-fA-F][0-9a-fA-F]))+"),
      QRegularExpression::CaseInsensitiveOption);
  // The pattern takes quotes in: the text is read as shell words first (a copied command's
  // quoting goes, as the shell would take it off), unless it is no command line at all (an
  // unclosed quote), when it is read as it stands.
  std::vector<std::string> words;
  try {
    words = curl::splitWords(text.toStdString());
  } catch (const curl::ImportError&) {
    words = {text.toStdString()};
  }
  QStringList found;
  for (const std::string& word : words) {
    auto matches = pattern.globalMatch(QString::fromStdString(word));
    while (matches.hasNext()) found << matches.next().captured(0);
  }
  return found;
}

}  // namespace utils

namespace webcap {

std::optional<QStringList> clipboardOffer(Clipboard& clipboard, QString lastText,
                                          const std::function<void(const QString&)>& onRead) {
  const QString text = clipboard.text();
  if (text.isEmpty()) return std::nullopt;
  if (onRead) onRead(text);
  if (text == lastText) return std::nullopt;
  QStringList urls = utils::getUrlfromString(text);
  if (urls.isEmpty()) return std::nullopt;
  return urls;
}

QStringList addressCandidates(const QString& typed) {
  const QString address = typed.trimmed();
  if (address.isEmpty()) return {};
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  if (scheme.match(address).hasMatch()) return {address};
  // The host: up to the first "/", "?" or "#", without a port (an IPv6 literal keeps its brackets).
  QString host = address.section(QRegularExpression(QStringLiteral("[/?#]")), 0, 0);
  if (host.startsWith(QLatin1Char('['))) {
    host = host.left(host.indexOf(QLatin1Char(']')) + 1);
  } else if (const qsizetype colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0) {
    host.truncate(colon);
  }
  if (qsizetype at = host.lastIndexOf(QLatin1Char('@')); at >= 0) host = host.mid(at + 1);
  static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
  const bool plainHost =
      host.startsWith(QLatin1Char('[')) || ipv4.match(host).hasMatch() || !host.contains(QLatin1Char('.'));
  if (plainHost) return {QStringLiteral("http://") + address};
  return {QStringLiteral("https://") + address, QStringLiteral("http://") + address};
}

QString loadableAddress(const QString& typed) { return addressCandidates(typed).value(0); }

QString loadErrorText(LoadError kind, int code, const QString& url) {
  namespace tw = l10n::texts_webcap;
  const QUrl parsed(url);
  const QString where = parsed.host().isEmpty() ? url : parsed.host();
  switch (kind) {
    case LoadError::connection: return l10n::tr(tw::pageUnreachable) + where;
    case LoadError::certificate: return l10n::tr(tw::pageCertificate) + where;
    case LoadError::httpStatus:
      return l10n::tr(tw::pageStatusBefore) + QString::number(code) + l10n::tr(tw::pageStatusAfter) + where;
    case LoadError::other: break;
  }
  return l10n::tr(tw::pageNotLoaded) + where;
}

QString requestUrlExceptQuery(const QString& url) {
  QUrl parsed(url);
  if (!parsed.isValid() || !parsed.hasQuery()) return url;
  TextMap query = parseQuery(parsed.query(QUrl::FullyEncoded).toStdString());
  query.erase("_session_id");
  query.erase("testst");
  const std::string rebuilt = UriUtils::mapToQuery(&query);
  if (rebuilt.empty())
    parsed.setQuery(QString());
  else
    parsed.setQuery(QString::fromStdString(rebuilt), QUrl::StrictMode);
  return parsed.toString(QUrl::FullyEncoded);
}

QString urlMd5(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString urlKey(const QString& url) { return urlMd5(requestUrlExceptQuery(url)); }

QString trackPairKey(const QString& url) {
  QUrl parsed(url);
  if (!parsed.isValid()) return {};
  TextMap query = parseQuery(parsed.query(QUrl::FullyEncoded).toStdString());
  auto rc = query.find("rc");
  if (rc == query.end()) return {};
  const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(rc->second));
  const QString text = QString::fromLatin1(decoded);
  static const QRegularExpression between(QStringLiteral("(?<=@).*?(?=@)"));
  const auto match = between.match(text);
  return match.hasMatch() ? match.captured(0) : QString();
}

CellIcon cellIcon(const QString& url) {
  if (ui::media::hasDyAudio(url)) return CellIcon::audio;
  if (ui::media::dyLive(url)) return CellIcon::live;
  return CellIcon::video;
}

ThumbnailMaker ffmpegThumbnails(media::FfmpegRunner& runner) {
  return
      [&runner](const QString& outputPath, const QString& url) { return runner.getThumbnailFileSync(outputPath, url); };
}

// ---- the page's model ----

WebCaptureModel::WebCaptureModel(ThumbnailMaker thumbnails, std::function<QString()> saveFolder, const Folders& folders,
                                 Scheduler& scheduler)
    : thumbnails_(std::move(thumbnails)),
      saveFolder_(std::move(saveFolder)),
      folders_(folders),
      scheduler_(scheduler) {}

WebCaptureModel::~WebCaptureModel() {
  *alive_ = false;
  unsubscribe();
  if (listening_) pageRequests.removeListener(this);
}

void WebCaptureModel::subscribe(CaptureStore& store) {
  unsubscribe();
  store_ = &store;
  storeContext_ = std::make_unique<QObject>();
  store.setAdmission([](const HttpRequest&) { return false; });
  QObject::connect(&store, &CaptureStore::updated, storeContext_.get(),
                   [this](const RequestPtr& request, CaptureStore::Change change) {
                     if (change == CaptureStore::Change::answered && request->response) onResponse(request->response);
                   });
}

void WebCaptureModel::unsubscribe() {
  if (!store_) return;
  store_->setAdmission(nullptr);
  storeContext_.reset();
  store_ = nullptr;
}

void WebCaptureModel::initState(const std::string& browserProcess) {
  pageFilter = SearchModel();
  pageFilter.responseContentType = ContentType::video;
  pageFilter.processInfoName = browserProcess;
  if (!listening_) {
    pageRequests.addListener(this);
    listening_ = true;
  }
}

void WebCaptureModel::dispose() {
  *alive_ = false;
  unsubscribe();
  if (listening_) {
    pageRequests.removeListener(this);
    listening_ = false;
  }
  pageRequests.clear();
  gridItems.clear();
}

void WebCaptureModel::onResponse(const std::shared_ptr<HttpResponse>& response) {
  if (!*alive_ || !response) return;
  RequestPtr request = response->request.lock();
  if (!request) return;
  if (!pageFilter.filter(*request, response.get())) return;
  if (hasRequest(*request)) return;
  pageRequests.add(request);
}

bool WebCaptureModel::hasRequest(const HttpRequest& request) const {
  const QString key = urlKey(QString::fromStdString(request.requestUrl()));
  for (const RequestPtr& held : pageRequests) {
    if (held && urlKey(QString::fromStdString(held->requestUrl())) == key) return true;
  }
  return false;
}

QString WebCaptureModel::getTempPath() {
  QString base = saveFolder_ ? saveFolder_() : QString();
  if (base.isEmpty()) base = QString::fromStdString(folders_.documents.string());
  const QString folder = QDir::cleanPath(base + QStringLiteral("/VideoThumb")) + QLatin1Char('/');
  if (!QDir().mkpath(folder)) logWarn("the thumbnail folder {} cannot be made", folder.toStdString());
  return folder;
}

QString WebCaptureModel::getFileName(const QString& url) {
  return getTempPath() + urlMd5(url) + QStringLiteral(".png");
}

bool WebCaptureModel::fileExists(const QString& path) { return QFileInfo::exists(path); }

void WebCaptureModel::onAdd(const RequestPtr& request) {
  if (!request) return;
  const QString url = QString::fromStdString(request->requestUrl());
  const QString file = getFileName(url);
  if (fileExists(file) || !thumbnails_) {
    addCell(request, fileExists(file) ? file : QString());
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // The addition waits for its run; a run that fails or cannot start leaves the cell blank.
  thumbnails_(file, url).then(QtFuture::Launch::Sync, [this, alive, request, file](std::optional<QString> output) {
    // Continued on the thread that finished the run: hand over to the UI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive, request, file, output] {
          auto held = alive.lock();
          if (!held || !*held) return;
          addCell(request, output && fileExists(file) ? file : QString());
        },
        Qt::QueuedConnection);
  });
}

void WebCaptureModel::addCell(const RequestPtr& request, const QString& thumb) {
  if (!checkedById->count(request->requestId)) (*checkedById)[request->requestId] = false;
  request->attributes["checked"] = checkedById;
  gridItems.push_back({request, QString::fromStdString(request->requestUrl()), thumb});
  changeState();
}

void WebCaptureModel::changeState() {
  if (repaintPending) return;
  repaintPending = true;
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(kRepaintDelay, [this, alive] {
    auto held = alive.lock();
    if (!held || !*held) return;
    repaintPending = false;
    journal::Json cells = journal::Json::array();
    for (const GridCell& cell : gridItems) {
      cells.push_back(
          {{"url", cell.url.toStdString()},
           {"thumb", cell.thumb.isEmpty() ? journal::Json(nullptr)
                                          : journal::Json(QFileInfo(cell.thumb).absoluteFilePath().toStdString())}});
    }
    journal::record({{"kind", "grid"}, {"cells", cells}});
    if (onGridRepaint) onGridRepaint();
  });
}

bool WebCaptureModel::getSelected(const RequestPtr& request) const {
  auto it = checkedById->find(request->requestId);
  return it != checkedById->end() && it->second;
}

void WebCaptureModel::setSelected(const std::string& id) {
  for (auto& [key, value] : *checkedById) value = key == id;
  (*checkedById)[id] = true;
  selectedId_ = id;
}

bool WebCaptureModel::onCellClicked(const RequestPtr& request) {
  if (!request || getSelected(request)) return false;
  const QString video = searchVideoTrackUrl(*request);
  const QString audio = searchAudioTrackUrl(*request);
  if (play) play(request, video, audio);
  if (!playerShown_) hidePlyer();
  setSelected(request->requestId);
  return true;
}

namespace {
const QLatin1String kVideoMarker("media-video-hvc1");
const QLatin1String kAudioMarker("media-audio-und-mp4a");

QString partner(const PageRequests& list, const HttpRequest& request, QLatin1String own, QLatin1String other) {
  const QString url = QString::fromStdString(request.requestUrl());
  if (!url.contains(own)) return {};
  const QString key = trackPairKey(url);
  for (const RequestPtr& candidate : list) {
    if (!candidate) continue;
    const QString candidateUrl = QString::fromStdString(candidate->requestUrl());
    if (candidateUrl.contains(other) && trackPairKey(candidateUrl) == key) return candidateUrl;
  }
  return {};
}
}  // namespace

QString WebCaptureModel::searchAudioTrackUrl(const HttpRequest& request) const {
  return partner(pageRequests, request, kVideoMarker, kAudioMarker);
}

QString WebCaptureModel::searchVideoTrackUrl(const HttpRequest& request) const {
  return partner(pageRequests, request, kAudioMarker, kVideoMarker);
}

void WebCaptureModel::hidePlyer() {
  playerShown_ = !playerShown_;
  if (onPlayerToggled) onPlayerToggled();
}

void WebCaptureModel::setWebViewWindow(bool fullScreen) {
  if (fullScreen) {
    if (webViewWeight == 0) return;
    webViewWeight = 0;
  } else {
    webViewWeight = savedWeight;
  }
  if (onWeightChanged) onWeightChanged();
}

void WebCaptureModel::clear() {
  gridItems.clear();
  pageRequests.clear();
  if (onGridRepaint) onGridRepaint();
  journal::record({{"kind", "grid"}, {"cells", journal::Json::array()}});
}

}  // namespace webcap
}  // namespace lumiqo::ui::shell
