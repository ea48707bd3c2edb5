#include "ui/shell/capture/capture_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include "l10n/texts.h"
#include "l10n/texts_home.h"
#include "ui/core/configuration.h"
#include "ui/shell/home_icons.h"
#include "ui/shell/capture/media_utils.h"
#include "ui/shell/capture/previewer.h"
#include "ui/shell/capture/capture_split_view.h"
#include "ui/shell/player/player_icons.h"
#include "ui/theme/fluent_app.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

using namespace theme;

namespace journal = testing::journal;

namespace th = l10n::texts_home;

namespace {

const char* pictureName(RowPicture picture) {
  switch (picture) {
    case RowPicture::questionMark: return "questionMark";
    case RowPicture::error: return "error";
    case RowPicture::svg: return "svg";
    case RowPicture::raster: return "raster";
    case RowPicture::video: return "video";
    case RowPicture::kind: return "kind";
  }
  return "kind";
}

const char* buttonName(ButtonState state) {
  switch (state) {
    case ButtonState::complete: return "openFile";
    case ButtonState::running: return "stop";
    default: return "download";
  }
}

QString buttonTooltip(ButtonState state) {
  switch (state) {
    case ButtonState::complete: return l10n::tr(th::openFile);
    case ButtonState::running: return l10n::tr(th::stop);
    default: return l10n::tr(th::download);
  }
}

// The rows' icons, each drawn once for its colour and size rather than at every paint.
template <typename Icon, typename Draw>
QPixmap cachedIcon(int family, Icon icon, const QColor& color, int size, Draw draw) {
  static std::unordered_map<std::uint64_t, QPixmap> drawn;
  const std::uint64_t key = (std::uint64_t(family) << 60) |
                            (std::uint64_t(static_cast<unsigned>(icon) & 0xFFFF) << 44) |
                            (std::uint64_t(static_cast<unsigned>(size) & 0xFFF) << 32) | color.rgba();
  auto it = drawn.find(key);
  if (it != drawn.end()) return it->second;
  // A theme change brings new colours: the icons of the old ones are let go at some point.
  if (drawn.size() >= 256) drawn.clear();
  return drawn.emplace(key, draw(icon, color, size)).first->second;
}

QPixmap rowIcon(PlayerIcon icon, const QColor& color, int size) {
  return cachedIcon(0, icon, color, size, [](PlayerIcon i, const QColor& c, int n) { return playerPixmap(i, c, n); });
}

QPixmap rowIcon(HomeIcon icon, const QColor& color, int size) {
  return cachedIcon(1, icon, color, size, [](HomeIcon i, const QColor& c, int n) { return homePixmap(i, c, n); });
}

}  // namespace

// ---- the state ----

class CaptureViewState::PreviewerAdapter : public PreviewerHooks {
 public:
  explicit PreviewerAdapter(Previewer& previewer) : previewer_(previewer) {}
  void setReadyVideo(bool ready) override { previewer_.setReadyVideo(ready); }
  void clearCurrentRequest() override {
    previewer_.currentRequest->value.reset();
    if (previewer_.state()) previewer_.state()->changeState();
  }
  QFuture<bool> change(const std::shared_ptr<HttpRequest>& request, const QString& video,
                       const QString& audio) override {
    return previewer_.change(request, video, audio);
  }

 private:
  Previewer& previewer_;
};

