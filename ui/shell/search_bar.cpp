#include "ui/shell/search_bar.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/logger.h"
#include "l10n/texts_home.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/toast.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/settings/ca_check.h"
#include "ui/shell/settings/ca_setting.h"
#include "ui/shell/home_icons.h"
#include "ui/shell/settings/preference_proxy_port.h"
#include "ui/shell/player/player_icons.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

using namespace theme;
using namespace widgets;

namespace journal = testing::journal;

namespace th = l10n::texts_home;

namespace {

const char* contentName(ContentType type) {
  switch (type) {
    case ContentType::video: return "video";
    case ContentType::image: return "image";
    case ContentType::audio: return "audio";
    default: return "http";
  }
}

struct ConfigurationFacts {
  int port = 0;
  bool enableCA = false;
  bool startup = false;
  int listening = 0;  // the port the main server listens on, 0 while it is stopped
};

// Read on the engine's loop.
ConfigurationFacts readFacts(Engine& core) {
  const Configuration& c = core.configuration();
  ConfigurationFacts facts{c.port, c.enableCA(), c.startup, 0};
  std::shared_ptr<ProxyServer> server = core.mainServer();
  if (server && server->running()) facts.listening = server->server->port();
  return facts;
}

QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

}  // namespace

// ---- state ----

SearchBarState::SearchBarState(EngineHandle& engine, ShutdownCoordinator& exit, FileDialogs& dialogs, Seams& seams,
                               Callbacks callbacks, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      engine_(engine),
      dialogs_(dialogs),
      seams_(seams),
      callbacks_(std::move(callbacks)),
      scheduler_(scheduler),
      network_(new QNetworkAccessManager(this)) {
  network_->setProxy(QNetworkProxy::NoProxy);
  StartStopOptions options;
  options.startup = false;  // started below once the settings are read
  options.onStart = [this] {
    setAnimation(true);
    if (callbacks_.onStart) callbacks_.onStart();
    Q_EMIT changed();
    refreshConfiguration();
  };
  options.onStop = [this] {
    setAnimation(false);
    if (callbacks_.onStop) callbacks_.onStop();
    Q_EMIT changed();
    refreshConfiguration();
  };
  options.onCertificateChecked = [this] { refreshConfiguration(); };
  options.onClear = [this] {
    if (callbacks_.onClear) callbacks_.onClear();
  };
  launch_ = std::make_unique<StartStopState>(engine_, exit, dialogs_, seams_.lifecycle(), std::move(options));
  connect(launch_.get(), &StartStopState::changed, this, &SearchBarState::changed);
  connect(this, &SearchBarState::changed, this, &SearchBarState::journal);

  // The status dot: 1 s each way, eased in and out.
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(1000);
  QEasingCurve easeInOut(QEasingCurve::BezierSpline);
  easeInOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  animation_->setEasingCurve(easeInOut);
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    if (!running()) return;
    forward_ = !forward_;
    animation_->setDirection(forward_ ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    animation_->start();
  });
}

SearchBarState::~SearchBarState() {
  *alive_ = false;
  animation_->stop();
}

void SearchBarState::initState() {
  checkNotice();
  std::weak_ptr<bool> alive = alive_;
  CACheck::check(engine_, this, [this, alive](const CAInfo& info) {
    const bool installed = info.installed;
    scheduler_.after(kCaDelay, [this, alive, installed] {
      auto token = alive.lock();
      if (!token || !*token) return;
      caEnabled = installed;
      Q_EMIT changed();
    });
  });
  Engine* core = &engine_.engine();
  engine_.post(
      this, [core] { return readFacts(*core); },
      [this](EngineOutcome<ConfigurationFacts> facts) {
        if (!facts.ok()) return;
        port = facts.value.port;
        listeningPort = facts.value.listening;
        caEnabled = facts.value.enableCA;
        Q_EMIT changed();
        if (facts.value.startup) launch_->start();
      });
  Q_EMIT changed();
}

