#include "ui/shell/player/video_player.h"

#include <stdexcept>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "base/logger.h"
#include "ui/media/ffmpeg_addin.h"
#include "ui/media/ffmpeg_probe.h"
#include "l10n/texts_player.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/core/configuration.h"
#include "ui/shell/player/player_icons.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/download_manager.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::shell {

using namespace widgets;

namespace tp = l10n::texts_player;
namespace fs = std::filesystem;

// ---- the handle ----

VideoPlayer::VideoPlayer(PlayerHooks hooks)
    : videoTrackUrl(std::make_shared<ValueWrap<QString>>()),
      audioTrackUrl(std::make_shared<ValueWrap<QString>>()),
      currentRequest(std::make_shared<ValueWrap<RequestPtr>>()),
      hooks_(std::move(hooks)) {}

VideoPlayer::~VideoPlayer() = default;

void VideoPlayer::change(RequestPtr request, const QString& video, const QString& audio) {
  currentRequest->value = request;
  videoTrackUrl->value = video;
  audioTrackUrl->value = audio;
  if (state_) state_->changeState(std::move(request), video, audio);
}

std::optional<bool> VideoPlayer::recVideoRunning() const {
  if (!state_) return std::nullopt;
  return recording_->running;
}

std::shared_ptr<media::FfmpegRunnerSession> VideoPlayer::session() const {
  return state_ ? recording_->session : nullptr;
}

void VideoPlayer::cancelSession() {
  if (state_) state_->cancelSession();
}

// ---- the state ----

VideoPlayerState::VideoPlayerState(VideoPlayer& handle, PlayerServices services, QWidget* context,
                                   AppConfiguration& settings, QObject* parent)
    : QObject(parent), handle_(handle), services_(services), context_(context), settings_(settings) {
  handle_.state_ = this;
}

MediaEngine& VideoPlayerState::player() {
  if (player_) return *player_;
  player_ = makeMediaEngine(services_.relay);
  connect(player_.get(), &MediaEngine::stateChanged, this, &VideoPlayerState::changed);
  // The track button counts as used once its track has really loaded.
  connect(player_.get(), &MediaEngine::trackLoaded, this, [this] {
    audioBtnPress_ = true;
    Q_EMIT changed();
  });
  connect(player_.get(), &MediaEngine::trackFailed, this,
          [this](const QString& reason) { setStatus(l10n::tr(tp::trackFailed) + reason, true); });
  Q_EMIT playerMade();
  return *player_;
}

VideoPlayerState::~VideoPlayerState() {
  if (handle_.state_ == this) handle_.state_ = nullptr;
  if (downloadDialog_) downloadDialog_->finish(std::nullopt);
}

void VideoPlayerState::changeState(RequestPtr request, const QString& videoTrackUrl, const QString& audioTrackUrl) {
  handle_.currentRequest->value = request;
  handle_.videoTrackUrl->value = videoTrackUrl;
  handle_.audioTrackUrl->value = audioTrackUrl;
  load(true);
}

void VideoPlayerState::loadHeld() { load(false); }

void VideoPlayerState::load(bool forgetSession) {
  audioTrackUrl_ = handle_.audioTrackUrl->value.value_or(QString());
  videoTrackUrl_ = handle_.videoTrackUrl->value.value_or(QString());
  configPath_ = QString::fromStdString(settings_.imageFileSavingPath());
  // Only video and audio reach the platform player: a picture or a page is never decoded by it.
  request_ = handle_.currentRequest->value.value_or(nullptr);
  if (!playableMedia(request_)) request_.reset();
  lastFailure_.clear();
  status_.clear();
  statusIsError_ = false;
  audioBtnPress_ = false;
  // A running recording goes on; the pane asks before it loads other media.
  if (forgetSession) handle_.recording_->session.reset();
  if (request_) openMedia(requestUrl());
  Q_EMIT changed();
}

QString VideoPlayerState::requestUrl() const {
  return request_ ? QString::fromStdString(request_->requestUrl()) : QString();
}

HeaderList VideoPlayerState::headersFor(const QString& url) const {
  if (douyinLive()) return {};
  return {{QByteArrayLiteral("referer"), url.toUtf8()}};
}

