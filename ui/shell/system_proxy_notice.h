// What the main window tells the user about the system proxy, in place and in the active
// language: a desktop where no back end applies, a switch that failed, or a switch back that
// failed. The proxy runs on in every case; the notice says where, so the user can set it by hand.
//
// SystemProxyNotices observes the engine's system proxy switches for the whole process. Each
// trouble is told once (the same trouble again after the user closed the notice is not told
// again) until a switch of the same way succeeds. SystemProxyNotice is the strip in the home page
// that shows it with a close button; it is made anew at each rebuild and shows what is current.
//
// Journal: {"kind":"systemProxy","action":"on"|"back","result":"switched"|"unavailable"|"failed",
// "backEnd","told":bool} for every switch, and {"kind":"notice","name":"systemProxy","text",
// "visible":bool} when the strip shows or hides its text.
#pragma once

#include <optional>
#include <set>
#include <string>

#include <QFrame>
#include <QObject>
#include <QString>

#include "network/services/system_proxy.h"

class QLabel;

namespace lumiqo::ui::shell {

class SystemProxyNotices : public QObject {
  Q_OBJECT

 public:
  // The process's one, made on the UI thread at the first call; it observes the switches from
  // then on, until the application ends.
  static SystemProxyNotices& instance();

  // The text to show now in the active language; empty when there is nothing to tell.
  QString text() const;
  // The user closed the notice.
  void dismiss();
  // Takes a report as the engine gives it (on the UI thread).
  void take(const SystemProxyReport& report);

 Q_SIGNALS:
  void changed();

 private:
  explicit SystemProxyNotices(QObject* parent);
  ~SystemProxyNotices() override;

  std::optional<SystemProxyReport> shown_;
  std::set<std::string> told_;  // the troubles told since their way last succeeded
};

class SystemProxyNotice : public QFrame {
  Q_OBJECT

 public:
  explicit SystemProxyNotice(QWidget* parent = nullptr);

 private:
  void refresh();
  QLabel* label_;
  QString journaled_;
};

}  // namespace lumiqo::ui::shell