void SearchBarState::refreshConfiguration(bool restartOnNewPort) {
  Engine* core = &engine_.engine();
  engine_.post(
      this, [core] { return readFacts(*core); },
      [this, restartOnNewPort](EngineOutcome<ConfigurationFacts> facts) {
        if (!facts.ok()) return;
        port = facts.value.port;
        listeningPort = facts.value.listening;
        caEnabled = facts.value.enableCA;
        Q_EMIT changed();
        // A running server moves to the new port at once; the system proxy follows its start.
        if (restartOnNewPort && running() && listeningPort != 0 && listeningPort != port) {
          QPointer<StartStopState> launch(launch_.get());
          launch_->stop([launch](bool) {
            if (launch) launch->start();
          });
        }
      });
}

void SearchBarState::checkNotice() {
  const QString url = QString::fromStdString(seams_.endpoints().notices);
  if (url.isEmpty()) return;
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(20000);
  QNetworkReply* reply = network_->get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    reply->deleteLater();
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && code == 0) {
      logInfo("notices: no answer ({})", reply->errorString().toStdString());
      return;
    }
    if (code == 200) {
      const QByteArray body = reply->readAll();
      try {
        const Json list = Json::parse(body.constData(), body.constData() + body.size());
        if (!list.is_array()) throw RecordError("the notices document is not a list");
        std::vector<Notice> read;
        for (const Json& item : list) read.push_back(Notice::fromJson(item));
        notices = std::move(read);
        ++noticesVersion;
      } catch (const std::exception& e) {
        logInfo("notices: the answer is no notices document: {}", e.what());
      }
    }
    Q_EMIT changed();
  });
}

std::vector<BtItem> SearchBarState::initData() const {
  const QColor monitor = currentTheme().colorScheme.onSurface;
  return {
      {l10n::tr(th::all), homeIcon(HomeIcon::monitor, monitor, 20), "All"},
      {l10n::join({th::weChatMiniProgram, th::client}), QIcon(clientMarkPixmap(ClientMark::weChatAppEx, 20)),
       "WeChatAppEx"},
      {l10n::join({th::douyin, th::client}), QIcon(clientMarkPixmap(ClientMark::douyin, 20)), "douyin"},
      {l10n::join({th::bilibili, th::client}), QIcon(clientMarkPixmap(ClientMark::bilibili, 20)), "哔哩哔哩"},
  };
}

void SearchBarState::pressApp(std::size_t index) {
  if (index >= appSelected.size() || appSelected[index]) return;
  for (std::size_t i = 0; i < appSelected.size(); ++i) appSelected[i] = i == index;
  const std::string key = initData()[index].processKey;
  if (key == "All")
    processInfoName.reset();
  else
    processInfoName = key;
  onSearchFn();
  Q_EMIT changed();
}

void SearchBarState::chooseContent(ContentType type) {
  if (type == contentType) return;
  contentType = type;
  onSearchFn();
  Q_EMIT changed();
}

void SearchBarState::onSearchFn() {
  if (contentType == ContentType::http)
    searchModel.responseContentType.reset();
  else
    searchModel.responseContentType = contentType;
  searchModel.processInfoName = processInfoName;
  if (callbacks_.onSearch) callbacks_.onSearch(searchModel);
}

void SearchBarState::setAnimation(bool on) {
  if (on) {
    forward_ = true;
    animation_->setDirection(QAbstractAnimation::Forward);
    if (animation_->state() != QAbstractAnimation::Running) animation_->start();
    return;
  }
  animation_->stop();
  forward_ = true;
  animation_->setDirection(QAbstractAnimation::Forward);
  animation_->setCurrentTime(0);
  Q_EMIT changed();
}

double SearchBarState::dotValue() const {
  if (animation_->state() != QAbstractAnimation::Running) return 0.0;
  return animation_->currentValue().toDouble();
}

