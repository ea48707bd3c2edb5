#include "ui/shell/capture/previewer.h"

#include "ui/theme/contrast.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts.h"
#include "l10n/texts_player.h"
#include "l10n/texts_request.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/safe_image.h"
#include "ui/widgets/icon_button.h"
#include "ui/engine/capture_budget.h"
#include "ui/shell/capture/media_utils.h"
#include "ui/shell/player/player_icons.h"
#include "ui/shell/capture/player_hooks.h"
#include "ui/theme/fluent_app.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

using namespace theme;
using namespace widgets;

namespace journal = testing::journal;

namespace tp = l10n::texts_player;

namespace {

QFuture<bool> ready(bool value) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(value);
  promise.finish();
  return promise.future();
}

QWidget* iconLabel(PlayerIcon icon, const QColor& color, QWidget* parent, int size = 48) {
  auto* label = new QLabel(parent);
  label->setPixmap(playerPixmap(icon, color, size));
  label->setAlignment(Qt::AlignCenter);
  label->setProperty("icon", static_cast<int>(icon));
  return label;
}

QNetworkAccessManager& imageNetwork() {
  static QNetworkAccessManager* network = [] {
    auto* manager = new QNetworkAccessManager(QCoreApplication::instance());
    manager->setProxy(QNetworkProxy::NoProxy);
    return manager;
  }();
  return *network;
}

// A picture fetched from its address: the progress while it loads, the picture scaled down to
// fit once it has arrived, a red error icon when it cannot be had.
class NetworkImage : public QWidget {
 public:
  // `body`: the captured bytes of the picture; without them it is fetched from `url`.
  NetworkImage(const QString& url, bool svg, const Bytes* body, QWidget* parent) : QWidget(parent), svg_(svg) {
    setObjectName(QStringLiteral("networkImage"));
    setMinimumSize(48, 48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (!svg_) {
      spinner_ = new LoadingIndicator(this, 40);
      spinner_->hide();
    }
    if (body) {
      setProperty("source", QStringLiteral("body"));
      display(QByteArray(reinterpret_cast<const char*>(body->data()), static_cast<qsizetype>(body->size())), true);
      return;
    }
    setProperty("source", QStringLiteral("network"));
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
      // Only web addresses are fetched.
      phase_ = QStringLiteral("failed");
      setProperty("phase", phase_);
      return;
    }
    reply_ = imageNetwork().get(QNetworkRequest(address));
    reply_->setParent(this);
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
      received_ = received;
      total_ = total;
      // With a size the ring shows the share; without one the indicator just moves.
      if (spinner_) spinner_->setVisible(total <= 0 && isVisible());
      update();
    });
    connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
  }

  // "loading", "shown" or "failed".
  QString phase() const { return phase_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (phase_ == QLatin1String("loading")) {
      if (svg_) {
        const QPixmap icon = playerPixmap(PlayerIcon::imageSearch, statusColors().ok, 48);
        p.drawPixmap(QPointF(box.center().x() - 24, box.center().y() - 24), icon);
      } else if (total_ > 0) {
        const double fraction = std::clamp(double(received_) / double(total_), 0.0, 1.0);
        QRectF ring(box.center().x() - 20, box.center().y() - 20, 40, 40);
        p.setPen(QPen(currentTheme().colorScheme.outlineVariant, 4));
        p.drawEllipse(ring);
        p.setPen(QPen(currentTheme().colorScheme.primary, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, 90 * 16, -static_cast<int>(fraction * 360 * 16));
      }
      return;
    }
    if (phase_ == QLatin1String("failed")) {
      const QPixmap icon = playerPixmap(PlayerIcon::error, statusColors().error, 48);
      p.drawPixmap(QPointF(box.center().x() - 24, box.center().y() - 24), icon);
      return;
    }
    QSizeF natural = svg_ ? QSizeF(renderer_->defaultSize()) : QSizeF(image_.size());
    if (natural.isEmpty()) natural = box.size();
    QSizeF fitted = natural;
    if (fitted.width() > box.width() || fitted.height() > box.height()) fitted.scale(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2, fitted.width(),
                        fitted.height());
    if (svg_)
      renderer_->render(&p, target);
    else
      p.drawImage(target, image_);
  }

  void resizeEvent(QResizeEvent*) override {
    if (spinner_) spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  }

  void showEvent(QShowEvent*) override {
    // The indicator moves without a value while the size is not known.
    if (spinner_ && phase_ == QLatin1String("loading") && total_ <= 0) spinner_->show();
  }

 private:
  void finished() {
    const QByteArray bytes = reply_->readAll();
    const bool ok = reply_->error() == QNetworkReply::NoError;
    reply_->deleteLater();
    reply_ = nullptr;
    display(bytes, ok);
  }

  void display(const QByteArray& bytes, bool ok) {
    if (spinner_) spinner_->hide();
    if (ok && svg_) {
      // Drawn without anything it names outside itself.
      std::optional<QByteArray> safe = widgets::safe_image::selfContainedSvg(bytes);
      renderer_ = new QSvgRenderer(safe.value_or(QByteArray()), this);
      phase_ = safe && renderer_->isValid() ? QStringLiteral("shown") : QStringLiteral("failed");
    } else if (ok) {
      image_ = widgets::safe_image::decode(bytes);
      phase_ = !image_.isNull() ? QStringLiteral("shown") : QStringLiteral("failed");
    } else {
      phase_ = QStringLiteral("failed");
    }
    setProperty("phase", phase_);
    update();
  }

  bool svg_;
  QNetworkReply* reply_ = nullptr;
  LoadingIndicator* spinner_ = nullptr;
  QSvgRenderer* renderer_ = nullptr;
  QImage image_;
  qint64 received_ = 0;
  qint64 total_ = -1;
  QString phase_ = QStringLiteral("loading");
};

}  // namespace

