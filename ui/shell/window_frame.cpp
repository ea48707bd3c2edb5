#include "ui/shell/window_frame.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "l10n/texts.h"
#include "l10n/texts_home.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/line_icons.h"
#include "ui/shell/home_icons.h"
#include "ui/shell/settings/preference.h"
#include "ui/shell/shell_context.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::shell {

using namespace theme;

namespace th = l10n::texts_home;

namespace {

// `label` is what a screen reader says; empty: the button's tooltip.
QToolButton* captionButton(const QString& name, QWidget* parent, const QString& hover, const QString& label = {}) {
  auto* button = widgets::iconButton(parent, label);
  button->setObjectName(name);
  button->setFixedSize(WindowButtons::kWidth, WindowButtons::kHeight);
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:0;background:transparent;padding:0;}"
                                       "QToolButton:hover{background:%1;}")
                            .arg(hover));
  return button;
}

}  // namespace

// ---- buttons ----

WindowButtons::WindowButtons(EngineHandle& engine, AppConfiguration& settings, ShutdownCoordinator& exit,
                             DownloadManager& downloads, widgets::FileDialogs& dialogs, Seams& seams, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      exitRoutine_(exit),
      appConfiguration_(settings),
      downloads_(downloads),
      dialogs_(dialogs),
      seams_(seams) {
  setObjectName(QStringLiteral("windowButtons"));
  const ThemeData& theme = currentTheme();
  const ColorScheme& s = theme.colorScheme;
  const bool dark = theme.brightness == Brightness::dark;
  QColor hover = s.onSurface;
  hover.setAlphaF(0.10f);
  const QString hoverName = QStringLiteral("rgba(%1,%2,%3,0.10)").arg(hover.red()).arg(hover.green()).arg(hover.blue());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  exit_ = captionButton(QStringLiteral("exit"), this, QStringLiteral("#2E7D32"));
  // White as the frame's icons go; on a light bar it turns white only on its green hover.
  exit_->setIcon(homeIcon(HomeIcon::exitToApp, dark ? QColor(Qt::white) : s.onSurface, 16));
  exit_->setToolTip(l10n::join({th::exit, l10n::texts::appName}));
  exit_->installEventFilter(this);
  settings_ = captionButton(QStringLiteral("settings"), this, hoverName);
  settings_->setIcon(widgets::lineIcon(widgets::LineIcon::settings, s.onSurface, 16));
  settings_->setToolTip(l10n::tr(th::settings));
  minimize_ = captionButton(QStringLiteral("minimize"), this, hoverName, l10n::tr(th::minimize));
  minimize_->setIcon(homeIcon(HomeIcon::minimize, s.onSurface, 24));
  minimize_->setIconSize(QSize(24, 24));
  maximize_ = captionButton(QStringLiteral("maximize"), this, hoverName);
  maximize_->setIconSize(QSize(24, 24));
  close_ = captionButton(QStringLiteral("close"), this, QStringLiteral("#C42B1C"), l10n::tr(th::close));
  close_->setIcon(homeIcon(HomeIcon::closeWindow, s.onSurface, 24));
  close_->setIconSize(QSize(24, 24));
  close_->installEventFilter(this);
  for (QToolButton* b : {exit_, settings_, minimize_, maximize_, close_}) row->addWidget(b);

  connect(exit_, &QToolButton::clicked, this, &WindowButtons::pressExit);
  connect(settings_, &QToolButton::clicked, this, &WindowButtons::pressSettings);
  connect(minimize_, &QToolButton::clicked, this, &WindowButtons::pressMinimize);
  connect(maximize_, &QToolButton::clicked, this, &WindowButtons::pressMaximize);
  connect(close_, &QToolButton::clicked, this, &WindowButtons::pressClose);
  rebuild();
}

bool WindowButtons::eventFilter(QObject* watched, QEvent* event) {
  const ThemeData& theme = currentTheme();
  const bool dark = theme.brightness == Brightness::dark;
  if (watched == exit_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    const bool over = event->type() == QEvent::Enter;
    exit_->setIcon(homeIcon(HomeIcon::exitToApp, dark || over ? QColor(Qt::white) : theme.colorScheme.onSurface, 16));
  } else if (watched == close_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    const bool over = event->type() == QEvent::Enter;
    close_->setIcon(homeIcon(HomeIcon::closeWindow, over ? QColor(Qt::white) : theme.colorScheme.onSurface, 24));
  } else if (watched == watched_ && event->type() == QEvent::WindowStateChange) {
    rebuild();
  }
  return QWidget::eventFilter(watched, event);
}

void WindowButtons::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (watched_ != window()) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = window();
    watched_->installEventFilter(this);
  }
  rebuild();
}