void SearchBarState::closeProxyServer(std::function<void()> done) {
  if (!running()) {
    if (done) done();
    return;
  }
  Engine* core = &engine_.engine();
  EngineHandle* engine = &engine_;
  launch_->onButtonPressed([core, engine, done] {
    // Not waited for: off, or handed to the upstream proxy, whatever enableSystemProxy says.
    engine->post([core]() -> asio::awaitable<void> {
      auto server = core->mainServer();
      auto pending = server->setSystemProxyEnable(false);
      co_await std::move(pending);
    });
    if (done) done();
  });
}

void SearchBarState::repairNetwork(std::function<void(bool)> done) {
  QPointer<SearchBarState> self(this);
  auto switchOff = [self, done] {
    if (!self) return;
    Engine* core = &self->engine_.engine();
    self->engine_.post(
        self.data(),
        [core]() -> asio::awaitable<void> {
          auto server = core->mainServer();
          auto pending = server->restoreSystemProxy();
          co_await std::move(pending);
        },
        [self, done](EngineOutcome<void> outcome) {
          if (!self) return;
          if (outcome.ok()) {
            Toast::show(self->context_, l10n::join({th::repaired, th::success}), kRepairToastMs);
          } else {
            logWarn("Repair Network: the system proxy could not be switched off: {}", outcome.errorText());
            Toast::show(self->context_, l10n::join({th::repairNetwork, th::fail}), kRepairToastMs);
          }
          if (done) done(outcome.ok());
        });
  };
  if (running())
    launch_->onButtonPressed(switchOff);
  else
    switchOff();
}

void SearchBarState::certificateChecked() { refreshConfiguration(); }

QString SearchBarState::address() const {
  const int shown = running() && listeningPort != 0 ? listeningPort : port;
  return l10n::join({th::local, th::proxy, th::listen, th::blank, th::loopback, th::colon}) + QString::number(shown);
}

QString SearchBarState::sslTooltip() const {
  return l10n::join({th::ssl, caEnabled ? th::sslEnabled : th::sslNotEnabled});
}

void SearchBarState::journal() {
  if (!journal::enabled()) return;
  std::string app = "All";
  if (processInfoName) app = *processInfoName;
  journal::Json line = {{"kind", "searchbar"},
                        {"address", address().toStdString()},
                        {"ssl", caEnabled},
                        {"sslTooltip", sslTooltip().toStdString()},
                        {"running", running()},
                        {"app", app},
                        {"content", contentName(contentType)}};
  std::string text = line.dump();
  if (text == journaled_) return;
  journaled_ = text;
  journal::record(line);
}

// ---- ticker ----

std::optional<int> MarqueeTextModel::step(std::size_t count) {
  offset_ += itemHeight_;
  if (offset_ >= itemHeight_ * static_cast<int>(count)) {
    offset_ = 0;
    return std::nullopt;
  }
  return offset_;
}

MarqueeText::MarqueeText(std::vector<QWidget*> items, int itemHeight, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), state_(itemHeight), itemHeight_(itemHeight), scheduler_(scheduler), column_(new QWidget(this)) {
  setObjectName(QStringLiteral("marqueeText"));
  setFixedHeight(itemHeight);
  setMinimumWidth(60);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The user cannot scroll it: it has no scroll bar and takes no wheel.
  column_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  slide_.setDuration(static_cast<int>(MarqueeTextModel::kSlide.count()));
  slide_.setEasingCurve(QEasingCurve::OutSine);
  connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { moveTo(value.toInt()); });
  setItems(std::move(items));
}

MarqueeText::~MarqueeText() {
  *alive_ = false;
  slide_.stop();
}

void MarqueeText::setItems(std::vector<QWidget*> items) {
  for (QWidget* old : items_) old->deleteLater();
  items_ = std::move(items);
  for (QWidget* item : items_) {
    item->setParent(column_);
    item->show();
  }
  place();
}

void MarqueeText::place() {
  column_->setGeometry(0, -position_, width(), itemHeight_ * std::max<int>(1, static_cast<int>(items_.size())));
  for (std::size_t i = 0; i < items_.size(); ++i) {
    items_[i]->setGeometry(0, static_cast<int>(i) * itemHeight_, width(), itemHeight_);
  }
}