void VideoPlayerState::openMedia(const QString& url) { player().open(url, headersFor(requestUrl())); }

int VideoPlayerState::videoOraudio() const {
  if (!audioTrackUrl_.isEmpty()) return 2;
  if (!videoTrackUrl_.isEmpty()) return 1;
  return 0;
}

bool VideoPlayerState::douyinLive() const {
  return request_ && handle_.hooks_.liveStream && handle_.hooks_.liveStream(requestUrl());
}

QString VideoPlayerState::recordLabel() const {
  return recording() ? l10n::join({tp::stop, tp::lightVideo}) : l10n::tr(tp::lightVideo);
}

QString VideoPlayerState::trackLabel() const {
  const int kind = videoOraudio();
  if (!audioBtnPress_) return l10n::join({tp::no, kind == 1 ? tp::videoWord : tp::soundWord, tp::tryIt});
  return l10n::join({tp::the, kind == 1 ? tp::videoWord : tp::audioWord, tp::loaded});
}

void VideoPlayerState::onTrackButton() {
  const int kind = videoOraudio();
  if (kind == 2) {
    player().setExternalAudioTrack(audioTrackUrl_, headersFor(requestUrl()));
    return;
  }
  if (kind != 1) return;
  if (audioBtnPress_) {
    player().setExternalAudioTrack(requestUrl(), headersFor(requestUrl()));
    return;
  }
  // The video track becomes the media, and the request's own audio joins it.
  player().open(videoTrackUrl_, headersFor(requestUrl()));
  QPointer<VideoPlayerState> self(this);
  QTimer::singleShot(2, this, [self] {
    if (!self) return;
    self->player().setExternalAudioTrack(self->requestUrl(), self->headersFor(self->requestUrl()));
  });
}

void VideoPlayerState::buttonClick(bool value) {
  if (handle_.onButtonClick_) handle_.onButtonClick_(value);
}

void VideoPlayerState::toast(const QString& text, int ms) { Toast::show(context_, text, ms); }

void VideoPlayerState::setStatus(const QString& text, bool error) {
  status_ = text;
  statusIsError_ = error;
  Q_EMIT changed();
}

void VideoPlayerState::openAddInDialog() {
  if (handle_.hooks_.showAddInDialog) handle_.hooks_.showAddInDialog(context_, services_);
}

QString VideoPlayerState::getFileNameL(const QString& url) const {
  std::optional<QString> contentType;
  if (request_ && request_->response) contentType = QString::fromStdString(request_->response->headerContentType());
  if (!handle_.hooks_.fileName) throw std::invalid_argument("no file names for media addresses");
  return handle_.hooks_.fileName(url, contentType);
}

QString VideoPlayerState::saveffmpegFilePath(const QString& fileName) {
  const qsizetype at = fileName.indexOf(QLatin1Char('_'));
  return at < 0 ? fileName : fileName.left(at);
}

QString VideoPlayerState::saveffmpegFileSuffix(const QString& fileName) {
  const qsizetype at = fileName.lastIndexOf(QLatin1Char('.'));
  return at < 0 ? fileName : fileName.mid(at + 1);
}

QString VideoPlayerState::mergedSuffix(const QString& videoFileName) {
  // Containers ffmpeg writes a copied video and an AAC sound into; anything else (the fragments
  // of a split stream, transport streams, unknown names) becomes an MP4.
  static const QStringList kept = {QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
                                   QStringLiteral("mkv")};
  const QString suffix = saveffmpegFileSuffix(videoFileName).toLower();
  return kept.contains(suffix) ? suffix : QStringLiteral("mp4");
}

QString VideoPlayerState::recordingName(const QDateTime& when) {
  // The whole date and time: recordings of different days never come to one name.
  return when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".mp4");
}

std::optional<QString> VideoPlayerState::claimOutput(const QString& path, QString* why) const {
  DownloadManager* downloads = &services_.downloads;
  std::string error;
  // Neither a file in the folder nor a name a running download will put in place is replaced.
  auto claimed = claimFreeFile(
      fs::path(QDir::fromNativeSeparators(path).toStdString()),
      [downloads](const fs::path& p) { return downloads->isBusy(p); }, &error);
  if (!claimed) {
    if (why) *why = QString::fromStdString(error);
    return std::nullopt;
  }
  return QDir::toNativeSeparators(QString::fromStdString(claimed->string()));
}