CaptureViewState::CaptureViewState(CaptureStore& store, EngineHandle& engine, AppConfiguration& settings,
                                   PlayerServices player, Previewer& previewer,
                                   std::function<void(const QString&)> onCountTip, std::function<bool()> serverRunning,
                                   Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      settings_(settings),
      player_(player),
      previewer_(previewer),
      serverRunning_(std::move(serverRunning)),
      model_(
          store,
          [this, onCountTip = std::move(onCountTip)](const QString& tip) {
            lastTip_ = tip;
            if (onCountTip) onCountTip(tip);
          },
          scheduler),
      rows_(engine, settings, player.downloads, player.seams, model_),
      listModel_(model_),
      adapter_(std::make_unique<PreviewerAdapter>(previewer)) {
  model_.previewer = adapter_.get();
  model_.repaint = [this] { repaint(); };
  // initState: the store's list as it is, then the filter in force.
  model_.initState();
}

CaptureViewState::~CaptureViewState() {
  model_.repaint = nullptr;
  model_.previewer = nullptr;
}

QString CaptureViewState::idleText() const {
  if (!model_.viewRequests.empty()) return QString();
  const bool running = serverRunning_ && serverRunning_();
  return l10n::join({running ? l10n::texts::listening : l10n::texts::noStart, l10n::texts::ellipsis});
}

void CaptureViewState::search(SearchModel model) {
  toTop_ = true;
  model_.search(std::move(model));
}

void CaptureViewState::repaint() {
  rows_.renew();
  const bool toTop = toTop_;
  toTop_ = false;
  Q_EMIT repainted(toTop);
  journalRows();
}

void CaptureViewState::journalRows() {
  if (!journal::enabled()) return;
  journal::Json rows = journal::Json::array();
  for (int i = 0; i < listModel_.rowCount(); ++i) {
    RequestPtr request = listModel_.requestAt(i);
    if (!request) continue;
    rows.push_back(
        {{"id", request->requestId}, {"title", rowTitle(*request).toStdString()}, {"url", request->requestUrl()}});
  }
  const QString idle = idleText();
  journal::record({{"kind", "rows"},
                   {"idle", idle.isEmpty() ? journal::Json(nullptr) : journal::Json(idle.toStdString())},
                   {"tip", lastTip_.toStdString()},
                   {"rows", rows}});
}

// ---- painting a row ----

CaptureRowDelegate::CaptureRowDelegate(CaptureViewState& state, QObject* parent)
    : QStyledItemDelegate(parent), state_(state) {
  clock_.start();
}

QSize CaptureRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width() > 0 ? option.rect.width() : 300, kRowHeight};
}

QRect CaptureRowDelegate::buttonRect(const QRect& row) {
  return QRect(row.right() - 12 - 32, row.top() + (row.height() - 32) / 2, 32, 32);
}

void CaptureRowDelegate::paintPicture(QPainter& p, const QRect& box, const RowLook& look,
                                      const RequestPtr& request) const {
  auto icon = [&](const QPixmap& pixmap, const QRect& where) { p.drawPixmap(where, pixmap); };
  auto centred = [&](int size) {
    return QRect(box.center().x() - size / 2 + 1, box.center().y() - size / 2 + 1, size, size);
  };
  switch (look.picture.picture) {
    case RowPicture::questionMark: icon(rowIcon(PlayerIcon::questionMark, statusColors().ok, 28), centred(28)); return;
    case RowPicture::error: icon(rowIcon(PlayerIcon::error, statusColors().error, 28), centred(28)); return;
    case RowPicture::kind: icon(rowIcon(contentIcon(look.picture.kind), statusColors().ok, 28), centred(28)); return;
    case RowPicture::video: {
      const QImage app = state_.rows().icons().icon(*request);
      if (!app.isNull()) p.drawImage(QRect(box.left(), box.top(), 10, 10), app);
      if (look.picture.musicNote) {
        icon(rowIcon(HomeIcon::audiotrack, statusColors().warning, 12),
             QRect(box.right() - 11, box.bottom() - 11, 12, 12));
      }
      if (look.picture.live) {
        icon(rowIcon(HomeIcon::liveTv, statusColors().ok, 20),
             QRect(box.right() + 1 - 10 - 20, box.bottom() + 1 - 10 - 20, 20, 20));
      } else {
        icon(rowIcon(PlayerIcon::videoCall, statusColors().ok, box.width()), box);
      }
      return;
    }
    case RowPicture::svg:
    case RowPicture::raster: {
      const bool svg = look.picture.picture == RowPicture::svg;
      const RowPictures::Picture& picture = state_.rows().pictures().get(QString::fromStdString(request->requestUrl()),
                                                                         svg, utils::heldBody(*request->response));
      if (picture.phase == RowPictures::Phase::failed) {
        icon(rowIcon(PlayerIcon::error, statusColors().error, 28), centred(28));
      } else if (picture.phase == RowPictures::Phase::loading) {
        if (svg) {
          icon(rowIcon(PlayerIcon::imageSearch, statusColors().ok, 28), centred(28));
        } else {
          const ColorScheme& s = currentTheme().colorScheme;
          const QRectF ring = QRectF(centred(24)).adjusted(1.5, 1.5, -1.5, -1.5);
          p.setPen(QPen(s.primary, 3, Qt::SolidLine, Qt::RoundCap));
          p.setBrush(Qt::NoBrush);
          if (picture.total > 0) {
            const double fraction = std::clamp(double(picture.received) / double(picture.total), 0.0, 1.0);
            p.drawArc(ring, 90 * 16, -static_cast<int>(fraction * 360 * 16));
          } else {
            const int start = static_cast<int>((clock_.elapsed() % 1000) * 360 / 1000);
            p.drawArc(ring, -start * 16, 100 * 16);
            animating = true;
          }
        }
      } else {
        QSizeF size = picture.image.size();
        size.scale(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center().x() + 0.5 - size.width() / 2, box.center().y() + 0.5 - size.height() / 2,
                            size.width(), size.height());
        p.drawImage(target, picture.image);
      }
      return;
    }
  }
}

void CaptureRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  RequestPtr request = state_.listModel().requestAt(index.row());
  if (!request) return;
  CaptureRowState& row = state_.rows().state(request);
  const RowLook look = row.look();
  const ColorScheme& s = currentTheme().colorScheme;
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect r = option.rect;
  if (look.selected) {
    QColor selected = s.primary;
    selected.setAlphaF(0.10f);
    p.fillRect(r, selected);
  } else if (option.state & QStyle::State_MouseOver) {
    QColor hover = s.onSurface;
    hover.setAlphaF(0.04f);
    p.fillRect(r, hover);
  }
  // The hair-line between rows.
  p.setPen(QPen(s.outlineVariant, 0));
  p.drawLine(QPointF(r.left(), r.bottom() + 0.5), QPointF(r.right(), r.bottom() + 0.5));

  paintPicture(p, QRect(r.left() + 12, r.top() + (r.height() - kPicture) / 2, kPicture, kPicture), look, request);

  const QRect button = buttonRect(r);
  const int textLeft = r.left() + 12 + kPicture + 14;
  const int textRight = button.left() - 8;
  QFont font = option.font;
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(look.titleRed ? statusColors().error : s.onSurface);
  const QRect titleBox(textLeft, r.top() + 9, std::max(0, textRight - textLeft), 18);
  p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
             // In the middle: rows of one host differ at the end of their addresses, the file name.
             QFontMetrics(font).elidedText(look.title, Qt::ElideMiddle, titleBox.width()));
  p.setPen(QPen(s.outlineVariant, 0));
  p.drawLine(QPointF(textLeft, r.top() + 29.5), QPointF(textRight, r.top() + 29.5));

  const QRect subtitle(textLeft, r.top() + 33, std::max(0, textRight - textLeft), 16);
  if (look.progress >= 0 && look.progress < 1) {
    const QRectF track(subtitle.left(), subtitle.center().y() - 1.5, subtitle.width(), 3);
    QColor trackColour = s.outlineVariant;
    p.setPen(Qt::NoPen);
    p.setBrush(trackColour);
    p.drawRoundedRect(track, 1.5, 1.5);
    p.setBrush(s.primary);
    if (look.progress == 0) {
      // Moving without a value.
      const double w = track.width() * 0.3;
      const double x = track.left() + std::fmod(clock_.elapsed() / 1500.0, 1.0) * (track.width() + w) - w;
      p.setClipRect(track);
      p.drawRoundedRect(QRectF(x, track.top(), w, track.height()), 1.5, 1.5);
      p.setClipping(false);
      animating = true;
    } else {
      p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * look.progress, track.height()), 1.5, 1.5);
    }
    QFont small = font;
    small.setPixelSize(10);
    p.setFont(small);
    // On the row's own background, beside the thin track.
    p.setPen(s.onSurface);
    p.drawText(subtitle, Qt::AlignCenter, QStringLiteral("%1%").arg(std::lround(100 * look.progress)));
  } else if (!look.localPath.isEmpty()) {
    QFont small = font;
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(statusColors().done);
    p.drawText(subtitle, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(small).elidedText(look.localPath, Qt::ElideMiddle, subtitle.width()));
  } else if (!look.failure.isEmpty() || !look.downloadError.isEmpty()) {
    QFont small = font;
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(statusColors().error);
    // A download's reason ends in the folder it names: its end stays in view.
    const bool download = look.failure.isEmpty();
    p.drawText(subtitle, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(small).elidedText(download ? look.downloadError : look.failure,
                                              download ? Qt::ElideMiddle : Qt::ElideRight, subtitle.width()));
  }
  if (!look.hasButton) {
    p.restore();
    return;
  }

  const HomeIcon glyph = look.button == ButtonState::complete  ? HomeIcon::moreHoriz
                         : look.button == ButtonState::running ? HomeIcon::stop
                                                               : HomeIcon::download;
  p.drawPixmap(QRect(button.center().x() - 7, button.center().y() - 7, 16, 16), rowIcon(glyph, s.onSurfaceVariant, 16));
  p.restore();
}

