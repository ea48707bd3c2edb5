#include "ui/shell/webcap/clipboard_offer.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QOpenGLContext>
#include <QToolButton>
#include <QVBoxLayout>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "l10n/texts_faults.h"
#include "l10n/texts_webcap.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/icon_button.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/start_stop_control.h"
#include "ui/shell/webcap/web_capture_entry.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/app_modules.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"
#include "base/logger.h"

// Qt's own global share context, which Qt::AA_ShareOpenGLContexts makes at start.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace lumiqo::ui::shell {

using namespace widgets;

namespace journal = testing::journal;

namespace t = l10n::texts_webcap;

namespace {

// Makes the OpenGL context that every later context shares, once: the embedded browser needs it
// before it loads. Qt would make it at start (Qt::AA_ShareOpenGLContexts), which costs every start
// a context; made here, only a start that opens a web page pays for it.
void shareOpenGLContexts() {
  if (qt_gl_global_share_context()) return;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* context = new QOpenGLContext(qApp);
  if (!context->create()) logWarn("no shared OpenGL context: web pages may not show");
  qt_gl_set_global_share_context(context);
}

// The entry `symbol` of the browser's library, loaded on first use after the shared OpenGL
// context it needs; nothing when the library or the entry cannot be had, which is toasted over
// `toastOver` while that is there.
// The browser engine refuses to run as the administrator unless its sandbox is switched off
// (QTWEBENGINE_DISABLE_SANDBOX=1, or --no-sandbox among its switches); refused, it leaves the
// process to crash later. Such a start is not made.
bool browserMayRun() {
#ifndef _WIN32
  if (::geteuid() != 0) return true;
  if (qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1") return true;
  return qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
      .split(QLatin1Char(' '), Qt::SkipEmptyParts)
      .contains(QStringLiteral("--no-sandbox"));
#else
  return true;
#endif
}

template <typename Entry>
typename Entry::Function* browserEntry(QWidget* toastOver) {
  if (!browserMayRun()) {
    logWarn("the embedded browser is not started: it cannot run as root without QTWEBENGINE_DISABLE_SANDBOX=1");
    ConfirmDialogOptions options;
    options.title = l10n::tr(l10n::texts_faults::browserAsRootTitle);
    options.content = l10n::tr(l10n::texts_faults::browserAsRoot);
    options.prompt = true;
    showConfirmDialog(toastOver, std::move(options));
    return nullptr;
  }
  shareOpenGLContexts();
  auto* entry = app_modules::find<Entry>();
  if (!entry && toastOver) Toast::show(toastOver, l10n::tr(t::browserMissing), 3000);
  return entry;
}

// The address list: Enter and Return pick the current row as a click does.
class OfferList : public QListWidget {
 public:
  using QListWidget::QListWidget;
  std::function<void(const QString&)> onPick;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
      if (onPick) onPick(currentItem()->text());
      return;
    }
    QListWidget::keyPressEvent(event);
  }
};

// The hand-over lives with the page in the browser's library, which loads here on first use.
void handOverThroughModule(EngineHandle& engine, StartStopState* mainLaunch, HandOver how, QObject* context,
                           std::function<void(HandOverResult)> done) {
  auto* handOver = browserEntry<HandOverToPageEntry>(qobject_cast<QWidget*>(context));
  if (handOver) handOver(&engine, mainLaunch, how, context, &done);
}

}  // namespace

