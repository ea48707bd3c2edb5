// The objects a session makes for the main window's screens, fresh for one test.
#pragma once

#include <memory>

#include "support/temp_dir.h"
#include "ui/core/configuration.h"
#include "ui/core/seams.h"
#include "ui/core/download_manager.h"
#include "ui/engine/capture_budget.h"
#include "ui/media/ffmpeg_runner.h"
#include "ui/shell/player/media_relay.h"
#include "ui/shell/shell_context.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/system_tray.h"
#include "ui/windows/window_bus.h"

namespace ui_test {

struct ShellObjects {
  // The seams are the test's (`shared`, which outlives these) or their own.
  explicit ShellObjects(lumiqo::ui::Seams* shared = nullptr) : seams(shared ? *shared : own) { settings.initConfig(); }

  lumiqo::ui::Seams own;
  lumiqo::ui::Seams& seams;
  lumiqo::ui::shell::ShutdownCoordinator exit;
  std::unique_ptr<lumiqo::ui::widgets::SystemTray> tray = lumiqo::ui::widgets::SystemTray::make();
  lumiqo::ui::CaptureBudget budget;
  lumiqo::ui::media::FfmpegRunner ffmpeg{seams};
  lumiqo::ui::shell::MediaRelay relay;
  lumiqo::ui::DownloadManager downloads;
  TempDir folder;  // the settings' file and the save folder
  lumiqo::ui::AppConfiguration settings{folder / "UiConfig", folder.path()};
  lumiqo::ui::widgets::FileDialogs dialogs;
  lumiqo::ui::windows::MemoryWindowHub hub;  // window 0's messages, on a hub of the test's own
  std::shared_ptr<lumiqo::ui::windows::MemoryWindowBus> bus = hub.connect(0);

  lumiqo::ui::shell::ShellContext context() { return context(settings); }
  // The same around settings of the test's own.
  lumiqo::ui::shell::ShellContext context(lumiqo::ui::AppConfiguration& ownSettings) {
    return lumiqo::ui::shell::ShellContext{exit,      *tray,       budget,  ffmpeg, relay,
                                           downloads, ownSettings, dialogs, *bus,   seams};
  }
  lumiqo::ui::shell::PlayerServices player() { return context().player(); }
};

}  // namespace ui_test