// ---- the list ----

CaptureListView::CaptureListView(CaptureViewState& state, QWidget* parent)
    : QListView(parent), state_(state), delegate_(new CaptureRowDelegate(state, this)) {
  setObjectName(QStringLiteral("captureList"));
  setModel(&state.listModel());
  setItemDelegate(delegate_);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  viewport()->setAttribute(Qt::WA_Hover);
  animation_.setSingleShot(true);
  animation_.setInterval(40);
  connect(&animation_, &QTimer::timeout, viewport(), [this] { viewport()->update(); });
  connect(&state.rows(), &CaptureRows::changed, viewport(), [this] { viewport()->update(); });
  setAccessibleName(l10n::tr(th::capturedRequests));
}

void CaptureListView::mousePressEvent(QMouseEvent* event) {
  pressed_ = indexAt(event->position().toPoint());
  event->accept();
}

void CaptureListView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CaptureListView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const QModelIndex index = indexAt(at);
  const bool same = index.isValid() && index == pressed_;
  pressed_ = QPersistentModelIndex();
  event->accept();
  if (!same || event->button() != Qt::LeftButton) return;
  RequestPtr request = state_.listModel().requestAt(index.row());
  if (!request) return;
  CaptureRowState& row = state_.rows().state(request);
  if (CaptureRowDelegate::buttonRect(visualRect(index)).contains(at)) {
    row.pressButton();
    return;
  }
  keyRow_ = index;
  row.onItemClick();
}

int CaptureListView::pageRows() const { return std::max(1, viewport()->height() / CaptureRowDelegate::kRowHeight - 1); }

int CaptureListView::keyboardRow() const {
  if (keyRow_.isValid()) return keyRow_.row();
  const int count = state_.listModel().rowCount();
  for (int r = 0; r < count; ++r) {
    RequestPtr request = state_.listModel().requestAt(r);
    if (request && state_.rows().state(request).getSelected(request->requestId)) return r;
  }
  return -1;
}

