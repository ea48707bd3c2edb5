#include "ui/shell/settings/ffmpeg_setting.h"

#include <filesystem>
#include <memory>

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLockFile>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "base/logger.h"
#include "ui/media/ffmpeg_addin.h"
#include "l10n/texts.h"
#include "l10n/texts_media.h"
#include "ui/widgets/dialogs.h"
#include "ui/shell/capture/media_icons.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/icon_button.h"
#include "ui/shell/capture/media_utils.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::shell {

using namespace theme;
using namespace widgets;

namespace fs = std::filesystem;
namespace tm = l10n::texts_media;

namespace {

// One install: it holds the install lock from its start to its end and outlives the page that
// started it; it reports to the page while the page exists.
class AddInInstallJob : public QObject {
 public:
  // `seams` outlive the job.
  AddInInstallJob(FfmpegSettingState* page, DownloadManager& downloads, const Seams& seams)
      : page_(page), downloads_(downloads), seams_(seams) {}

  // The whole install: the archive from the private folder, or downloaded there first.
  void install() {
    support_ = seams_.folders().applicationSupport;
    if (!takeLock()) return;
    std::optional<fs::path> privateDir = seams_.folders().privateTemp();
    if (!privateDir) {
      logWarn("the ffmpeg add-in cannot be downloaded: there is no private folder for it");
      downloadFailed(QStringLiteral("there is no private folder for the download"));
      return;
    }
    const fs::path archive = *privateDir / "ffmpeg.zip";
    std::error_code ec;
    if (fs::is_regular_file(archive, ec)) {
      extract(archive);
      return;
    }
    const std::string& address = seams_.endpoints().addin;
    if (address.empty()) {
      logWarn("the ffmpeg add-in cannot be downloaded: there is no download address");
      downloadFailed(QStringLiteral("there is no download address"));
      return;
    }
    auto bean = std::make_shared<DownloadRecord>();
    bean->url = QString::fromStdString(address);
    bean->fileName = QStringLiteral("ffmpeg.zip");
    bean->state = ButtonState::download;
    QPointer<AddInInstallJob> self(this);
    auto done = utils::downloadFile(
        downloads_, bean,
        [self](double value) {
          if (self) self->progress(value);
        },
        QString::fromStdString(privateDir->string()), seams_.folders());
    done.then(this, [this](std::shared_ptr<DownloadRecord> finished) {
      std::error_code exists;
      if (!finished->localPath.isEmpty() && fs::is_regular_file(finished->localPath.toStdString(), exists)) {
        status(l10n::join({tm::download, tm::success}));
        progress(1);
        extract(finished->localPath.toStdString());
      } else {
        downloadFailed(finished->error);
      }
    });
  }

 private:
  bool takeLock() {
    std::error_code ec;
    fs::create_directories(media::FfmpegAddIn::lockPath(seams_.folders()).parent_path(), ec);
    lock_ =
        std::make_unique<QLockFile>(QString::fromStdString(media::FfmpegAddIn::lockPath(seams_.folders()).string()));
    // An install may take long: only a lock whose process has gone counts as stale.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return true;
    lock_.reset();
    logInfo("another install of the ffmpeg add-in runs; this one waits for it and checks again");
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
      QLockFile probe(QString::fromStdString(media::FfmpegAddIn::lockPath(seams_.folders()).string()));
      probe.setStaleLockTime(0);
      if (!probe.tryLock(0)) return;
      probe.unlock();
      poll->stop();
      end(true);
    });
    poll->start(200);
    return false;
  }

  void extract(const fs::path& archive) {
    progress(0);
    status(l10n::tr(tm::extractFile));
    auto* watcher = new QFutureWatcher<media::FfmpegAddIn::InstallResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, archive] {
      media::FfmpegAddIn::InstallResult result = watcher->result();
      if (!result.installed) {
        logWarn("the ffmpeg add-in archive {} gave no program: {}", archive.string(), result.error);
        // An archive that gives no program that may run is of no use to the next install.
        std::error_code ec;
        fs::remove(archive, ec);
        failed(QString::fromStdString(result.error));
      }
      progress(-1);
      status(l10n::tr(tm::done));
      end(true);
    });
    const fs::path target = support_;
    watcher->setFuture(QtConcurrent::run([archive, target, &verifier = seams_.programVerifier()] {
      return media::FfmpegAddIn::installFromArchive(archive, target, verifier);
    }));
  }

  void downloadFailed(const QString& reason) {
    status(l10n::join({tm::download, tm::fail}));
    failed(reason);
    end(false);
  }

  void failed(const QString& reason) {
    if (page_) page_->setFailure(l10n::tr(tm::installFailed) + reason);
  }

  void progress(double value) {
    if (page_) page_->setProgress(value);
  }
  void status(const QString& text) {
    if (page_) page_->setStatus(text);
  }

  // Releases the lock; with `check` the page checks again.
  void end(bool check) {
    if (lock_) lock_->unlock();
    lock_.reset();
    if (page_) page_->setBusy(false);
    if (check && page_) page_->refreshState();
    deleteLater();
  }

  QPointer<FfmpegSettingState> page_;
  DownloadManager& downloads_;
  const Seams& seams_;
  std::unique_ptr<QLockFile> lock_;
  fs::path support_;
};

}  // namespace