// ---- download ----

void VideoPlayerState::onClick() {
  QPointer<VideoPlayerState> self(this);
  media::FfmpegAddIn::installed(services_.seams).then(this, [self](bool installed) {
    if (!self) return;
    if (!installed) {
      self->openAddInDialog();
      return;
    }
    self->showDownloadDialog();
  });
}

namespace {

// One row of the download dialog: icon, title, the address (up to five lines) and a switch.
QWidget* choiceRow(PlayerIcon icon, const QString& title, const QString& url, std::function<void(bool)> onChange,
                   const QString& name) {
  const theme::ColorScheme& s = theme::currentTheme().colorScheme;
  auto* row = new QWidget();
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(12);
  auto* picture = new QLabel(row);
  picture->setPixmap(playerPixmap(icon, s.primary, 24));
  layout->addWidget(picture, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  auto* heading = new QLabel(title, row);
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  texts->addWidget(heading);
  auto* address = new QLabel(url, row);
  address->setObjectName(QStringLiteral("url"));
  address->setTextFormat(Qt::PlainText);
  address->setWordWrap(true);
  address->setStyleSheet(QStringLiteral("color:%1;").arg(s.onSurfaceVariant.name()));
  // Five lines at most: long addresses are cut.
  address->setMaximumHeight(address->fontMetrics().lineSpacing() * 5 + 2);
  address->setMinimumWidth(440);
  address->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Long addresses without blanks break anywhere.
  QString breakable;
  for (QChar c : url) breakable += QString(c) + QChar(0x200B);
  address->setText(breakable);
  texts->addWidget(address);
  layout->addLayout(texts, 1);
  auto holder = ValueWrap<bool>::of(false);
  auto* toggle = new SwitchWidget(std::nullopt, holder, std::move(onChange), 1.0, row);
  toggle->setObjectName(QStringLiteral("switch"));
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}

}  // namespace

void VideoPlayerState::showDownloadDialog() {
  videoChoice_ = false;
  audioChoice_ = false;
  buttonClick(true);
  const int kind = videoOraudio();
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("downloadChoices"));
  content->setFixedSize(600, 200);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The video row holds the video (the request, or its separate video track); without a paired
  // track it is just the file.
  const l10n::Text videoTitle = kind == 0 ? tp::fileRowTitle : tp::videoRowTitle;
  QPointer<VideoPlayerState> self(this);
  column->addWidget(choiceRow(
      PlayerIcon::videoCall, l10n::tr(videoTitle), kind == 1 ? videoTrackUrl_ : requestUrl(),
      [self](bool on) {
        if (self) self->videoChoice_ = on;
      },
      QStringLiteral("videoRow")));
  if (kind == 1 || kind == 2) {
    column->addWidget(choiceRow(
        PlayerIcon::musicNote, l10n::tr(tp::audioRowTitle), kind == 1 ? requestUrl() : audioTrackUrl_,
        [self](bool on) {
          if (self) self->audioChoice_ = on;
        },
        QStringLiteral("audioRow")));
  }
  column->addStretch(1);
  downloadDialog_ = utils::showConfirmMyDialog(
      context_, content,
      [self] {
        if (self) self->buttonClick(false);
      },
      [self] {
        if (self) self->onConfirm();
      },
      l10n::join({tp::selectFile, tp::download}));
}

struct VideoPlayerState::ConfirmRun {
  bool video = false;
  bool audio = false;
  QString videoUrl;
  QString audioUrl;
  std::shared_ptr<Download> videoDownload;
  std::shared_ptr<Download> audioDownload;
};

void VideoPlayerState::onConfirm() {
  buttonClick(false);
  QPointer<VideoPlayerState> self(this);
  media::FfmpegAddIn::installed(services_.seams).then(this, [self](bool installed) {
    if (!self) return;
    if (!installed) {
      self->openAddInDialog();
      return;
    }
    self->confirmChoices();
  });
}