void MarqueeText::moveTo(int position) {
  position_ = position;
  column_->move(0, -position_);
}

void MarqueeText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void MarqueeText::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  // The step timer starts after the first frame.
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired()) return;
    scheduler_.after(MarqueeTextModel::kStep, [this, alive] {
      auto token = alive.lock();
      if (token && *token) tick();
    });
  });
}

void MarqueeText::tick() {
  const std::optional<int> target = state_.step(items_.size());
  if (target) {
    slide_.stop();
    slide_.setStartValue(position_);
    slide_.setEndValue(*target);
    slide_.start();
  } else {
    slide_.stop();
    moveTo(0);
  }
  if (!items_.empty() && journal::enabled()) {
    const std::size_t line = static_cast<std::size_t>(state_.offset() / std::max(1, itemHeight_));
    const QString text = line < lineTexts.size() ? lineTexts[line] : QString();
    journal::record({{"kind", "ticker"}, {"line", line}, {"text", text.toStdString()}});
  }
  std::weak_ptr<bool> alive = alive_;
  scheduler_.after(MarqueeTextModel::kStep, [this, alive] {
    auto token = alive.lock();
    if (token && *token) tick();
  });
}

// ---- the bar on screen ----

namespace {

// The status dot: still at 8 px grey while the server is stopped, pulsing to 12 px green while it
// runs.
class StatusDot : public QWidget {
 public:
  StatusDot(SearchBarState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("statusDot"));
    setFixedSize(12, 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double v = state_.dotValue();
    const double size = 8 + 4 * v;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(mix(statusColors().off, statusColors().on, v));
    p.drawEllipse(QRectF((12 - size) / 2, (12 - size) / 2, size, size));
  }

 private:
  SearchBarState& state_;
};

// One notice of the ticker: the orange tips icon and its text, cut with an ellipsis; a click
// opens its address (http and https only).
class NoticeRow : public QWidget {
 public:
  NoticeRow(const Notice& notice, Seams& seams, QWidget* parent) : QWidget(parent), notice_(notice), seams_(seams) {
    if (notice_.url && !notice_.url->isEmpty()) setCursor(Qt::PointingHandCursor);
    setToolTip(QString());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = this->font();
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetrics metrics(font);
    const QString text = notice_.text.value_or(QString());
    const int room = std::max(0, width() - 18 - 6 - 8);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
    const int total = 18 + (shown.isEmpty() ? 0 : 6 + metrics.horizontalAdvance(shown));
    int x = (width() - total) / 2;
    p.drawPixmap(QRect(x, (height() - 18) / 2, 18, 18), homePixmap(HomeIcon::tips, statusColors().warning, 18));
    x += 24;
    p.setPen(statusColors().warning);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && notice_.url && !notice_.url->isEmpty())
      launchUrl(seams_.urlLauncher(), *notice_.url);
  }

 private:
  Notice notice_;
  Seams& seams_;
};

QFrame* hairLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedWidth(1);
  line->setFixedHeight(18);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(currentTheme().colorScheme.outlineVariant.name()));
  return line;
}

