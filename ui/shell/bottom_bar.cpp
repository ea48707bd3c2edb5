#include "ui/shell/bottom_bar.h"

#include <filesystem>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPromise>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/logger.h"
#include "l10n/texts_media.h"
#include "network/util/file_util.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/shell/capture/media_icons.h"
#include "ui/widgets/controls.h"
#include "ui/theme/contrast.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/download_manager.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

using namespace theme;
using namespace widgets;

namespace journal = testing::journal;

namespace fs = std::filesystem;
namespace tm = l10n::texts_media;

namespace {

// The update installer's file in the private download folder.
#ifdef _WIN32
constexpr char kInstallerFileName[] = "LumiqoUpdate.exe";
#else
constexpr char kInstallerFileName[] = "LumiqoUpdate";
#endif

UpdateDocument defaultUpdateDocument() {
  UpdateDocument bean;
  bean.description = l10n::tr(tm::defaultUpdateDescription);
  return bean;
}

QString versionOf(const AppVersion& v) { return v.version + QLatin1Char('.') + v.buildNumber; }

void journalUpdate(const char* result, bool user) {
  journal::Json line = journal::Json::object();
  line["kind"] = "update";
  line["result"] = result;
  line["user"] = user;
  journal::record(line);
}

}  // namespace

// ---- update checker ----

UpdateChecker::UpdateChecker(QString url_, const AppVersion& version, QObject* parent)
    : QObject(parent), url(std::move(url_)), version_(version), network_(new QNetworkAccessManager(this)) {
  network_->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void UpdateChecker::checkUpdate() {
  QPointer<UpdateChecker> self(this);
  auto report = [self](const UpdateDocument& bean, bool isNew, bool failed) {
    if (self && self->bottomBarState) self->bottomBarState->onUpdateMessage(bean, isNew, failed);
  };
  if (url.isEmpty()) {
    // No address: no request, a failed check, told on the loop like any other answer.
    QTimer::singleShot(0, this, [report] { report(defaultUpdateDocument(), false, true); });
    return;
  }
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network_->get(request);
  auto* limit = new QTimer(reply);
  limit->setSingleShot(true);
  connect(limit, &QTimer::timeout, reply, [reply] { reply->abort(); });
  limit->start(static_cast<int>(timeout.count()));
  connect(reply, &QNetworkReply::finished, this, [this, reply, report] {
    reply->deleteLater();
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || code != 200) {
      logInfo("update check: no document ({}, status {})", reply->errorString().toStdString(), code);
      report(defaultUpdateDocument(), false, true);
      return;
    }
    const QByteArray body = reply->readAll();
    UpdateDocument bean;
    try {
      bean = UpdateDocument::fromJson(Json::parse(body.constData(), body.constData() + body.size()));
    } catch (const std::exception& e) {
      logInfo("update check: the answer is not an update document: {}", e.what());
      report(defaultUpdateDocument(), false, false);
      return;
    }
    // Any other version counts, an older one too; a missing one as well.
    bool isNew = !bean.version || *bean.version != versionOf(version_);
    if (isNew && (!bean.updateUrl || bean.updateUrl->isEmpty())) {
      logInfo("update check: another version is announced without an installer address");
      isNew = false;
    }
    report(bean, isNew, false);
  });
}

// ---- network indicator ----

CheckNetworkState::CheckNetworkState(Seams& seams, QObject* parent) : QObject(parent), seams_(seams) {}

CheckNetworkState::~CheckNetworkState() { dispose(); }

void CheckNetworkState::initState() {
  initConnectivity();
  if (disposed_) return;
  connectivitySubscription_ = connect(&seams_.connectivity(), &Connectivity::connectivityChanged, this,
                                      &CheckNetworkState::updateConnectionStatus);
}

void CheckNetworkState::initConnectivity() {
  QStringList kinds;
  try {
    kinds = seams_.connectivity().checkConnectivity();
  } catch (const Connectivity::Unavailable& e) {
    logDebug("Couldn't check connectivity status: {}", e.what());
    return;
  }
  if (disposed_) return;
  updateConnectionStatus(kinds);
}

void CheckNetworkState::updateConnectionStatus(const QStringList& kinds) {
  kinds_ = kinds;
  Q_EMIT changed();
}

void CheckNetworkState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  disconnect(connectivitySubscription_);
}

// ---- bar state ----