void VideoPlayerState::confirmChoices() {
  if (!videoChoice_ && !audioChoice_) {
    toast(l10n::join({tp::download, tp::unselected}));
    return;
  }
  auto run = std::make_shared<ConfirmRun>();
  run->video = videoChoice_;
  run->audio = audioChoice_;
  const int kind = videoOraudio();
  run->videoUrl = kind == 1 ? videoTrackUrl_ : requestUrl();
  run->audioUrl = kind == 2 ? audioTrackUrl_ : kind == 1 ? requestUrl() : QString();
  status_.clear();
  if (!run->video) {
    confirmAudio(run);
    return;
  }
  if (run->videoUrl.isEmpty()) {
    toast(l10n::tr(tp::notVideoUrl));
    return;
  }
  setStatus(l10n::tr(tp::step1));
  QString name;
  try {
    name = getFileNameL(run->videoUrl);
  } catch (const std::exception& e) {
    logWarn("no file name for the video address: {}", e.what());
    toast(l10n::join({tp::download, tp::fail}), 2000);
    setStatus(QString());
    return;
  }
  run->videoDownload = std::make_shared<Download>(Download{run->videoUrl, name});
  QPointer<VideoPlayerState> self(this);
  downloadFile(run->videoDownload).then(this, [self, run](std::shared_ptr<Download>) {
    if (self) self->confirmAudio(run);
  });
}

void VideoPlayerState::confirmAudio(std::shared_ptr<ConfirmRun> run) {
  if (!run->audio) {
    confirmEnd(run);
    return;
  }
  if (run->audioUrl.isEmpty()) {
    toast(l10n::tr(tp::notAudioUrl));
    return;
  }
  QString name;
  try {
    name = getFileNameL(run->audioUrl);
  } catch (const std::exception& e) {
    logWarn("no file name for the audio address: {}", e.what());
    toast(l10n::join({tp::download, tp::fail}), 2000);
    return;
  }
  run->audioDownload = std::make_shared<Download>(Download{run->audioUrl, name});
  setStatus(l10n::tr(tp::step2));
  QPointer<VideoPlayerState> self(this);
  downloadFile(run->audioDownload).then(this, [self, run](std::shared_ptr<Download>) {
    if (self) self->confirmEnd(run);
  });
}

void VideoPlayerState::confirmEnd(std::shared_ptr<ConfirmRun> run) {
  if (run->video && run->audio) {
    merge(run);
    return;
  }
  const auto& bean = run->video ? run->videoDownload : run->audioDownload;
  if (bean && !bean->localPath.isEmpty() && QFileInfo(bean->localPath).isFile()) setStatus(bean->localPath);
}

void VideoPlayerState::mergeFailed(const QString& why) {
  ConfirmDialogOptions options;
  options.title = l10n::tr(tp::prompt);
  QString content = l10n::join({tp::mergeFiles, tp::fail}) + lastFailure_;
  if (!why.isEmpty()) content += QLatin1Char('\n') + why;
  options.content = content;
  options.prompt = true;
  showConfirmDialog(context_, options);
  setStatus(QString());
}