QToolButton* iconButton(const QString& name, const QIcon& icon, int size, QWidget* parent) {
  auto* button = widgets::iconButton(parent);
  button->setObjectName(name);
  button->setIcon(icon);
  button->setIconSize(QSize(size, size));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

SearchBar::SearchBar(SearchBarState& state, std::function<QWidget*(QWidget*)> extraButton, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("searchBar"));
  const ColorScheme& s = currentTheme().colorScheme;
  state.setContext(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 12, 4);
  column->setSpacing(6);

  // ---- upper row ----
  auto* upper = new QHBoxLayout();
  upper->setSpacing(10);
  auto* box = new QFrame(this);
  box->setObjectName(QStringLiteral("statusBox"));
  box->setFixedHeight(32);
  box->setStyleSheet(QStringLiteral("#statusBox{border:1px solid %1;border-radius:6px;}").arg(s.outlineVariant.name()));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 0, 6, 0);
  row->setSpacing(8);
  dot_ = new StatusDot(state, box);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  address_ = new QLabel(box);
  address_->setObjectName(QStringLiteral("listenAddress"));
  address_->setTextFormat(Qt::PlainText);
  address_->setStyleSheet(QStringLiteral("font-size:13px;"));
  row->addWidget(address_);
  row->addWidget(hairLine(box));
  port_ = iconButton(QStringLiteral("portButton"), homeIcon(HomeIcon::edit, s.onSurfaceVariant, 16), 16, box);
  port_->setToolTip(l10n::join({th::modify, th::listen, th::portNumber}));
  row->addWidget(port_);

  std::vector<QWidget*> none;
  ticker_ = new MarqueeText(none, 28, Scheduler::qt(), box);
  row->addWidget(ticker_, 1);
  if (extraButton) {
    row->addWidget(hairLine(box));
    if (QWidget* extra = extraButton(box)) row->addWidget(extra);
  }
  row->addWidget(hairLine(box));
  repair_ =
      iconButton(QStringLiteral("repairNetwork"), homeIcon(HomeIcon::autoFix, statusColors().repair, 18), 18, box);
  repair_->setToolTip(l10n::tr(th::repairTooltip));
  row->addWidget(repair_);
  row->addWidget(hairLine(box));
  certificate_ = iconButton(QStringLiteral("certificateIndicator"), QIcon(), 18, box);
  row->addWidget(certificate_);
  upper->addWidget(box, 1);
  upper->addWidget(new StartStopControl(state.launch(), this), 0, Qt::AlignVCenter);
  column->addLayout(upper);

  // ---- lower row ----
  auto* lower = new QHBoxLayout();
  lower->setSpacing(0);
  lower->addStretch(1);
  auto* apps = new QFrame(this);
  apps->setObjectName(QStringLiteral("appFilter"));
  apps->setFixedHeight(30);
  apps->setStyleSheet(QStringLiteral("#appFilter{border:1px solid %1;border-radius:15px;}"
                                     "#appFilter QToolButton{border:none;border-radius:13px;padding:2px 12px;}"
                                     "#appFilter QToolButton:checked{background:%2;}")
                          .arg(s.outline.name(), s.secondaryContainer.name()));
  auto* appRow = new QHBoxLayout(apps);
  appRow->setContentsMargins(2, 1, 2, 1);
  appRow->setSpacing(2);
  const std::vector<BtItem> items = state.initData();
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto* button = iconButton(QStringLiteral("app%1").arg(i), items[i].icon, 20, apps);
    button->setFixedHeight(26);
    button->setCheckable(true);
    button->setToolTip(items[i].tooltip);
    connect(button, &QToolButton::clicked, this, [this, i] {
      state_.pressApp(i);
      refresh();
    });
    apps_.push_back(button);
    appRow->addWidget(button);
  }
  auto* middle = new QHBoxLayout();
  middle->addStretch(1);
  middle->addWidget(apps);
  middle->addStretch(1);
  lower->addLayout(middle, 1);

  auto* segments = new QFrame(this);
  segments->setObjectName(QStringLiteral("contentFilter"));
  segments->setFixedHeight(30);
  segments->setStyleSheet(QStringLiteral("#contentFilter{border:1px solid %1;border-radius:15px;}"
                                         "#contentFilter QToolButton{border:none;border-radius:13px;padding:2px 14px;}"
                                         "#contentFilter QToolButton:checked{background:%2;}")
                              .arg(s.outline.name(), s.secondaryContainer.name()));
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(2, 1, 2, 1);
  segmentRow->setSpacing(2);
  const std::array<std::pair<HomeIcon, QString>, 4> looks{{
      {HomeIcon::videocam, l10n::join({th::onlyShowing, th::media})},
      {HomeIcon::imageKind, l10n::join({th::onlyShowing, th::image})},
      {HomeIcon::audiotrack, l10n::join({th::onlyShowing, th::music})},
      {HomeIcon::http, l10n::tr(th::all)},
  }};
  for (std::size_t i = 0; i < looks.size(); ++i) {
    auto* button = iconButton(QStringLiteral("segment%1").arg(i), QIcon(), 18, segments);
    // As tall as the pill's inside, so the chosen segment's rounded ends fit in it.
    button->setFixedHeight(26);
    button->setCheckable(true);
    button->setToolTip(looks[i].second);
    const ContentType type = SearchBarState::kSegments[i];
    connect(button, &QToolButton::clicked, this, [this, type] {
      state_.chooseContent(type);
      refresh();
    });
    segments_.push_back(button);
    segmentRow->addWidget(button);
  }
  auto* right = new QHBoxLayout();
  right->addStretch(1);
  right->addWidget(segments);
  lower->addLayout(right, 1);
  column->addLayout(lower);

  connect(port_, &QToolButton::clicked, this, [this] { pressPort(); });
  connect(repair_, &QToolButton::clicked, this, [this] { pressRepair(); });
  connect(certificate_, &QToolButton::clicked, this, [this] { pressCertificate(); });
  connect(&state, &SearchBarState::changed, this, &SearchBar::refresh);
  // The dot follows the animation's ticks.
  if (auto* animation = state.findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
    connect(animation, &QVariantAnimation::valueChanged, dot_, [this] { dot_->update(); });
  }
  refresh();
}

