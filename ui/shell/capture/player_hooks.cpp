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
  hooks.openFile = [](const QString& path) { return utils::openFile(path); };
  hooks.showAddInDialog = [](QWidget* context, DownloadManager& downloads) {
    FfmpegSettingPage::showFfmpegAddInDialog(context, downloads);
  };
  return hooks;
}

}  // namespace lumiqo::ui::shell