void VideoPlayerState::merge(std::shared_ptr<ConfirmRun> run) {
  if (run->videoDownload->localPath.isEmpty() || run->audioDownload->localPath.isEmpty()) {
    // A track did not download: nothing to put together; the notice gives the download's reason.
    merging_ = false;
    Q_EMIT changed();
    mergeFailed(QString());
    return;
  }
  merging_ = true;
  setStatus(l10n::tr(tp::step3));
  // The files the downloads wrote (their names may have been made free).
  const QString videoName = QFileInfo(run->videoDownload->localPath).fileName();
  const QString audioName = QFileInfo(run->audioDownload->localPath).fileName();
  const QString name = fitFileName(saveffmpegFilePath(videoName) + QLatin1Char('_') + saveffmpegFilePath(audioName) +
                                   QLatin1Char('.') + mergedSuffix(videoName));
  QString claimError;
  const std::optional<QString> claimed =
      claimOutput(QDir::toNativeSeparators(configPath_ + QLatin1Char('/') + name), &claimError);
  if (!claimed) {
    merging_ = false;
    Q_EMIT changed();
    mergeFailed(l10n::tr(tp::outputNotWritable) + claimError);
    return;
  }
  const QString output = *claimed;
  media::FfmpegCommand command;
  command.task = QStringLiteral("merge");
  command.inputs.push_back(media::FfmpegInput::file(run->videoDownload->localPath));
  command.inputs.push_back(media::FfmpegInput::file(run->audioDownload->localPath));
  command.arguments.push_back(std::make_shared<media::OverwriteArgument>());
  command.arguments.push_back(std::make_shared<media::CustomArgument>(
      QStringList{QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                  QStringLiteral("-strict"), QStringLiteral("experimental")}));
  command.outputFilepath = output;
  command.progress = false;
  QPointer<VideoPlayerState> self(this);
  // The session tells why a run failed; its completion always comes after runAsync has returned.
  auto session = std::make_shared<std::weak_ptr<media::FfmpegRunnerSession>>();
  *session = services_.ffmpeg.runAsync(std::move(command), [self, session, output](std::optional<QString> file) {
    if (!self) {
      if (!file) QFile::remove(output);
      return;
    }
    if (!file) {
      self->merging_ = false;
      Q_EMIT self->changed();
      QFile::remove(output);  // the claimed name, or what ffmpeg left of it
      const std::shared_ptr<media::FfmpegRunnerSession> run = session->lock();
      self->mergeFailed(run ? run->failure() : QString());
      return;
    }
    self->checkMerged(*file);
  });
}

void VideoPlayerState::checkMerged(const QString& file) {
  // ffmpeg ends well also when the "video" was a second sound track: the merged file counts only
  // when it holds a picture and a sound.
  QPointer<VideoPlayerState> self(this);
  media::probeFfmpegInput(this, services_.ffmpeg.programFile(), services_.seams.programVerifier(), file)
      .then(this, [self, file](std::optional<QString> report) {
        if (!self) return;
        self->merging_ = false;
        Q_EMIT self->changed();
        const media::MediaStreams streams = report ? media::parseFfmpegStreams(*report) : media::MediaStreams{};
        if (streams.video && streams.audio) {
          self->toast(l10n::join({tp::mergeFiles, tp::success}));
          self->setStatus(file);
          return;
        }
        QFile::remove(file);
        self->mergeFailed(!report          ? l10n::tr(tp::mergeUnchecked)
                          : !streams.video ? l10n::tr(tp::mergedNoVideo)
                                           : l10n::tr(tp::mergedNoAudio));
      });
}

QFuture<std::shared_ptr<VideoPlayerState::Download>> VideoPlayerState::downloadFile(std::shared_ptr<Download> bean) {
  DownloadTask task;
  task.url = bean->url;
  task.filename = bean->fileName;
  task.directory = fs::path(configPath_.toStdString());
  task.headers = {{QByteArrayLiteral("referer"), bean->url.toUtf8()}};
  task.allowPause = true;
  // Two tracks whose addresses end in one name ("…/track.mp4") become two files.
  task.freeName = true;
  const QString folder = configPath_;
  QPointer<VideoPlayerState> self(this);
  DownloadUpdates updates;
  updates.onProgress = [self](double progress) {
    if (!self) return;
    self->progress_ = progress;
    Q_EMIT self->changed();
  };
  updates.onStatus = [self](TaskStatus status) {
    if (!self) return;
    if (status != TaskStatus::notFound && status != TaskStatus::failed) self->lastFailure_.clear();
    // A finished download leaves no bar behind.
    if (isFinal(status)) self->progress_ = -1;
    Q_EMIT self->changed();
  };
  return services_.downloads.download(std::move(task), std::move(updates))
      .then(this, [self, bean](const DownloadOutcome& outcome) {
        const bool complete = outcome.status == TaskStatus::complete;
        bean->localPath =
            complete ? QDir::toNativeSeparators(QString::fromStdString(outcome.path.string())) : QString();
        if (self && (outcome.status == TaskStatus::failed || outcome.status == TaskStatus::notFound)) {
          // The toast and the merge's notice say why.
          self->lastFailure_ =
              l10n::join({tp::download, tp::fail}) + QStringLiteral(": ") + downloadFailureText(outcome);
          self->toast(self->lastFailure_, 4000);
          self->merging_ = false;
          self->status_.clear();
          Q_EMIT self->changed();
        }
        return bean;
      });
}

