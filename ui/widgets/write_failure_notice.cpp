#include "ui/widgets/write_failure_notice.h"

#include <QApplication>
#include <QColor>
#include <QWidget>

#include "base/logger.h"
#include "l10n/texts_faults.h"
#include "ui/testing/test_journal.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/toast.h"

namespace lumiqo::ui::widgets {

namespace journal = testing::journal;
namespace t = l10n::texts_faults;
using write_failures::Cause;
using write_failures::Failure;

WriteFailureNotice::WriteFailureNotice(QObject* parent) : QObject(parent) {
  // Writes end on any thread; the notice is shown on this object's. Events still queued when it
  // goes are dropped with it, and the destructor takes the sink back before that.
  write_failures::setSink(
      [this](const Failure& failure) {
        QMetaObject::invokeMethod(
            this, [this, failure] { failed(failure); }, Qt::QueuedConnection);
      },
      [this](Cause cause) {
        QMetaObject::invokeMethod(
            this, [this, cause] { succeeded(cause); }, Qt::QueuedConnection);
      });
}

WriteFailureNotice::~WriteFailureNotice() { write_failures::setSink({}, {}); }

QString WriteFailureNotice::text(const Failure& failure) {
  const l10n::Text* lead = &t::settingsNotSaved;
  switch (failure.cause) {
    case Cause::settings: lead = &t::settingsNotSaved; break;
    case Cause::proxySettings: lead = &t::proxySettingsNotSaved; break;
    case Cause::rules: lead = &t::rulesNotSaved; break;
    case Cause::scripts: lead = &t::scriptsNotSaved; break;
    case Cause::authority: lead = &t::authorityNotMade; break;
  }
  return l10n::tr(*lead) + QString::fromStdString(failure.path.string()) + QStringLiteral(" (") +
         QString::fromStdString(failure.reason) + QStringLiteral(")");
}

void WriteFailureNotice::failed(const Failure& failure) {
  if (!told_.insert(failure.cause).second) return;  // told already; the store logged this one
  logWarn("the user is told: {} could not be written ({})", failure.path.string(), failure.reason);
  journal::record({{"kind", "writeFailure"},
                   {"cause", std::string(write_failures::causeName(failure.cause))},
                   {"path", failure.path.string()},
                   {"reason", failure.reason}});
  // The window in use, else the main one.
  Toast::show(QApplication::activeWindow(), text(failure), kNoticeMs, theme::statusColors().alert);
}

void WriteFailureNotice::succeeded(Cause cause) { told_.erase(cause); }

}  // namespace lumiqo::ui::widgets