// ---- state ----

FfmpegSettingState::FfmpegSettingState(DownloadManager& downloads, Seams& seams, QObject* parent)
    : QObject(parent), downloads_(downloads), seams_(seams) {}

void FfmpegSettingState::refreshState() {
  installing_ = false;
  const unsigned check = ++checks_;
  auto* watcher = new QFutureWatcher<bool>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, check] {
    watcher->deleteLater();
    if (check != checks_) return;  // a later check answers
    status_.clear();
    installed_ = watcher->result();
    Q_EMIT changed();
  });
  watcher->setFuture(media::FfmpegAddIn::installed(seams_));
}

void FfmpegSettingState::install() {
  installing_ = true;
  failure_.clear();
  busy_ = true;
  progress_ = 0;
  status_ = l10n::tr(tm::downloading);
  Q_EMIT statusChanged(status_);
  Q_EMIT changed();
  (new AddInInstallJob(this, downloads_, seams_))->install();
}

void FfmpegSettingState::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  Q_EMIT progressChanged(progress_);
}

void FfmpegSettingState::setFailure(const QString& reason) {
  failure_ = reason;
  Q_EMIT changed();
}

void FfmpegSettingState::setProgress(double progress) {
  if (progress_ == progress) return;
  progress_ = progress;
  Q_EMIT progressChanged(progress);
}

void FfmpegSettingState::setStatus(const QString& status) {
  if (status_ == status) return;
  status_ = status;
  Q_EMIT statusChanged(status);
}

QString FfmpegSettingState::buttonLabel() const {
  if (installing_) return status_;
  if (installed_) return l10n::join({tm::twoBlanks, tm::again, tm::install, tm::twoBlanks});
  return l10n::join({tm::blank, tm::now, tm::install, tm::blank});
}

QString FfmpegSettingState::stateLine() const {
  return l10n::join({tm::ffmpegWord, tm::addIn, tm::blank, installed_ ? tm::installed : tm::uninstalled});
}

// ---- page ----

namespace {

// The add-in's logo in its state's colour with the small state mark at its lower right.
class AddInLogo : public QWidget {
 public:
  explicit AddInLogo(QWidget* parent) : QWidget(parent) { setFixedSize(92, 72); }
  void setInstalled(bool installed) {
    installed_ = installed;
    update();
  }
  bool installedLook() const { return installed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor colour = installed_ ? statusColors().ok : statusColors().error;
    p.drawPixmap(0, 1, mediaPixmap(MediaIcon::ffmpegLogo, colour, 70, devicePixelRatioF()));
    p.drawPixmap(
        72, 54,
        mediaPixmap(installed_ ? MediaIcon::downloadDone : MediaIcon::linkOff, colour, 18, devicePixelRatioF()));
  }

 private:
  bool installed_ = false;
};

}  // namespace

FfmpegSettingPage::FfmpegSettingPage(DownloadManager& downloads, Seams& seams, bool embedded, QWidget* parent)
    : QWidget(parent), embedded_(embedded), state_(new FfmpegSettingState(downloads, seams, this)) {
  setObjectName(QStringLiteral("ffmpegSetting"));
  setFixedSize(kWidth, kHeight);
  const ColorScheme& scheme = currentTheme().colorScheme;
  if (!embedded_) {
    // The theme's hover colour: the text colour faintly over the dialog's surface.
    QColor hover = scheme.onSurface;
    hover.setAlphaF(0.08);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ffmpegSetting{background:%1;border-radius:8px;}").arg(hover.name(QColor::HexArgb)));
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 8, 14, 10);
  column->setSpacing(4);

  auto* logo = new AddInLogo(this);
  logo->setObjectName(QStringLiteral("logo"));
  column->addWidget(logo, 0, Qt::AlignHCenter);

  auto* description = new QLabel(l10n::tr(tm::ffmpegDescription), this);
  description->setObjectName(QStringLiteral("description"));
  description->setTextFormat(Qt::PlainText);
  description->setWordWrap(true);
  description->setStyleSheet(QStringLiteral("font-size:11px;color:%1;").arg(scheme.onSurfaceVariant.name()));
  column->addWidget(description);

  auto* stateLine = new QLabel(this);
  stateLine->setObjectName(QStringLiteral("stateLine"));
  stateLine->setTextFormat(Qt::PlainText);
  stateLine->setAlignment(Qt::AlignCenter);
  column->addWidget(stateLine);

  // Why the last install failed, until the next one starts.
  auto* failure = new QLabel(this);
  failure->setObjectName(QStringLiteral("installFailure"));
  failure->setTextFormat(Qt::PlainText);
  failure->setWordWrap(true);
  failure->setAlignment(Qt::AlignCenter);
  failure->setStyleSheet(QStringLiteral("font-size:11px;color:%1;").arg(statusColors().error.name()));
  failure->hide();
  column->addWidget(failure);

  // The progress area: the status of the step above a thin bar.
  auto* progressArea = new QWidget(this);
  progressArea->setObjectName(QStringLiteral("progressArea"));
  progressArea->setFixedHeight(24);
  auto* stack = new QVBoxLayout(progressArea);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(3);
  auto* overText = new QLabel(progressArea);
  overText->setObjectName(QStringLiteral("progressStatus"));
  overText->setTextFormat(Qt::PlainText);
  overText->setAlignment(Qt::AlignCenter);
  overText->setStyleSheet(QStringLiteral("font-size:11px;color:%1;").arg(scheme.onSurfaceVariant.name()));
  auto* bar = new QProgressBar(progressArea);
  bar->setObjectName(QStringLiteral("progressBar"));
  styleThinProgressBar(bar, 4);
  stack->addWidget(overText);
  stack->addWidget(bar);
  column->addWidget(progressArea);

  auto* button = new QPushButton(this);
  button->setObjectName(QStringLiteral("installButton"));
  button->setIcon(mediaIcon(MediaIcon::download, scheme.onPrimary, 16));
  button->setProperty("role", "filled");
  button->setCursor(Qt::PointingHandCursor);
  column->addStretch(1);
  column->addWidget(button, 0, Qt::AlignHCenter);

  connect(button, &QPushButton::clicked, state_, &FfmpegSettingState::install);
  connect(state_, &FfmpegSettingState::changed, this, &FfmpegSettingPage::repaintPage);
  connect(state_, &FfmpegSettingState::progressChanged, this, &FfmpegSettingPage::repaintProgress);
  connect(state_, &FfmpegSettingState::statusChanged, this, &FfmpegSettingPage::repaintProgress);
  repaintPage();
  state_->initState();
}