BottomBarState::BottomBarState(DownloadManager& downloads, Seams& seams, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      update(new UpdateChecker(QString::fromStdString(seams.endpoints().update), seams.appVersion(), this)),
      network(new CheckNetworkState(seams, this)),
      seams_(seams),
      scheduler_(scheduler),
      downloads_(downloads) {}

BottomBarState::~BottomBarState() { dispose(); }

void BottomBarState::notify() {
  Journaled now{versionText, hasUpdate, progress};
  if (!journaled_ || !(*journaled_ == now)) {
    journaled_ = now;
    journal::Json line = journal::Json::object();
    line["kind"] = "bottombar";
    line["text"] = versionText.toStdString();
    line["hasUpdate"] = hasUpdate;
    line["progress"] = progress;
    journal::record(line);
  }
  Q_EMIT changed();
}

void BottomBarState::initState() {
  if (started_ || disposed_) return;
  started_ = true;
  const AppVersion& version = seams_.appVersion();
  versionText = l10n::tr(tm::versionPrefix) + version.version + QLatin1Char('.') + version.buildNumber;
  notify();
  network->initState();
  update->bottomBarState = this;
  update->checkUpdate();
}

void BottomBarState::showLoading() { loading_ = showLoadingDialog(context_); }

void BottomBarState::clickUpdate() {
  showLoading();
  userStarted = true;
  update->bottomBarState = this;
  update->checkUpdate();
}

void BottomBarState::pressVersion() {
  statusText.clear();
  notify();
  clickUpdate();
}

void BottomBarState::onUpdateMessage(const UpdateDocument& bean, bool isNew, bool failed) {
  journalUpdate(failed ? "failed" : isNew ? "update" : "none", userStarted);
  if (!userStarted) {
    hasUpdate = isNew;
    notify();
    return;
  }
  if (loading_) loading_->finish(std::nullopt);
  loading_.clear();
  if (isNew) {
    statusText.clear();
    notify();
    ConfirmDialogOptions options;
    options.title = l10n::join({tm::update, tm::prompt});
    const QString description =
        bean.description && !bean.description->isEmpty() ? *bean.description : l10n::tr(tm::defaultUpdateDescription);
    options.content = description + l10n::tr(tm::askDownloadLatest);
    options.barrierDismissible = false;
    QPointer<BottomBarState> self(this);
    options.onConfirm = [self, bean] {
      if (self) self->install(bean);
    };
    showConfirmDialog(context_, std::move(options));
  } else {
    Toast::show(context_, l10n::tr(tm::latestVersion), 2000);
  }
  userStarted = false;
}

void BottomBarState::install(const UpdateDocument& bean) {
  progress = 0;
  notify();
  auto file = std::make_shared<DownloadRecord>();
  file->url = bean.updateUrl.value_or(QString());
  // The name the server gives is never used: the installer lands under a name of ours.
  file->fileName = QString::fromLatin1(kInstallerFileName);
  file->state = ButtonState::download;
  downloadFile(file).then(this, [this](std::shared_ptr<DownloadRecord> done) {
    if (done->state != ButtonState::complete) return;
    statusText = l10n::tr(tm::readyToInstall);
    notify();
    startInstaller(done->localPath);
  });
}

void BottomBarState::startInstaller(const QString& path) {
  // The file checked is the file started, right after the check, in a folder only this user
  // can enter.
  const fs::path file = path.toStdString();
  std::error_code ec;
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace, ec);
  platform::ProgramVerdict verdict = seams_.programVerifier().verify(file);
  QString error;
  if (!verdict) {
    error = QString::fromStdString(verdict.reason);
  } else if (!seams_.fileOpener().runProgram(file)) {
    error = QStringLiteral("the installer %1 could not be opened").arg(path);
  }
  QPointer<BottomBarState> self(this);
  if (error.isEmpty()) {
    if (!statusText.isEmpty()) {
      scheduler_.after(std::chrono::seconds(3), [self] {
        if (!self) return;
        self->statusText.clear();
        self->notify();
      });
    }
    return;
  }
  logError("the update installer cannot be started: {}", error.toStdString());
  statusText = l10n::tr(tm::installError);
  notify();
  ConfirmDialogOptions options;
  options.title = l10n::tr(tm::error);
  options.content = error;
  showConfirmDialog(context_, std::move(options)).then(this, [this](std::optional<bool>) {
    statusText.clear();
    notify();
  });
}

