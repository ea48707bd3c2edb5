#include "ui/shell/capture/player_hooks.h"

#include "ui/core/app_modules.h"
#include "ui/shell/capture/media_utils.h"
#include "ui/shell/player/player_entry.h"
#include "ui/shell/settings/ffmpeg_setting.h"

namespace lumiqo::ui::shell {

PlayerHooks capturePlayerHooks() {
  PlayerHooks hooks;
  hooks.fileName = [](const QString& url, const std::optional<QString>& contentType) {
    return utils::getFileName(url, contentType);
  };
  hooks.liveStream = [](const QString& url) { return ui::media::dyLive(url); };
  hooks.openFile = [](FileOpener& opener, const QString& path) { return utils::openFile(opener, path); };
  hooks.showAddInDialog = [](QWidget* context, const PlayerServices& services) {
    FfmpegSettingPage::showFfmpegAddInDialog(context, services.downloads, services.seams);
  };
  return hooks;
}

void prepareCapturePlayer(QObject* context, std::function<void()> done) {
  app_modules::prepare("app_player", context, std::move(done));
}

std::unique_ptr<PlayerHandle> makeCapturePlayer() {
  auto* entry = app_modules::find<MakePlayerEntry>();
  if (!entry) return nullptr;
  const PlayerHooks hooks = capturePlayerHooks();
  return std::unique_ptr<PlayerHandle>(entry(&hooks));
}

}  // namespace lumiqo::ui::shell
