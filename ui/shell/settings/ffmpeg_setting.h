// The ffmpeg add-in page: whether the add-in is installed, and installing it. Embedded in the
// Preferences dialog (`embedded` true) and shown in the add-in dialog that the player opens when
// a media action needs the add-in (`showFfmpegAddInDialog`).
//
// An install takes the archive "ffmpeg.zip" from the private per-user folder, or downloads it
// there from the add-in endpoint, and installs the program from it (FfmpegAddIn::
// installFromArchive) on a worker. One install runs at a time across presses and windows (a
// lock file); a press while another install runs waits for it and then checks again. Closing the
// page does not stop an install: it runs to its end.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace lumiqo::ui::widgets {
class ModalDialog;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class DownloadManager;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

// The page's state.
class FfmpegSettingState : public QObject {
  Q_OBJECT

 public:
  // The archive is downloaded with `downloads`, the window's downloader, from the add-in endpoint
  // of `seams`, and installed in its application-support folder after its program check.
  FfmpegSettingState(DownloadManager& downloads, Seams& seams, QObject* parent = nullptr);

  // The installed check: the add-in exists and passes the program check.
  void initState() { refreshState(); }
  void refreshState();
  // The install button's action.
  void install();

  bool installed() const { return installed_; }
  bool installing() const { return installing_; }
  double progress() const { return progress_; }
  const QString& status() const { return status_; }
  // Why the last install failed, in the active language; empty after a success and while one runs.
  const QString& failure() const { return failure_; }
  // A step of this page's install is under way (the bar moves at progress 0 only then).
  bool busy() const { return busy_; }

  // The install button's label as of now (the page takes it at each repaint).
  QString buttonLabel() const;
  // The state line: "ffmpeg add-in Installed" / "ffmpeg add-in uninstalled".
  QString stateLine() const;

  // Used by the install job.
  void setProgress(double progress);
  void setStatus(const QString& status);
  void setBusy(bool busy);
  void setFailure(const QString& reason);

 signals:
  // The page repaints: when an install starts and when a check ends.
  void changed();
  void progressChanged(double progress);
  void statusChanged(const QString& status);

 private:
  DownloadManager& downloads_;
  Seams& seams_;
  bool installed_ = false;
  bool installing_ = false;
  bool busy_ = false;
  double progress_ = -1;
  QString status_;
  QString failure_;
  unsigned checks_ = 0;
};

class FfmpegSettingPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 280;

  FfmpegSettingPage(DownloadManager& downloads, Seams& seams, bool embedded, QWidget* parent = nullptr);
  bool embedded() const { return embedded_; }
  FfmpegSettingState& state() { return *state_; }

  // Opens the add-in dialog over the window of `context` and returns at once: a modal dialog
  // that a click outside leaves open, titled "FFmpeg Add-in", holding a new page (embedded
  // false); its close button closes it.
  static QPointer<widgets::ModalDialog> showFfmpegAddInDialog(QWidget* context, DownloadManager& downloads,
                                                              Seams& seams);

 private:
  void repaintPage();
  void repaintProgress();

  bool embedded_;
  FfmpegSettingState* state_;
  QString shownButtonLabel_;
};

}  // namespace lumiqo::ui::shell