QFuture<std::shared_ptr<DownloadRecord>> BottomBarState::downloadFile(std::shared_ptr<DownloadRecord> bean) {
  progress = 0;
  notify();
  auto resultText = std::make_shared<QString>();
  // Downloaded programs wait in the user's private folder, never among the application's own
  // files (the root certificate, its key, the rules and the add-in lie in application support).
  std::optional<fs::path> folder = seams_.folders().privateTemp();
  if (!folder) {
    logWarn("the installer cannot be downloaded: there is no private folder for it");
    progress = -1;
    statusText = l10n::join({tm::download, tm::fail});
    bean->state = ButtonState::fail;
    notify();
    QPromise<std::shared_ptr<DownloadRecord>> failed;
    failed.start();
    failed.addResult(bean);
    failed.finish();
    return failed.future();
  }
  const fs::path target = *folder / bean->fileName.toStdString();
  DownloadTask task;
  task.url = bean->url;
  task.directory = *folder;
  task.filename = bean->fileName;
  task.allowPause = true;
  DownloadUpdates updates;
  QPointer<BottomBarState> self(this);
  updates.onProgress = [self](double value) {
    if (!self) return;
    self->progress = value;
    self->notify();
  };
  updates.onStatus = [self, bean, resultText, target](TaskStatus status) {
    if (!self) return;
    switch (status) {
      case TaskStatus::complete:
        *resultText = l10n::join({tm::download, tm::done, tm::imageFileSavingPath, tm::colon}) +
                      QString::fromStdString(target.string());
        bean->localPath = QString::fromStdString(target.string());
        bean->state = ButtonState::complete;
        self->progress = -1;
        self->notify();
        break;
      case TaskStatus::failed:
      case TaskStatus::notFound:
        self->progress = -1;
        *resultText = l10n::join({tm::download, tm::fail});
        bean->state = ButtonState::fail;
        self->notify();
        break;
      case TaskStatus::waitingToRetry:
        self->progress = 0;
        self->notify();
        break;
      default: break;
    }
  };
  return downloads_.download(std::move(task), std::move(updates))
      .then(this, [this, bean, resultText](const DownloadOutcome&) {
        statusText = *resultText;
        notify();
        return bean;
      });
}

void BottomBarState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  network->dispose();
  downloads_.shutdown();
}

// ---- widgets ----

CheckNetwork::Glyph CheckNetwork::glyphOf(const QString& kind) {
  if (kind == QLatin1String("bluetooth")) return Glyph::bluetooth;
  if (kind == QLatin1String("wifi")) return Glyph::wifi;
  if (kind == QLatin1String("mobile")) return Glyph::mobile;
  if (kind == QLatin1String("ethernet")) return Glyph::vpnLock;
  if (kind == QLatin1String("vpn")) return Glyph::shield;
  return Glyph::wifiOff;
}

namespace {

MediaIcon iconOf(CheckNetwork::Glyph glyph) {
  switch (glyph) {
    case CheckNetwork::Glyph::bluetooth: return MediaIcon::bluetooth;
    case CheckNetwork::Glyph::wifi: return MediaIcon::wifi;
    case CheckNetwork::Glyph::mobile: return MediaIcon::mobileData;
    case CheckNetwork::Glyph::vpnLock: return MediaIcon::vpnLock;
    case CheckNetwork::Glyph::shield: return MediaIcon::shield;
    case CheckNetwork::Glyph::wifiOff: break;
  }
  return MediaIcon::wifiOff;
}

}  // namespace

CheckNetwork::CheckNetwork(CheckNetworkState& state, int size, QWidget* parent)
    : QWidget(parent), state_(state), size_(size) {
  setObjectName(QStringLiteral("checkNetwork"));
  setFixedSize(size, size);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("kinds"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("background:transparent;"));
  scroll->setFocusPolicy(Qt::NoFocus);  // an indicator: nothing in it to reach with Tab
  layout->addWidget(scroll);
  connect(&state_, &CheckNetworkState::changed, this, &CheckNetwork::rebuild);
  rebuild();
}

void CheckNetwork::rebuild() {
  auto* scroll = findChild<QScrollArea*>(QStringLiteral("kinds"));
  auto* column = new QWidget();
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const QString& kind : state_.kinds()) {
    auto* icon = new QLabel(column);
    icon->setObjectName(kind);
    icon->setFixedSize(size_, size_);
    const QColor colour = kind == QLatin1String("none") ? statusColors().off : statusColors().ok;
    icon->setPixmap(mediaPixmap(iconOf(glyphOf(kind)), colour, size_, devicePixelRatioF()));
    icon->setProperty("iconColor", colour);
    icon->setToolTip(kind);
    layout->addWidget(icon);
  }
  scroll->setWidget(column);
}

