// The end-to-end test actions of the Start/Stop control and the dialogs around it (see the README's
// LUMIQO_TEST_ACTIONS): {"do":"startStop"}, {"do":"certificateDialog"}, {"do":"portDialog"},
// {"do":"preferences","page":n}, {"do":"about"} and {"do":"exit"}.
#pragma once

#include <QWidget>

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

class StartStopState;

void registerLaunchActions(QWidget* page, EngineHandle& engine, AppConfiguration& settings, DownloadManager& downloads,
                           widgets::FileDialogs& dialogs, Seams& seams, StartStopState& launch);

}  // namespace lumiqo::ui::shell