void CaptureListView::chooseRow(int row) {
  const QModelIndex index = model()->index(row, 0);
  RequestPtr request = state_.listModel().requestAt(row);
  if (!index.isValid() || !request) return;
  keyRow_ = index;
  setCurrentIndex(index);
  scrollTo(index);
  state_.rows().state(request).onItemClick();
}

void CaptureListView::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
    QListView::keyPressEvent(event);
    return;
  }
  const int count = state_.listModel().rowCount();
  const int from = keyboardRow();
  const int page = pageRows();
  int to;
  switch (event->key()) {
    case Qt::Key_Up: to = from < 0 ? 0 : from - 1; break;
    case Qt::Key_Down: to = from < 0 ? 0 : from + 1; break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = count - 1; break;
    case Qt::Key_PageUp: to = from < 0 ? 0 : from - page; break;
    case Qt::Key_PageDown: to = from < 0 ? 0 : from + page; break;
    default: QListView::keyPressEvent(event); return;
  }
  event->accept();
  if (count == 0) return;
  to = std::clamp(to, 0, count - 1);
  if (to != from) chooseRow(to);
}

void CaptureListView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid()) return;
  showMenu(index.row(), event->globalPos());
}

void CaptureListView::showMenu(int row, const QPoint& globalPos) {
  RequestPtr request = state_.listModel().requestAt(row);
  if (!request) return;
  std::vector<MenuEntry> entries = state_.rows().state(request).contextualMenu();
  journalMenu(row, entries);
  QMenu menu(this);
  for (const MenuEntry& entry : entries) {
    if (entry.separator()) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(entry.icon, entry.label);
    auto run = entry.action;
    connect(action, &QAction::triggered, this, [run] {
      if (run) run();
    });
  }
  menu.exec(globalPos);
}

bool CaptureListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    RequestPtr request = index.isValid() ? state_.listModel().requestAt(index.row()) : nullptr;
    const RowLook look = request ? state_.rows().state(request).look() : RowLook{};
    if (request && look.hasButton && CaptureRowDelegate::buttonRect(visualRect(index)).contains(help->pos())) {
      QToolTip::showText(help->globalPos(), buttonTooltip(look.button), viewport());
    } else if (request && (!look.failure.isEmpty() || !look.downloadError.isEmpty())) {
      // The reason of a failure, in full (the row may elide it).
      QToolTip::showText(help->globalPos(), look.failure.isEmpty() ? look.downloadError : look.failure, viewport());
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  if (event->type() == QEvent::Paint) {
    delegate_->animating = false;
    const bool handled = QListView::viewportEvent(event);
    if (delegate_->animating && !animation_.isActive()) animation_.start();
    return handled;
  }
  return QListView::viewportEvent(event);
}

// ---- the view ----

CaptureView::CaptureView(CaptureViewState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("captureView"));
  const ColorScheme& s = currentTheme().colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  pages_ = new QStackedWidget(this);
  column->addWidget(pages_);

  idle_ = new QWidget(pages_);
  auto* idleColumn = new QVBoxLayout(idle_);
  idleColumn->addStretch(1);
  auto* mood = new QLabel(idle_);
  mood->setPixmap(homePixmap(HomeIcon::mood, s.onSurfaceVariant, 56));
  mood->setAlignment(Qt::AlignCenter);
  idleColumn->addWidget(mood);
  idleText_ = new QLabel(idle_);
  idleText_->setObjectName(QStringLiteral("idleText"));
  idleText_->setTextFormat(Qt::PlainText);
  idleText_->setAlignment(Qt::AlignCenter);
  idleText_->setStyleSheet(QStringLiteral("color:%1;font-size:16px;").arg(s.onSurfaceVariant.name()));
  idleColumn->addWidget(idleText_);
  idleColumn->addStretch(1);
  pages_->addWidget(idle_);
  // The list and the pane are not in the idle page's first frame: they are built just after it.
  idle_->installEventFilter(this);

  state.rows().setContext(this);
  connect(&state, &CaptureViewState::repainted, this, &CaptureView::refresh);
  refresh(false);
}