BottomBar::BottomBar(BottomBarState& state, QString text, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("bottomBar"));
  setFixedHeight(20);
  setAttribute(Qt::WA_StyledBackground);
  const ColorScheme& s = currentTheme().colorScheme;
  setStyleSheet(QStringLiteral("#bottomBar{background:%1;border-top:1px solid %2;}")
                    .arg(s.surfaceContainerHigh.name(), s.outlineVariant.name()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 4, 0);
  row->setSpacing(8);
  row->addWidget(new CheckNetwork(*state_.network, 16, this), 0, Qt::AlignVCenter);

  const QString small = QStringLiteral("color:%1;font-size:11px;").arg(s.onSurfaceVariant.name());
  auto* tip = new QLabel(text, this);
  tip->setObjectName(QStringLiteral("tip"));
  tip->setTextFormat(Qt::PlainText);
  tip->setStyleSheet(small);
  row->addWidget(tip);
  auto* status = new QLabel(this);
  status->setObjectName(QStringLiteral("status"));
  status->setTextFormat(Qt::PlainText);
  status->setStyleSheet(small);
  row->addWidget(status);

  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("progressArea"));
  auto* grid = new QGridLayout(area);
  auto* bar = new QProgressBar(area);
  bar->setObjectName(QStringLiteral("progressBar"));
  styleThinProgressBar(bar, 3);
  auto* percent = new QLabel(area);
  percent->setObjectName(QStringLiteral("percent"));
  percent->setTextFormat(Qt::PlainText);
  percent->setStyleSheet(QStringLiteral("color:%1;font-size:9px;").arg(s.onSurface.name()));
  // The bar lies low in the strip, the percentage above its middle.
  grid->setContentsMargins(0, 0, 0, 3);
  grid->addWidget(bar, 0, 0, Qt::AlignBottom);
  grid->addWidget(percent, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
  row->addWidget(area, 1);

  auto* version = new QToolButton(this);
  version->setObjectName(QStringLiteral("version"));
  version->setAutoRaise(true);
  version->setCursor(Qt::PointingHandCursor);
  version->setFixedHeight(20);
  version->setStyleSheet(QStringLiteral("QToolButton{color:%1;font-size:11px;border:none;padding:0 2px 0 16px;}"
                                        "QToolButton:hover{color:%2;}")
                             .arg(s.onSurfaceVariant.name(), s.primary.name()));
  auto* badge = new QLabel(l10n::tr(tm::newBadge), version);
  badge->setObjectName(QStringLiteral("newBadge"));
  badge->setTextFormat(Qt::PlainText);
  badge->setAlignment(Qt::AlignCenter);
  const FilledColors badgeColors = filledColors(statusColors().alert);
  badge->setStyleSheet(QStringLiteral("background:%1;color:%2;font-size:7px;font-weight:bold;border-radius:4px;"
                                      "padding:0 2px;")
                           .arg(badgeColors.fill.name(), badgeColors.text.name()));
  badge->adjustSize();
  badge->move(0, 0);
  row->addWidget(version);

  BottomBarState* model = &state_;
  connect(version, &QToolButton::clicked, this, [model] { model->pressVersion(); });
  connect(&state_, &BottomBarState::changed, this, &BottomBar::refresh);
  state_.setContext(this);
  refresh();
}

void BottomBar::setText(const QString& text) { findChild<QLabel*>(QStringLiteral("tip"))->setText(text); }

void BottomBar::refresh() {
  findChild<QLabel*>(QStringLiteral("status"))->setText(state_.statusText);
  auto* bar = findChild<QProgressBar*>(QStringLiteral("progressBar"));
  auto* percent = findChild<QLabel*>(QStringLiteral("percent"));
  const double progress = state_.progress;
  bar->setVisible(progress >= 0);
  if (progress == 0) {
    bar->setRange(0, 0);
  } else if (progress > 0) {
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::lround(progress * 1000)));
  }
  percent->setVisible(progress > 0);
  percent->setText(progress > 0 ? QString::number(std::lround(progress * 100)) + QLatin1Char('%') : QString());
  auto* version = findChild<QToolButton*>(QStringLiteral("version"));
  version->setText(state_.versionText + QStringLiteral("  "));
  auto* badge = version->findChild<QLabel*>(QStringLiteral("newBadge"));
  badge->setVisible(state_.hasUpdate);
  badge->raise();
}

}  // namespace lumiqo::ui::shell