// ---- live recording ----

void VideoPlayerState::recVideoClick() {
  if (recording()) {
    cancelSession();
    return;
  }
  QPointer<VideoPlayerState> self(this);
  media::FfmpegAddIn::installed(services_.seams).then(this, [self](bool installed) {
    if (!self) return;
    if (!installed) {
      self->openAddInDialog();
      return;
    }
    if (!self->recording()) self->startRecording();
  });
}

void VideoPlayerState::startRecording() {
  std::shared_ptr<VideoPlayer::Recording> recording = handle_.recording_;
  recording->running = true;
  const std::uint64_t run = handle_.nextRun_++;
  recording->run = run;
  Q_EMIT changed();
  setStatus(l10n::join({tp::running, tp::lightVideo}));
  const QString folder = QDir::toNativeSeparators(configPath_ + QStringLiteral("/Rec/"));
  QDir().mkpath(folder);
  QString claimError;
  const std::optional<QString> claimed = claimOutput(folder + recordingName(QDateTime::currentDateTime()), &claimError);
  const QString output = claimed.value_or(QString());
  const QString url = requestUrl();

  media::FfmpegCommand command;
  command.task = QStringLiteral("record");
  command.arguments.push_back(std::make_shared<media::OverwriteArgument>());
  // The address stays one argument, whatever it holds.
  command.arguments.push_back(std::make_shared<media::CustomArgument>(
      QStringList{QStringLiteral("-i"), url, QStringLiteral("-c"), QStringLiteral("copy")}));
  command.outputFilepath = output;
  command.progress = true;

  QPointer<VideoPlayerState> self(this);
  auto onEnd = [self, recording, run, output](std::optional<QString> file) {
    if (!file && !output.isEmpty() && QFileInfo(output).size() == 0) QFile::remove(output);
    // The flag belongs to this run only while no later recording has taken it.
    const bool current = recording->run == run;
    if (current) {
      recording->running = false;
      recording->run = 0;
      recording->session.reset();
    }
    if (!self) return;
    self->merging_ = false;
    Q_EMIT self->changed();
    if (file) {
      self->toast(l10n::join({tp::lightVideo, tp::success}));
      self->setStatus(*file);
      return;
    }
    ConfirmDialogOptions options;
    options.title = l10n::tr(tp::prompt);
    options.content = l10n::join({tp::lightVideo, tp::fail}) + self->lastFailure_;
    options.prompt = true;
    showConfirmDialog(self->context_, options);
    if (current) self->setStatus(QString());
  };
  if (!claimed) {
    logWarn("the recording has no file to go to: {}", claimError.toStdString());
    lastFailure_ = QStringLiteral(": ") + l10n::tr(tp::outputNotWritable) + claimError;
    onEnd(std::nullopt);
    lastFailure_.clear();
    return;
  }
  if (!media::isFfmpegReadableUrl(url)) {
    logWarn("a live stream that is not http or https is not recorded");
    onEnd(std::nullopt);
    return;
  }
  recording->session = services_.ffmpeg.runAsync(std::move(command), onEnd);
}

void VideoPlayerState::cancelSession() {
  VideoPlayer::Recording& recording = *handle_.recording_;
  if (recording.session) recording.session->cancel();
  recording.running = false;
  recording.run = 0;
  status_.clear();
  Q_EMIT changed();
}

// ---- the status line ----

void VideoPlayerState::onStatusTap() {
  if (configPath_.isEmpty() || !status_.contains(configPath_)) return;
  const QString path = status_;
  services_.seams.clipboard().setText(path);
  toast(l10n::tr(tp::copied));
  QPointer<VideoPlayerState> self(this);
  if (!handle_.hooks_.openFile) return;
  handle_.hooks_.openFile(services_.seams.fileOpener(), path).then(this, [self](platform::ProcessResult result) {
    if (self && result.exitCode != 1) self->toast(l10n::join({tp::openFile, tp::fail}), 4000);
  });
}

}  // namespace lumiqo::ui::shell