// ---- the handle ----

Previewer::Previewer()
    : videoTrackUrl(std::make_shared<ValueWrap<QString>>()),
      audioTrackUrl(std::make_shared<ValueWrap<QString>>()),
      currentRequest(std::make_shared<ValueWrap<RequestPtr>>()),
      readyVideo(std::make_shared<ValueWrap<bool>>()) {}

Previewer::~Previewer() = default;

QFuture<bool> Previewer::change(RequestPtr request, const QString& video, const QString& audio) {
  if (!state_) {
    currentRequest->value = std::move(request);
    videoTrackUrl->value = video;
    audioTrackUrl->value = audio;
    return ready(true);
  }
  return state_->change(std::move(request), video, audio);
}

void Previewer::setReadyVideo(bool flag) {
  readyVideo->value = flag;
  if (state_) state_->changeState();
}

PreviewerState& Previewer::ensureState() {
  if (!state_) state_ = std::make_unique<PreviewerState>(*this);
  return *state_;
}

// ---- the state ----

PreviewerState::PreviewerState(Previewer& handle) : handle_(handle) {}

PreviewerState::~PreviewerState() = default;

QFuture<bool> PreviewerState::change(RequestPtr request, const QString& video, const QString& audio) {
  const RequestPtr previousRequest = handle_.currentRequest->value.value_or(nullptr);
  const std::optional<QString> previousVideo = handle_.videoTrackUrl->value;
  const std::optional<QString> previousAudio = handle_.audioTrackUrl->value;
  handle_.currentRequest->value = request;
  handle_.videoTrackUrl->value = video;
  handle_.audioTrackUrl->value = audio;

  if (!player_ || !player_->recVideoRunning().value_or(false)) {
    changeState();
    loadIntoPlayer(request, video, audio);
    return ready(true);
  }

  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> future = promise->future();
  ConfirmDialogOptions options;
  options.content = l10n::tr(tp::recordingQuestion);
  QPointer<PreviewerState> self(this);
  showConfirmDialog(context_, options)
      .then(this, [self, promise, request, video, audio, previousRequest, previousVideo,
                   previousAudio](std::optional<bool> answer) {
        if (!self) {
          promise->addResult(false);
          promise->finish();
          return;
        }
        if (!answer) {
          // Dismissed: everything stays as it was.
          self->handle_.currentRequest->value = previousRequest;
          self->handle_.videoTrackUrl->value = previousVideo;
          self->handle_.audioTrackUrl->value = previousAudio;
          promise->addResult(false);
          promise->finish();
          return;
        }
        if (*answer) self->player_->cancelSession();
        self->changeState();
        if (*answer) self->loadIntoPlayer(request, video, audio);
        promise->addResult(true);
        promise->finish();
      });
  return future;
}