namespace utils {

void openWebCapturePage(QWidget* context, EngineHandle& engine, const ShellContext& shell,
                        const std::optional<QString>& url, const HandOverResult& handOver) {
  // The page and its browser live in a library of their own, loaded now on first use.
  auto* open = browserEntry<OpenWebCapturePageEntry>(context);
  if (open) open(context, &engine, &shell, &url, &handOver);
}

ModalDialog* onClipboardData(QWidget* context, Clipboard& clipboard, QString lastText, ClipboardOfferOptions options) {
  std::optional<QStringList> urls = webcap::clipboardOffer(clipboard, lastText, options.onRead);
  if (!urls) return nullptr;
  journal::Json listed = journal::Json::array();
  for (const QString& url : *urls) listed.push_back(url.toStdString());
  journal::record({{"kind", "clipboard"}, {"urls", listed}});

  const theme::ColorScheme& s = theme::currentTheme().colorScheme;
  auto* card = new DialogCard();
  card->setObjectName(QStringLiteral("clipboardOffer"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 14, 14, 20);
  column->setSpacing(10);

  auto* titleRow = new QHBoxLayout();
  auto* heading = new QLabel(l10n::tr(t::clipboardHeading), card);
  heading->setObjectName(QStringLiteral("title"));
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSize(14);
  heading->setFont(bold);
  titleRow->addWidget(heading, 1);
  auto* close = widgets::iconButton(card);
  close->setObjectName(QStringLiteral("close"));
  close->setIcon(lineIcon(LineIcon::close, s.onSurface, 18));
  close->setIconSize(QSize(18, 18));
  close->setAutoRaise(true);
  close->setToolTip(l10n::tr(t::close));
  close->setCursor(Qt::PointingHandCursor);
  titleRow->addWidget(close);
  column->addLayout(titleRow);

  auto* list = new OfferList(card);
  list->setObjectName(QStringLiteral("addresses"));
  list->setFixedSize(280, 180);
  list->setTextElideMode(Qt::ElideRight);
  list->setWordWrap(false);
  list->setUniformItemSizes(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setCursor(Qt::PointingHandCursor);
  list->setStyleSheet(
      QStringLiteral("QListWidget{background:#1E1E1E;color:#F0F0F0;border:none;border-radius:8px;"
                     "padding:4px 0;font-size:13pt;outline:none;}"
                     "QListWidget::item{padding:6px 10px;border-bottom:1px solid #3A3A3A;}"
                     "QListWidget::item:selected{background:#2C3E50;color:white;}"
                     "QListWidget::item:hover{background:#2A2A2A;}"));
  for (const QString& url : *urls) {
    auto* item = new QListWidgetItem(url, list);  // plain text: an outside address
    item->setToolTip(url);
  }
  list->setCurrentRow(0);
  column->addWidget(list, 0, Qt::AlignHCenter);

  auto* dialog = new ModalDialog(context, card, false, l10n::tr(t::clipboardHeading), urls->join(QLatin1Char('\n')));
  QPointer<ModalDialog> guard(dialog);
  QPointer<QWidget> where(context);
  auto pick = [guard, where, options](const QString& url) {
    if (!guard || guard->finished()) return;
    guard->finish(true);
    auto open = [where, url, options](HandOverResult handOver) {
      // The main server still runs (it could not be stopped): the page would meet its port taken.
      if (!handOver.mainStopped) return;
      if (options.openPage)
        options.openPage(where, url, handOver);
      else if (options.engine && options.shell)
        openWebCapturePage(where, *options.engine, *options.shell, url, handOver);
    };
    if (options.onOpen)
      options.onOpen(open);
    else
      open(HandOverResult{true, 0});
  };
  list->onPick = pick;
  QObject::connect(list, &QListWidget::itemClicked, dialog, [pick](QListWidgetItem* item) {
    if (item) pick(item->text());
  });
  QObject::connect(close, &QToolButton::clicked, dialog, [guard] {
    if (guard) guard->finish(std::nullopt);
  });
  list->setFocus();
  // Once the dialog is on screen as well.
  QPointer<QListWidget> focusList(list);
  QMetaObject::invokeMethod(
      list,
      [focusList] {
        if (focusList) focusList->setFocus(Qt::PopupFocusReason);
      },
      Qt::QueuedConnection);
  return dialog;
}

}  // namespace utils

void offerClipboardPages(QWidget* context, EngineHandle& engine, const ShellContext& shell, StartStopState* mainLaunch,
                         QString& lastText) {
  ClipboardOfferOptions options;
  options.engine = &engine;
  options.shell = &shell;
  QPointer<StartStopState> launch(mainLaunch);
  EngineHandle* handle = &engine;
  QPointer<QWidget> where(context);
  options.onOpen = [handle, launch, where](std::function<void(HandOverResult)> done) {
    handOverThroughModule(*handle, launch.data(), HandOver::stop, where ? where.data() : static_cast<QObject*>(handle),
                          std::move(done));
  };
  QString* last = &lastText;
  options.onRead = [last](const QString& text) { *last = text; };
  utils::onClipboardData(context, shell.seams.clipboard(), lastText, std::move(options));
}

void openWebCaptureFromSearchBar(QWidget* context, EngineHandle& engine, const ShellContext& shell,
                                 StartStopState* mainLaunch) {
  EngineHandle* handle = &engine;
  const ShellContext* objects = &shell;
  QPointer<QWidget> where(context);
  handOverThroughModule(engine, mainLaunch, HandOver::press, context ? static_cast<QObject*>(context) : &engine,
                        [handle, objects, where](HandOverResult result) {
                          if (!result.mainStopped) return;
                          utils::openWebCapturePage(where, *handle, *objects, std::nullopt, result);
                        });
}

QListWidget* clipboardOfferList(ModalDialog* dialog) {
  return dialog ? dialog->card()->findChild<QListWidget*>(QStringLiteral("addresses")) : nullptr;
}

}  // namespace lumiqo::ui::shell
