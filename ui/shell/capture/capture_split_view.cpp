#include "ui/shell/capture/capture_split_view.h"

#include <cmath>

#include "ui/core/configuration.h"
#include "ui/shell/player/player_icons.h"

namespace lumiqo::ui::shell {

using namespace widgets;

std::function<void(double)> storePanelRatio(AppConfiguration& settings) {
  return [&settings](double ratio) {
    settings.setPanelRatio(std::round(ratio * 100) / 100);
    settings.flushConfig();
  };
}

component::SplitOptions captureSplitOptions(double initialRatio, std::function<void(double)> onChange) {
  component::SplitOptions options;
  options.ratio = initialRatio;
  options.leftInset = 0;
  options.look = component::DividerLook::bars;
  options.handleIcon = [](const QColor& color) { return playerPixmap(PlayerIcon::dragIndicator, color, 14); };
  options.onDragEnd = std::move(onChange);
  return options;
}

}  // namespace lumiqo::ui::shell