void PreviewerState::loadIntoPlayer(const RequestPtr& request, const QString& video, const QString& audio) {
  // A request still waiting for its answer is kept: it is played once the answer is media.
  const bool empty = !request || (request->response && !playableMedia(request));
  // A player not made yet has nothing loaded: it stays unmade until there is media to play.
  if (empty && !player_) return;
  // A player still loading takes the selection when it comes.
  PlayerHandle* player = ensurePlayer();
  if (!player) return;
  if (empty) {
    player->change(nullptr, QString(), QString());
    return;
  }
  player->change(request, video, audio);
}

PlayerHandle* PreviewerState::ensurePlayer() {
  if (playerPhase_ != PlayerPhase::none) return player_.get();
  playerPhase_ = PlayerPhase::loading;
  auto asking = std::make_shared<bool>(true);
  prepareCapturePlayer(this, [this, asking] {
    player_ = makeCapturePlayer();
    playerPhase_ = player_ ? PlayerPhase::made : PlayerPhase::failed;
    // Made while the caller still asks: it goes on with the player itself.
    if (*asking || !player_) return;
    loadIntoPlayer(handle_.currentRequest->value.value_or(nullptr), handle_.videoTrackUrl->value.value_or(QString()),
                   handle_.audioTrackUrl->value.value_or(QString()));
    Q_EMIT changed();
  });
  *asking = false;
  return player_.get();
}

PreviewerState::Content PreviewerState::content() const {
  const RequestPtr request = handle_.currentRequest->value.value_or(nullptr);
  if (!request) return handle_.readyVideo->value.value_or(false) ? Content::hintWithPlayer : Content::hint;
  if (!request->response) return Content::hint;
  switch (request->response->contentType()) {
    case ContentType::image: return Content::image;
    case ContentType::video:
    case ContentType::audio: return Content::player;
    default: return Content::hint;
  }
}

void PreviewerState::changeState() {
  journalContent();
  Q_EMIT changed();
}

void PreviewerState::journalContent() {
  const Content shown = content();
  const std::string kind = shown == Content::image ? "image" : shown == Content::player ? "video" : "hint";
  const RequestPtr request = handle_.currentRequest->value.value_or(nullptr);
  const std::string url = request ? request->requestUrl() : std::string();
  if (journaled_ && journaled_->first == kind && journaled_->second == url) return;
  journaled_ = std::make_pair(kind, url);
  journal::record(
      {{"kind", "pane"}, {"content", kind}, {"url", request ? journal::Json(url) : journal::Json(nullptr)}});
}

void PreviewerState::setBackground(int value) {
  if (background_ == value) return;
  background_ = value;
  changeState();
}

QWidget* PreviewerState::getImage(const RequestPtr& request, QWidget* parent) {
  if (!request || !request->response) return iconLabel(PlayerIcon::questionMark, statusColors().ok, parent);
  const HttpResponse& response = *request->response;
  if (response.status.code < 0) return iconLabel(PlayerIcon::error, statusColors().error, parent);
  const ContentType type = response.contentType();
  if (type != ContentType::image) return iconLabel(contentIcon(type), statusColors().ok, parent);
  const bool svg = QString::fromStdString(response.headerContentType()).contains(QLatin1String("image/svg"));
  return new NetworkImage(QString::fromStdString(request->requestUrl()), svg, utils::heldBody(response), parent);
}

QWidget* PreviewerState::backgroundColorSegBtn(QWidget* parent) {
  const ColorScheme& s = currentTheme().colorScheme;
  auto* frame = new QWidget(parent);
  frame->setObjectName(QStringLiteral("backgroundSelector"));
  frame->setAttribute(Qt::WA_StyledBackground);
  frame->setStyleSheet(
      QStringLiteral("#backgroundSelector{border:1px solid %1;border-radius:14px;background:%2;}"
                     "QToolButton{border:none;padding:3px 12px;border-radius:13px;background:transparent;}"
                     "QToolButton:checked{background:%3;}")
          .arg(s.outline.name(), s.surfaceContainerHigh.name(), s.secondaryContainer.name()));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(0);
  auto* group = new QButtonGroup(frame);
  group->setExclusive(true);
  const std::pair<PlayerIcon, l10n::Text> segments[] = {{PlayerIcon::darkMode, tp::dark},
                                                        {PlayerIcon::lightMode, tp::light}};
  for (int i = 0; i < 2; ++i) {
    auto* button = widgets::iconButton(frame);
    button->setObjectName(i == 0 ? QStringLiteral("dark") : QStringLiteral("light"));
    button->setCheckable(true);
    button->setChecked(background_ == i);
    button->setIcon(playerIcon(segments[i].first, s.onSurface, 18));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(l10n::tr(segments[i].second));
    button->setCursor(Qt::PointingHandCursor);
    group->addButton(button, i);
    row->addWidget(button);
  }
  QPointer<PreviewerState> self(this);
  QObject::connect(group, &QButtonGroup::idClicked, frame, [self](int id) {
    if (self) self->setBackground(id);
  });
  return frame;
}

