#include "ui/shell/system_proxy_notice.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include "l10n/texts.h"
#include "l10n/texts_home.h"
#include "ui/shell/home_icons.h"
#include "ui/testing/test_journal.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/icon_button.h"

namespace lumiqo::ui::shell {

namespace th = l10n::texts_home;

namespace {
SystemProxyNotices* current = nullptr;

const char* actionName(SystemProxyReport::Action a) { return a == SystemProxyReport::Action::on ? "on" : "back"; }

const char* resultName(SystemProxyReport::Result r) {
  switch (r) {
    case SystemProxyReport::Result::switched: return "switched";
    case SystemProxyReport::Result::unavailable: return "unavailable";
    case SystemProxyReport::Result::failed: return "failed";
  }
  return "failed";
}

// The settings' name as the user knows them.
QString settingsName(const std::string& backEnd) {
  if (backEnd == "gnome") return QStringLiteral("GNOME");
  if (backEnd == "kde") return QStringLiteral("KDE");
  if (backEnd == "windows") return QStringLiteral("Windows");
  return QString::fromStdString(backEnd);
}
}  // namespace

SystemProxyNotices& SystemProxyNotices::instance() {
  if (!current) new SystemProxyNotices(QCoreApplication::instance());
  return *current;
}

SystemProxyNotices::SystemProxyNotices(QObject* parent) : QObject(parent) {
  current = this;
  // The engine's thread hands each report to the UI thread.
  SystemProxy::setObserver([](const SystemProxyReport& report) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [report] {
          if (current) current->take(report);
        },
        Qt::QueuedConnection);
  });
}

SystemProxyNotices::~SystemProxyNotices() {
  SystemProxy::setObserver(nullptr);
  current = nullptr;
}

void SystemProxyNotices::take(const SystemProxyReport& report) {
  const std::string way = actionName(report.action);
  const bool trouble = report.result != SystemProxyReport::Result::switched;
  bool tell = false;
  if (!trouble) {
    // The way works again: a later trouble of it is news.
    std::erase_if(told_, [&way](const std::string& key) { return key.starts_with(way + " "); });
    if (shown_ && shown_->action == report.action) {
      shown_.reset();
      Q_EMIT changed();
    }
  } else {
    const std::string key = way + " " + resultName(report.result) + " " + report.backEnd;
    tell = told_.insert(key).second;
    if (tell) {
      shown_ = report;
      Q_EMIT changed();
    }
  }
  testing::journal::record({{"kind", "systemProxy"},
                            {"action", way},
                            {"result", resultName(report.result)},
                            {"backEnd", report.backEnd},
                            {"told", tell}});
}

QString SystemProxyNotices::text() const {
  if (!shown_) return {};
  const SystemProxyReport& r = *shown_;
  if (r.action == SystemProxyReport::Action::back) return l10n::tr(th::systemProxyNotBack).arg(settingsName(r.backEnd));
  if (r.result == SystemProxyReport::Result::unavailable) return l10n::tr(th::systemProxyUnavailable).arg(r.port);
  return l10n::tr(th::systemProxyFailed).arg(settingsName(r.backEnd)).arg(r.port);
}

void SystemProxyNotices::dismiss() {
  if (!shown_) return;
  shown_.reset();
  Q_EMIT changed();
}

// ---- the strip ----

SystemProxyNotice::SystemProxyNotice(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("systemProxyNotice"));
  const theme::ColorScheme& s = theme::currentTheme().colorScheme;
  // The container colour with a bar of the error colour: readable in both themes.
  setStyleSheet(QStringLiteral("#systemProxyNotice{background:%1;border-left:4px solid %2;}"
                               "#systemProxyNotice QLabel{color:%3;}")
                    .arg(s.surfaceContainerHigh.name(), s.error.name(), s.onSurface.name()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 6, 6);
  row->setSpacing(8);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("systemProxyNoticeText"));
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(label_, 1);
  QToolButton* close = widgets::iconButton(this, l10n::tr(l10n::texts::close));
  close->setObjectName(QStringLiteral("systemProxyNoticeClose"));
  close->setIcon(homeIcon(HomeIcon::closeWindow, s.onSurface, 18));
  close->setIconSize(QSize(18, 18));
  close->setAutoRaise(true);
  row->addWidget(close, 0, Qt::AlignTop);
  connect(close, &QToolButton::clicked, this, [] { SystemProxyNotices::instance().dismiss(); });
  connect(&SystemProxyNotices::instance(), &SystemProxyNotices::changed, this, &SystemProxyNotice::refresh);
  refresh();
}

void SystemProxyNotice::refresh() {
  const QString text = SystemProxyNotices::instance().text();
  label_->setText(text);
  setVisible(!text.isEmpty());
  if (text == journaled_) return;
  const QString was = journaled_;
  journaled_ = text;
  testing::journal::record({{"kind", "notice"},
                            {"name", "systemProxy"},
                            {"text", (text.isEmpty() ? was : text).toStdString()},
                            {"visible", !text.isEmpty()}});
}

}  // namespace lumiqo::ui::shell
