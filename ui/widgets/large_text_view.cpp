#include "ui/widgets/large_text_view.h"

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "ui/core/seams.h"
#include "ui/widgets/tool_controls.h"
#include "ui/widgets/view_workers.h"

namespace lumiqo::ui::widgets {

namespace {

constexpr int kMargin = 4;
bool isControl(QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F); }

}  // namespace

LargeTextView::LargeTextView(Clipboard& clipboard, QWidget* parent)
    : QAbstractScrollArea(parent), clipboard_(clipboard) {
  setObjectName(QStringLiteral("largeText"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  // Columns line up in a fixed-width font.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(13);
  setFont(fixed);
  setMinimumHeight(minimumHeight_);
  dragTimer_.setInterval(50);
  connect(&dragTimer_, &QTimer::timeout, this, [this] { dragScroll(); });
  relayoutTimer_.setSingleShot(true);
  relayoutTimer_.setInterval(60);
  connect(&relayoutTimer_, &QTimer::timeout, this, [this] { relayout(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

LargeTextView::~LargeTextView() { ++*generation_; }

void LargeTextView::setRows(RowsMaker make, bool large) {
  make_ = std::move(make);
  large_ = large;
  rows_.reset();
  laying_ = false;
  anchor_ = caret_ = 0;
  ++*generation_;
  relayout();
}

int LargeTextView::lineHeight() const { return fontMetrics().lineSpacing(); }

int LargeTextView::columnsForWidth() const {
  const double width = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
  return std::max(8, static_cast<int>((viewport()->width() - 2 * kMargin) / std::max(1.0, width)));
}

void LargeTextView::relayout() {
  if (!make_) return;
  const int columns = columnsForWidth();
  if (rows_ && rows_->columns() == columns) return;
  if (laying_ && wantedColumns_ == columns) return;
  wantedColumns_ = columns;
  const unsigned generation = ++*generation_;
  const bool large = rows_ ? rows_->largeToLay() : large_;
  if (!large) {
    laying_ = false;
    take(rows_ ? rows_->relaid(columns) : make_(columns));
    return;
  }
  // A big text: laid out on a worker while the old layout (or nothing, the first time) stands;
  // the first time only once the view is shown at its width.
  if (!rows_ && !isVisible()) {
    wantedColumns_ = 0;
    return;
  }
  laying_ = true;
  std::weak_ptr<unsigned> current = generation_;
  RowsMaker make = make_;
  std::shared_ptr<const TextRows> old = rows_;
  auto* watcher = new QFutureWatcher<std::shared_ptr<const TextRows>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, current] {
    watcher->deleteLater();
    auto latest = current.lock();
    if (!latest || *latest != generation) return;  // a newer layout is under way
    laying_ = false;
    take(watcher->result());
  });
  watcher->setFuture(QtConcurrent::run(&viewWorkers(), [make, old, columns]() -> std::shared_ptr<const TextRows> {
    return old ? old->relaid(columns) : make(columns);
  }));
}

void LargeTextView::take(std::shared_ptr<const TextRows> rows) {
  // The first row in view stays where it was, by its position.
  const qint64 topPosition = rows_ ? rows_->positionOf(firstVisibleRow(), 0) : 0;
  rows_ = std::move(rows);
  if (rows_) {
    anchor_ = std::clamp<qint64>(anchor_, 0, rows_->endPosition());
    caret_ = std::clamp<qint64>(caret_, 0, rows_->endPosition());
  }
  updateScrollBars();
  if (rows_) verticalScrollBar()->setValue(static_cast<int>(rows_->rowOf(topPosition).first));
  viewport()->update();
  if (rows_ && rows_->columns() != columnsForWidth()) relayoutTimer_.start();
  Q_EMIT laidOut();
}

void LargeTextView::updateScrollBars() {
  const qint64 rows = rows_ ? rows_->rowCount() : 0;
  const int page = visibleRows();
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(std::max(1, page - 1));
  bar->setSingleStep(3);
  bar->setRange(0, static_cast<int>(std::max<qint64>(0, rows - page)));
}

qint64 LargeTextView::firstVisibleRow() const { return verticalScrollBar()->value(); }

int LargeTextView::visibleRows() const {
  return std::max(1, (viewport()->height() - 2 * kMargin) / std::max(1, lineHeight()));
}

std::vector<double> LargeTextView::advances(const RowContent& row) const {
  const QFontMetricsF metrics(font());
  const double unit = metrics.horizontalAdvance(QLatin1Char('0'));
  std::vector<double> x;
  x.reserve(static_cast<std::size_t>(row.text.size()) + 1);
  double at = row.indentColumns * unit;
  x.push_back(at);
  for (qsizetype i = 0; i < row.text.size(); ++i) {
    const QChar c = row.text[i];
    if (c == QLatin1Char('\t'))
      at += 4 * unit;
    else if (c == QLatin1Char('\r') || c.isLowSurrogate())
      at += 0;
    else if (isControl(c))
      at += metrics.horizontalAdvance(QChar(0x00B7));
    else if (c.isHighSurrogate() && i + 1 < row.text.size())
      at += metrics.horizontalAdvance(row.text.mid(i, 2));
    else if (c.unicode() < 0x80)
      at += unit;
    else
      at += metrics.horizontalAdvance(c);
    x.push_back(at);
  }
  return x;
}

void LargeTextView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  if (!rows_) return;
  const QPalette& pal = palette();
  const QColor normal = pal.color(QPalette::Text);
  const int height = lineHeight();
  const QFontMetrics metrics(font());
  painter.setFont(font());
  const qint64 first = firstVisibleRow();
  const qint64 last = std::min(rows_->rowCount(), first + visibleRows() + 1);
  const qint64 selFrom = std::min(anchor_, caret_);
  const qint64 selTo = std::max(anchor_, caret_);
  for (qint64 r = first; r < last; ++r) {
    const RowContent row = rows_->row(r);
    const int top = kMargin + static_cast<int>(r - first) * height;
    const int baseline = top + metrics.ascent();
    const std::vector<double> x = advances(row);
    // The selection behind the text.
    if (selFrom != selTo) {
      const int length = static_cast<int>(row.text.size());
      const qint64 rowStart = rows_->positionOf(r, 0);
      const qint64 rowEnd = rows_->positionOf(r, length);
      if (selTo > rowStart && selFrom < rowEnd + (r + 1 < rows_->rowCount() ? 1 : 0)) {
        auto characterOf = [&](qint64 position) {
          const auto [at, character] = rows_->rowOf(position);
          return at == r ? std::clamp(character, 0, length) : length;
        };
        const int from = selFrom <= rowStart ? 0 : characterOf(selFrom);
        const int to = selTo >= rowEnd ? length : characterOf(selTo);
        double right = x[static_cast<std::size_t>(to)];
        if (selTo > rowEnd) right += metrics.horizontalAdvance(QLatin1Char(' '));  // goes on past the row
        if (right > x[static_cast<std::size_t>(from)]) {
          painter.fillRect(QRectF(kMargin + x[static_cast<std::size_t>(from)], top,
                                  right - x[static_cast<std::size_t>(from)], height),
                           pal.color(QPalette::Highlight));
        }
      }
    }
    // The text in runs of one colour; tabs, carriage returns and control characters drawn as
    // the advances above have them.
    std::size_t nextRun = 0;
    qsizetype i = 0;
    while (i < row.text.size()) {
      std::optional<std::uint32_t> color;
      qsizetype end = row.text.size();
      while (nextRun < row.colors.size() && row.colors[nextRun].start + row.colors[nextRun].length <= i) ++nextRun;
      if (nextRun < row.colors.size()) {
        const ColorRun& run = row.colors[nextRun];
        if (run.start <= i) {
          color = run.argb;
          end = run.start + run.length;
        } else {
          end = run.start;
        }
      }
      painter.setPen(color ? QColor::fromRgba(*color) : normal);
      qsizetype j = i;
      while (j < end) {
        // Plain characters go out together; the others one by one.
        qsizetype k = j;
        while (k < end && row.text[k] != QLatin1Char('\t') && row.text[k] != QLatin1Char('\r') &&
               !isControl(row.text[k]))
          ++k;
        if (k > j)
          painter.drawText(QPointF(kMargin + x[static_cast<std::size_t>(j)], baseline), row.text.mid(j, k - j));
        if (k < end) {
          if (isControl(row.text[k]) && row.text[k] != QLatin1Char('\t') && row.text[k] != QLatin1Char('\r')) {
            painter.drawText(QPointF(kMargin + x[static_cast<std::size_t>(k)], baseline), QString(QChar(0x00B7)));
          }
          ++k;
        }
        j = k;
      }
      i = end;
    }
  }
  // The caret, when the view has the focus and nothing is selected.
  if (hasFocus() && anchor_ == caret_) {
    const auto [row, character] = rows_->rowOf(caret_);
    if (row >= first && row < last) {
      const std::vector<double> x = advances(rows_->row(row));
      const double at =
          kMargin + x[static_cast<std::size_t>(std::clamp<int>(character, 0, static_cast<int>(x.size()) - 1))];
      const int top = kMargin + static_cast<int>(row - first) * height;
      painter.fillRect(QRectF(at, top, 1, height), normal);
    }
  }
}

qint64 LargeTextView::positionAt(QPoint point) const {
  if (!rows_) return 0;
  const qint64 row = std::clamp<qint64>(firstVisibleRow() + (point.y() - kMargin) / std::max(1, lineHeight()), 0,
                                        rows_->rowCount() - 1);
  const RowContent content = rows_->row(row);
  const std::vector<double> x = advances(content);
  const double want = point.x() - kMargin;
  int character = 0;
  while (character < content.text.size() &&
         (x[static_cast<std::size_t>(character)] + x[static_cast<std::size_t>(character) + 1]) / 2 < want) {
    ++character;
  }
  return rows_->positionOf(row, character);
}

QString LargeTextView::wholeText() const { return rows_ ? rows_->wholeText() : QString(); }

QString LargeTextView::selectedText() const { return rows_ ? rows_->textBetween(anchor_, caret_) : QString(); }

void LargeTextView::selectAll() {
  if (!rows_) return;
  anchor_ = 0;
  caret_ = rows_->endPosition();
  viewport()->update();
}

void LargeTextView::clearSelection() {
  anchor_ = caret_ = 0;
  viewport()->update();
}

void LargeTextView::select(qint64 anchor, qint64 caret) {
  anchor_ = anchor;
  caret_ = caret;
  viewport()->update();
}

void LargeTextView::copySelection() {
  if (hasSelection()) clipboard_.setText(selectedText());
}

void LargeTextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
  if (make_ && (!rows_ || rows_->columns() != columnsForWidth())) {
    // A first layout at once; later widths after the resizing calmed down.
    if (!rows_ && !laying_)
      relayout();
    else
      relayoutTimer_.start();
  }
}

void LargeTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const qint64 at = positionAt(event->position().toPoint());
  caret_ = at;
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
  dragging_ = true;
  lastDrag_ = event->position().toPoint();
  viewport()->update();
}

void LargeTextView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  lastDrag_ = event->position().toPoint();
  caret_ = positionAt(lastDrag_);
  if (lastDrag_.y() < 0 || lastDrag_.y() > viewport()->height()) {
    if (!dragTimer_.isActive()) dragTimer_.start();
  } else {
    dragTimer_.stop();
  }
  viewport()->update();
}