// ---- the view ----

namespace {

bool showsPlayer(PreviewerState::Content content) {
  return content == PreviewerState::Content::hintWithPlayer || content == PreviewerState::Content::player;
}

}  // namespace

PreviewerView::PreviewerView(Previewer& previewer, PlayerServices player, AppConfiguration& settings, QWidget* parent)
    : QWidget(parent), state_(previewer.ensureState()), player_(player), settings_(settings), hint_(new QLabel(this)) {
  setObjectName(QStringLiteral("previewer"));
  state_.setContext(this);
  hint_->setObjectName(QStringLiteral("previewHint"));
  hint_->setTextFormat(Qt::PlainText);
  hint_->setWordWrap(true);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hint_->setContentsMargins(24, 24, 24, 24);
  connect(&state_, &PreviewerState::changed, this, &PreviewerView::rebuild);
  state_.changeState();
}

PreviewerView::~PreviewerView() = default;

QWidget* PreviewerView::playerView() const { return playerView_.data(); }

void PreviewerView::rebuild() {
  const PreviewerState::Content content = state_.content();
  const bool wantPlayer = showsPlayer(content);
  // The player is made when the pane is on screen: a hidden pane (the list not shown yet) loads
  // no player.
  PlayerHandle* player = wantPlayer && !playerView_ && isVisible() ? state_.ensurePlayer() : nullptr;
  if (player) {
    playerView_ = player->makeView(player_, settings_, this);
    playerView_->show();
  } else if (!wantPlayer && playerView_) {
    delete playerView_.data();
  }

  const RequestPtr request = state_.handle().currentRequest->value.value_or(nullptr);
  if (content == PreviewerState::Content::image) {
    if (!imageColumn_ || shownImage_ != request) {
      delete imageColumn_.data();
      shownImage_ = request;
      imageColumn_ = new QWidget(this);
      imageColumn_->setObjectName(QStringLiteral("imageColumn"));
      auto* column = new QVBoxLayout(imageColumn_);
      column->setContentsMargins(12, 12, 12, 12);
      column->setSpacing(10);
      column->addWidget(PreviewerState::getImage(request, imageColumn_), 1);
      // The captured bytes are gone: the picture is the one fetched again, and the pane says why.
      if (request && CaptureBudget::released(*request)) {
        auto* note = new QLabel(l10n::tr(l10n::texts_request::bodyReleased), imageColumn_);
        note->setObjectName(QStringLiteral("bodyReleased"));
        note->setStyleSheet(QStringLiteral("color:grey;font-size:12px;background:transparent;"));
        column->addWidget(note, 0, Qt::AlignHCenter);
      }
      column->addWidget(state_.backgroundColorSegBtn(imageColumn_), 0, Qt::AlignHCenter);
      imageColumn_->show();
    }
  } else if (imageColumn_) {
    delete imageColumn_.data();
    shownImage_.reset();
  }

  const bool hint = content == PreviewerState::Content::hint || content == PreviewerState::Content::hintWithPlayer;
  hint_->setVisible(hint);
  if (hint) {
    hint_->setText(l10n::tr(tp::previewHint));
    // The theme's colour as it reads on the pane's black box (a dark primary would not).
    hint_->setStyleSheet(QStringLiteral("color:%1;font-size:14px;background:transparent;")
                             .arg(readableOn(currentTheme().colorScheme.primary, Qt::black).name()));
    hint_->raise();
  }
  place();
  update();
}

void PreviewerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The player wanted while the pane was hidden.
  if (!playerView_ && showsPlayer(state_.content())) rebuild();
}

void PreviewerView::place() {
  const QRect box = rect();
  if (playerView_) playerView_->setGeometry(box.adjusted(4, 4, -4, -4));
  if (imageColumn_) imageColumn_->setGeometry(box);
  hint_->setGeometry(box);
}

void PreviewerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PreviewerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool light = state_.content() == PreviewerState::Content::image && state_.background() == 1;
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(box, light ? QColor(Qt::white) : QColor(Qt::black));
}

}  // namespace lumiqo::ui::shell
