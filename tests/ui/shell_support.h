// The objects a session makes for the main window's screens, fresh for one test.
#pragma once

#include <memory>

#include "ui/core/download_manager.h"
#include "ui/engine/capture_budget.h"
#include "ui/media/ffmpeg_runner.h"
#include "ui/shell/player/media_relay.h"
#include "ui/shell/shell_context.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/widgets/system_tray.h"

namespace ui_test {

struct ShellObjects {
  lumiqo::ui::ShutdownCoordinator exit;
  std::unique_ptr<lumiqo::ui::SystemTray> tray = lumiqo::ui::SystemTray::make();
  lumiqo::ui::CaptureBudget budget;
  lumiqo::ui::media::FfmpegRunner ffmpeg;
  lumiqo::ui::MediaRelay relay;
  lumiqo::ui::DownloadManager downloads;

  lumiqo::ui::ShellContext context() {
    return lumiqo::ui::ShellContext{exit, *tray, budget, ffmpeg, relay, downloads};
  }
  lumiqo::ui::PlayerServices player() { return context().player(); }
};

}  // namespace ui_test