void WindowButtons::rebuild() {
  const bool maximized = window() && window()->isMaximized();
  const ColorScheme& s = currentTheme().colorScheme;
  maximize_->setObjectName(maximized ? QStringLiteral("restore") : QStringLiteral("maximize"));
  maximize_->setIcon(homeIcon(maximized ? HomeIcon::restore : HomeIcon::maximize, s.onSurface, 24));
  maximize_->setToolTip(QString());
  widgets::setControlName(maximize_, l10n::tr(maximized ? th::restore : th::maximize));
}

void WindowButtons::pressExit() { exitRoutine_.requestExit(); }

void WindowButtons::pressSettings() {
  Preference::show(this, engine_, appConfiguration_, downloads_, dialogs_, seams_);
}

void WindowButtons::pressMinimize() {
  QWidget* w = window();
  if (w->isMinimized())
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  else
    w->showMinimized();
}

void WindowButtons::pressMaximize() {
  QWidget* w = window();
  if (w->isMaximized())
    w->showNormal();
  else
    w->showMaximized();
  rebuild();
}

void WindowButtons::pressClose() {
  // The window's close veto hides it (minimises it where there is no tray to bring it back).
  window()->close();
  rebuild();
}

// ---- title bar ----

WindowTitleBar::WindowTitleBar(QWidget* title, WindowButtons* buttons, QWidget* parent)
    : QWidget(parent), buttons_(buttons) {
  setObjectName(QStringLiteral("titleBar"));
  setFixedHeight(kHeight);
  const ColorScheme& s = currentTheme().colorScheme;
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(10, 0, 0, 0);
  row->setSpacing(0);
  auto* mark = new QLabel(this);
  mark->setObjectName(QStringLiteral("appMark"));
  mark->setPixmap(homePixmap(HomeIcon::appMark, s.primary, 24));
  mark->setFixedSize(24, 24);
  row->addWidget(mark, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addSpacing(20);
  buttons->setParent(this);
  row->addWidget(buttons, 0, Qt::AlignTop);
  grid->addLayout(row, 0, 0);
  if (title) {
    title->setParent(this);
    grid->addWidget(title, 0, 0, Qt::AlignCenter);
  }
}

void WindowTitleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ColorScheme& s = currentTheme().colorScheme;
  p.fillRect(rect(), s.surfaceContainerHigh);
  p.setPen(QPen(s.outlineVariant, 0));
  p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

void WindowTitleBar::mousePressEvent(QMouseEvent* event) {
  // The move waits for the pointer to travel: a move started at the press would hand the pointer
  // to the window manager, which then takes the second click of a double click.
  if (event->button() == Qt::LeftButton) dragFrom_ = event->globalPosition().toPoint();
  QWidget::mousePressEvent(event);
}

void WindowTitleBar::mouseMoveEvent(QMouseEvent* event) {
  if (dragFrom_ && (event->buttons() & Qt::LeftButton) &&
      (event->globalPosition().toPoint() - *dragFrom_).manhattanLength() >= QApplication::startDragDistance()) {
    dragFrom_.reset();
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  }
  QWidget::mouseMoveEvent(event);
}

void WindowTitleBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragFrom_.reset();
  QWidget::mouseReleaseEvent(event);
}

void WindowTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
  dragFrom_.reset();
  if (event->button() == Qt::LeftButton) toggleMaximized();
  QWidget::mouseDoubleClickEvent(event);
}

void WindowTitleBar::toggleMaximized() {
  QWidget* w = window();
  if (w->isMaximized())
    w->showNormal();
  else
    w->showMaximized();
  buttons_->rebuild();
}

// ---- frame ----

QWidget* Window::build(QWidget* parent) const {
  auto* frame = new QWidget(parent);
  frame->setObjectName(QStringLiteral("windowFrame"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* buttons =
      new WindowButtons(engine, context.settings, context.exit, context.downloads, context.dialogs, context.seams);
  column->addWidget(new WindowTitleBar(title, buttons, frame));
  if (body) {
    body->setParent(frame);
    column->addWidget(body, 1);
  }
  return frame;
}

}  // namespace lumiqo::ui::shell
