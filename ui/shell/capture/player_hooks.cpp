#include "ui/shell/capture/player_hooks.h"

#include "ui/shell/capture/media_utils.h"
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

}  // namespace lumiqo::ui::shell
