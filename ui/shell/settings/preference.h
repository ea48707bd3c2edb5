// The Preferences dialog: five pages behind a navigation column, Style (language, theme mode,
// theme colour), Function (start capture at launch, the save folder), CA (the certificate page),
// Add-in (the ffmpeg add-in page) and About. Every page is made when the dialog opens and only the
// selected one is shown, so each keeps its state while the dialog stays open. Choices are stored
// the moment they are made; a change of language or theme re-texts the open dialog at once.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "ui/widgets/dialogs.h"

class QStackedWidget;
class QAbstractButton;

namespace lumiqo::ui::widgets {
class FileDialogs;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class AppConfiguration;
class DownloadManager;
class EngineHandle;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class CaSettingState;

class Preference : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 600;
  static constexpr int kHeight = 400;
  static constexpr int kNavigationWidth = 100;

  // Reads the proxy settings it shows, then opens the dialog over the window of `context`.
  // `opened` gets the page once the dialog is open. The add-in page downloads with `downloads`;
  // the folder and file dialogs are `dialogs`; the folder opener, the add-in's folders and the
  // About page's version and endpoints are those of `seams`.
  static void show(QWidget* context, EngineHandle& engine, AppConfiguration& settings, DownloadManager& downloads,
                   widgets::FileDialogs& dialogs, Seams& seams, std::function<void(Preference*)> opened = {});

  Preference(EngineHandle& engine, AppConfiguration& settings, DownloadManager& downloads,
             widgets::FileDialogs& dialogs, Seams& seams, bool startup, QWidget* parent = nullptr);
  ~Preference() override;

  int selectedPage() const { return selectedPage_; }
  const std::array<bool, 5>& pageSelection() const { return pageSelection_; }
  // A navigation button's press.
  void selectPage(int index);
  // The save folder's folder dialog: a picked folder is stored, a cancel changes nothing.
  void selectDirectory(const QString& title, const QString& initial);
  // The folder button: the save folder opened as a local path.
  void openSaveFolder();
  // The start-at-launch switch.
  void setStartup(bool on);
  bool startup() const { return startup_; }

  void setDialog(widgets::ModalDialog* dialog) { dialog_ = dialog; }
  widgets::ModalDialog* dialog() const { return dialog_.data(); }

 private:
  void rebuild();
  // Runs a settings change from the event loop, after the control that made it has returned.
  void applyLater(std::function<void()> change);
  QWidget* leftNavigation();
  QWidget* stylePage();
  QWidget* functionPage();
  QWidget* themeColor();

  EngineHandle& engine_;
  AppConfiguration& settings_;
  DownloadManager& downloads_;
  widgets::FileDialogs& dialogs_;
  Seams& seams_;
  bool startup_;
  int selectedPage_ = 0;
  std::array<bool, 5> pageSelection_{true, false, false, false, false};
  CaSettingState* caState_;
  QPointer<widgets::ModalDialog> dialog_;
  QWidget* body_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::array<QAbstractButton*, 5> navigation_{};
};

}  // namespace lumiqo::ui::shell
