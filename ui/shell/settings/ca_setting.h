// The certificate page: whether the root certificate is trusted and until when, which of the
// places clients look for it trust it (Linux), with the actions that install it (into the places
// that do not trust it yet) and save a copy of it. It is the CA page of the Preferences dialog and the
// content of the certificate dialog (showCADialog) that the Start/Stop control opens.
//
// Every check the page runs also brings the configuration's enableCA in line with the result (the
// configuration writes its file only when the value changes), also when the page has been closed
// meanwhile; then nothing is shown and onChecked is not called.
//
// Journal: {"kind":"certificateCheck","installed":bool,"places":[{"place":"nss"|"firefox"|"system",
// "name","trusted":bool,"label"}]} after every check; the test action {"do":"certificateInstall"}
// presses the install button of the page that shows.
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "ui/widgets/dialogs.h"
#include "ui/shell/settings/ca_check.h"
#include "ui/core/scheduler.h"

namespace lumiqo::ui::widgets {
class FileDialogs;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

struct CaSettingOptions {
  bool checkOnOpen = false;
  bool embedded = false;
  std::function<void()> onChecked;
  // Called when the check after an install from this page finds the certificate trusted.
  std::function<void()> onInstalled;
};

// The page's state and rules, apart from its widgets.
class CaSettingState : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRecheckDelay{500};
  static constexpr const char* kSuggestedName = "LumiqonCA.crt";

  // The download's save dialog is one of `dialogs`.
  CaSettingState(EngineHandle& engine, widgets::FileDialogs& dialogs, CaSettingOptions options,
                 Scheduler& scheduler = Scheduler::qt(), QObject* parent = nullptr);

  const CAInfo& caInfo() const { return caInfo_; }
  const CaSettingOptions& options() const { return options_; }
  // The widget that shows the page's toasts and loading indicator (none: nothing is shown).
  void setView(QWidget* view) { view_ = view; }

  // Starts a check and returns; with showMsg, the loading indicator closes and a certificate
  // still missing is reported when it completes.
  void checkCA(bool showMsg = false);
  // The install button: loading indicator, install, and 500 ms later a check with messages.
  void install();
  // The download button: the save dialog, then a copy of the root certificate file (replacing
  // the target) and a toast by the copy's result.
  void download();
  // The copy alone, to `target`.
  void downloadTo(const QString& target);

  bool checking() const { return checks_ > 0; }

 signals:
  void changed();

 private:
  void closeLoading();

  EngineHandle& engine_;
  widgets::FileDialogs& dialogs_;
  CaSettingOptions options_;
  Scheduler& scheduler_;
  QPointer<QWidget> view_;
  QPointer<widgets::ModalDialog> loading_;
  CAInfo caInfo_;
  int checks_ = 0;
};

class CaSetting : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 280;
  // What each place clients look for the root adds to the height (a row of its own).
  static constexpr int kPlaceRowHeight = 22;

  // A page over its own state (the state lives as long as the page).
  CaSetting(EngineHandle& engine, widgets::FileDialogs& dialogs, CaSettingOptions options, QWidget* parent = nullptr);
  // A page over a state that outlives it (the Preferences dialog keeps it across re-texts).
  CaSetting(CaSettingState* state, QWidget* parent = nullptr);
  CaSettingState& state() { return *state_; }

  // Opens the certificate dialog over the window of `context` and returns at once: a modal,
  // scrollable dialog titled "证书设置" with a close button, which a click outside closes,
  // holding a new page (embedded false) with the given options.
  static QPointer<widgets::ModalDialog> showCADialog(QWidget* context, EngineHandle& engine,
                                                     widgets::FileDialogs& dialogs, CaSettingOptions options);

 private:
  void attach();
  void repaintPage();

  CaSettingState* state_;
  QWidget* content_ = nullptr;
  bool focusInstall_ = true;
};

}  // namespace lumiqo::ui::shell