void SearchBar::refresh() {
  const ColorScheme& s = currentTheme().colorScheme;
  address_->setText(state_.address());
  certificate_->setIcon(homeIcon(HomeIcon::verifiedUser, state_.caEnabled ? s.status.on : s.status.error, 18));
  certificate_->setToolTip(state_.sslTooltip());
  for (std::size_t i = 0; i < apps_.size(); ++i) apps_[i]->setChecked(state_.appSelected[i]);
  static const std::array<HomeIcon, 4> glyphs{HomeIcon::videocam, HomeIcon::imageKind, HomeIcon::audiotrack,
                                              HomeIcon::http};
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const bool chosen = SearchBarState::kSegments[i] == state_.contentType;
    segments_[i]->setChecked(chosen);
    segments_[i]->setIcon(homeIcon(glyphs[i], chosen ? s.primary : s.onSurfaceVariant, 18));
  }
  dot_->update();
  refreshNotices();
}

void SearchBar::refreshNotices() {
  // The ticker's lines are made again only when the notices changed.
  if (shownNotices_ == state_.noticesVersion) return;
  shownNotices_ = state_.noticesVersion;
  std::vector<QWidget*> rows;
  std::vector<QString> texts;
  for (const Notice& notice : state_.notices) {
    const bool shown = notice.show.value_or(true);
    if (shown) {
      rows.push_back(new NoticeRow(notice, state_.seams(), nullptr));
      texts.push_back(notice.text.value_or(QString()));
    } else {
      rows.push_back(new QWidget(nullptr));
      texts.push_back(QString());
    }
  }
  ticker_->lineTexts = std::move(texts);
  ticker_->setItems(std::move(rows));
}

void SearchBar::pressPort(std::function<void(ModalDialog*)> opened) {
  QPointer<SearchBarState> state(&state_);
  PreferenceProxyPort::show(this, state_.engine(), [state, opened](ModalDialog* dialog) {
    if (dialog) {
      QObject::connect(dialog, &ModalDialog::closed, dialog, [state](std::optional<bool> done) {
        if (state) state->refreshConfiguration(done.value_or(false));
      });
    }
    if (opened) opened(dialog);
  });
}

void SearchBar::pressCertificate() {
  CaSettingOptions options;
  options.checkOnOpen = true;
  options.embedded = false;
  QPointer<SearchBarState> state(&state_);
  options.onChecked = [state] {
    if (state) state->certificateChecked();
  };
  CaSetting::showCADialog(this, state_.engine(), state_.dialogs(), std::move(options));
}

void SearchBar::pressRepair() { state_.repairNetwork(); }

}  // namespace lumiqo::ui::shell