void FfmpegSettingPage::repaintPage() {
  const bool installed = state_->installed();
  findChild<AddInLogo*>(QStringLiteral("logo"))->setInstalled(installed);
  auto* stateLine = findChild<QLabel*>(QStringLiteral("stateLine"));
  stateLine->setText(state_->stateLine());
  stateLine->setStyleSheet(
      QStringLiteral("color:%1;font-weight:bold;").arg((installed ? statusColors().ok : statusColors().error).name()));
  auto* failure = findChild<QLabel*>(QStringLiteral("installFailure"));
  failure->setText(state_->failure());
  failure->setVisible(!state_->failure().isEmpty());
  shownButtonLabel_ = state_->buttonLabel();
  findChild<QPushButton*>(QStringLiteral("installButton"))->setText(shownButtonLabel_);
  repaintProgress();
}

void FfmpegSettingPage::repaintProgress() {
  const double progress = state_->progress();
  const bool shown = progress >= 0 && progress < 1;
  auto* bar = findChild<QProgressBar*>(QStringLiteral("progressBar"));
  auto* text = findChild<QLabel*>(QStringLiteral("progressStatus"));
  bar->setVisible(shown);
  text->setVisible(shown);
  if (!shown) return;
  if (progress == 0 && state_->busy()) {
    bar->setRange(0, 0);
  } else {
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(progress * 1000));
  }
  text->setText(state_->status());
}

QPointer<ModalDialog> FfmpegSettingPage::showFfmpegAddInDialog(QWidget* context, DownloadManager& downloads,
                                                               Seams& seams) {
  auto* card = new DialogCard();
  card->setObjectName(QStringLiteral("ffmpegAddInDialog"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(18, 14, 18, 18);
  layout->setSpacing(10);

  const ColorScheme& scheme = currentTheme().colorScheme;
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(8);
  auto* icon = new QLabel(card);
  icon->setPixmap(mediaPixmap(MediaIcon::settings, scheme.onSurface, 20));
  titleRow->addWidget(icon);
  auto* title = new QLabel(l10n::tr(tm::addInDialogTitle), card);
  title->setObjectName(QStringLiteral("title"));
  title->setTextFormat(Qt::PlainText);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSize(14);
  title->setFont(bold);
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  auto* close = new QPushButton(card);
  close->setObjectName(QStringLiteral("close"));
  widgets::setControlName(close, l10n::tr(l10n::texts::close));
  close->setIcon(mediaIcon(MediaIcon::close, scheme.onSurface, 18));
  close->setFlat(true);
  close->setFixedSize(28, 28);
  close->setCursor(Qt::PointingHandCursor);
  titleRow->addWidget(close);
  layout->addLayout(titleRow);

  auto* scroll = new QScrollArea(card);
  scroll->setObjectName(QStringLiteral("content"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(false);
  scroll->setAttribute(Qt::WA_TranslucentBackground);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(new FfmpegSettingPage(downloads, seams, false));
  // It shrinks and scrolls when the window is smaller than the page.
  scroll->setMinimumSize(120, 80);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  layout->addWidget(scroll);

  auto* dialog = new ModalDialog(context, card, false, l10n::tr(tm::addInDialogTitle), QString());
  QPointer<ModalDialog> guard(dialog);
  QObject::connect(close, &QPushButton::clicked, dialog, [guard] {
    if (guard) guard->finish(std::nullopt);
  });
  return guard;
}

}  // namespace lumiqo::ui::shell
