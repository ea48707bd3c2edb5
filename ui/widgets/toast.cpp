#include "ui/widgets/toast.h"

#include <QEvent>

#include "ui/theme/contrast.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/dialogs.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::widgets {

using namespace theme;

namespace journal = testing::journal;

Toast* Toast::show(QWidget* context, const QString& text, int ms) { return show(context, text, ms, QColor()); }

Toast* Toast::show(QWidget* context, const QString& text, int ms, const QColor& background) {
  journal::toast(text.toStdString(), ms);
  QWidget* host = overlayHost(context);
  if (!host) return nullptr;
  if (Toast* old = shownOn(host)) {
    old->hide();
    old->deleteLater();
  }
  return new Toast(host, text, ms, background);
}

Toast* Toast::shownOn(QWidget* context) {
  QWidget* host = overlayHost(context);
  if (!host) return nullptr;
  // A toast that ended is hidden until it is deleted.
  const QList<Toast*> toasts = host->findChildren<Toast*>(QString(), Qt::FindDirectChildrenOnly);
  for (auto it = toasts.rbegin(); it != toasts.rend(); ++it) {
    if (!(*it)->isHidden()) return *it;
  }
  return nullptr;
}

Toast::Toast(QWidget* host, const QString& text, int ms, const QColor& background) : QLabel(host), ms_(ms) {
  setObjectName(QStringLiteral("toast"));
  setTextFormat(Qt::PlainText);
  setText(text);
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const ColorScheme& s = currentTheme().colorScheme;
  const bool dark = s.brightness == Brightness::dark;
  if (background.isValid()) {
    setStyleSheet(QStringLiteral("QLabel#toast{background:%1;color:%2;border-radius:8px;padding:9px 18px;}")
                      .arg(background.name(), filledColors(background).text.name()));
  } else {
    setStyleSheet(QStringLiteral("QLabel#toast{background:%1;color:%2;border-radius:8px;padding:9px 18px;}")
                      .arg(dark ? QStringLiteral("rgba(240,240,240,235)") : QStringLiteral("rgba(40,40,40,230)"),
                           dark ? QStringLiteral("#202020") : QStringLiteral("#ffffff")));
  }
  host->installEventFilter(this);
  place();
  QLabel::show();
  raise();
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    hide();
    deleteLater();
  });
  timer_.start(ms_);
}

void Toast::place() {
  QWidget* host = parentWidget();
  if (!host) return;
  // As wide as the text needs, at most two thirds of the window; longer texts wrap.
  const QMargins padding = contentsMargins();
  const int natural = fontMetrics().horizontalAdvance(text()) + 36 + padding.left() + padding.right();
  const int wanted = std::min(natural, std::max(120, host->width() * 2 / 3));
  setFixedWidth(wanted);
  setFixedHeight(std::max(heightForWidth(wanted), sizeHint().height()));
  move((host->width() - width()) / 2, host->height() - height() - std::max(24, host->height() / 10));
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QLabel::eventFilter(watched, event);
}

}  // namespace lumiqo::ui::widgets