void LargeTextView::dragScroll() {
  if (!dragging_) {
    dragTimer_.stop();
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() + (lastDrag_.y() < 0 ? -3 : 3));
  caret_ = positionAt(lastDrag_);
  viewport()->update();
}

void LargeTextView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    dragTimer_.stop();
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void LargeTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The word under the pointer: the run of letters and digits around it.
  if (!rows_ || event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  const qint64 row = std::clamp<qint64>(firstVisibleRow() + (point.y() - kMargin) / std::max(1, lineHeight()), 0,
                                        rows_->rowCount() - 1);
  const RowContent content = rows_->row(row);
  const qint64 at = positionAt(point);
  int character = rows_->rowOf(at).second;
  auto word = [&content](int i) { return i >= 0 && i < content.text.size() && content.text[i].isLetterOrNumber(); };
  int from = character, to = character;
  while (word(from - 1)) --from;
  while (word(to)) ++to;
  if (to > from) select(rows_->positionOf(row, from), rows_->positionOf(row, to));
}

void LargeTextView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    copySelection();
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_PageDown: bar->setValue(bar->value() + bar->pageStep()); return;
    case Qt::Key_PageUp: bar->setValue(bar->value() - bar->pageStep()); return;
    case Qt::Key_Down: bar->setValue(bar->value() + 1); return;
    case Qt::Key_Up: bar->setValue(bar->value() - 1); return;
    case Qt::Key_Home:
      if (event->modifiers() & Qt::ControlModifier) bar->setValue(0);
      return;
    case Qt::Key_End:
      if (event->modifiers() & Qt::ControlModifier) bar->setValue(bar->maximum());
      return;
    default: break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void LargeTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = utils::contextMenu(this, clipboard_);
  menu->popup(event->globalPos());
}

void LargeTextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    rows_.reset();
    relayout();
  }
}

void LargeTextView::followWindowHeight(int windowMargin, int minimum) {
  windowMargin_ = windowMargin;
  minimumHeight_ = minimum;
  QWidget* top = window();
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    if (top && top != this) top->installEventFilter(this);
  }
  const int height = top && top != this ? top->height() - windowMargin : minimum;
  setFixedHeight(std::max(minimum, height));
}

bool LargeTextView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::Resize && windowMargin_ >= 0) {
    setFixedHeight(std::max(minimumHeight_, watchedWindow_->height() - windowMargin_));
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void LargeTextView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  if (make_ && !rows_ && !laying_) relayout();
  if (windowMargin_ >= 0 && window() != watchedWindow_) followWindowHeight(windowMargin_, minimumHeight_);
}

}  // namespace lumiqo::ui::widgets