void CaptureView::buildSplit() {
  if (list_) return;
  list_ = new CaptureListView(state_, nullptr);
  auto* pane = new PreviewerView(state_.previewer(), state_.player(), state_.settings());
  AppConfiguration& settings = state_.settings();
  auto* split = new widgets::component::SplitView(
      list_, pane, shell::captureSplitOptions(settings.panelRatio(), shell::storePanelRatio(settings)), pages_);
  split->setObjectName(QStringLiteral("captureSplit"));
  pages_->addWidget(split);
  placeInTabOrder(split);
}

void CaptureView::placeInTabOrder(QWidget* split) {
  // A widget made after the window is shown joins the end of its Tab order, behind the bottom bar;
  // the list and the pane belong where the page stands, after the controls above it.
  QWidget* before = pages_->previousInFocusChain();
  while (before != window() && (!(before->focusPolicy() & Qt::TabFocus) || before->isAncestorOf(pages_)))
    before = before->previousInFocusChain();
  std::vector<QWidget*> order;
  for (QWidget* w = split->nextInFocusChain(); split->isAncestorOf(w); w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
  for (QWidget* w : order) {
    QWidget::setTabOrder(before, w);
    before = w;
  }
}

CaptureListView* CaptureView::list() {
  buildSplit();
  return list_;
}

bool CaptureView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == idle_ && event->type() == QEvent::Paint) {
    idle_->removeEventFilter(this);
    // Queued behind the frame being painted, which reaches the screen first.
    QTimer::singleShot(0, this, [this] { buildSplit(); });
  }
  return QWidget::eventFilter(watched, event);
}

bool CaptureView::showsIdle() const { return pages_->currentIndex() == 0; }

void CaptureView::refresh(bool toTop) {
  const QString idle = state_.idleText();
  idleText_->setText(idle);
  if (idle.isEmpty()) buildSplit();
  pages_->setCurrentIndex(idle.isEmpty() ? 1 : 0);
  if (!list_) return;
  if (toTop) list_->scrollToTop();
  list_->viewport()->update();
}

// ---- journal ----

void journalMenu(int row, const std::vector<MenuEntry>& entries) {
  if (!journal::enabled()) return;
  journal::Json labels = journal::Json::array();
  for (const MenuEntry& entry : entries) {
    if (!entry.separator()) labels.push_back(entry.label.toStdString());
  }
  journal::record({{"kind", "menu"}, {"index", row}, {"entries", labels}});
}

void journalRow(int row, CaptureRowState& state, RowPictures& pictures) {
  const RowLook look = state.look();
  std::string picturePhase;
  if (look.picture.picture == RowPicture::svg || look.picture.picture == RowPicture::raster) {
    const auto& picture =
        pictures.get(QString::fromStdString(state.request()->requestUrl()), look.picture.picture == RowPicture::svg,
                     utils::heldBody(*state.request()->response));
    picturePhase = picture.phase == RowPictures::Phase::shown    ? "shown"
                   : picture.phase == RowPictures::Phase::failed ? "failed"
                                                                 : "loading";
  }
  journal::record({{"kind", "row"},
                   {"index", row},
                   {"title", look.title.toStdString()},
                   {"red", look.titleRed},
                   {"picture", pictureName(look.picture.picture)},
                   {"loaded", picturePhase.empty() ? journal::Json(nullptr) : journal::Json(picturePhase)},
                   {"musicNote", look.picture.musicNote},
                   {"live", look.picture.live},
                   {"button", look.hasButton ? journal::Json(buttonName(look.button)) : journal::Json(nullptr)},
                   {"failure", look.failure.toStdString()},
                   {"progress", look.progress},
                   {"path", look.localPath.toStdString()},
                   {"downloadError", look.downloadError.toStdString()},
                   {"selected", look.selected}});
}

}  // namespace lumiqo::ui::shell
