// The capture view's split pane: the capture list on the left, the preview pane on the right, in
// the shared split view (ui/widgets/split_view.h). Its particulars: the ratio starts at the UI
// setting panelRatio and is kept within 0 … 1, the left pane has no inset, the divider shows "||"
// or a drag handle when one pane is fully collapsed, and the owner is told the ratio only when a
// drag ends.
#pragma once

#include <functional>

#include "ui/widgets/split_view.h"

namespace lumiqo::ui {
class AppConfiguration;
}

namespace lumiqo::ui::shell {

// The capture view's on-change callback: stores the ratio rounded to two decimals as the UI
// setting panelRatio and writes the settings file.
std::function<void(double)> storePanelRatio(AppConfiguration& settings);

// The split view's options for the capture list beside the preview pane, starting at
// `initialRatio` and handing the ratio to `onChange` at each drag's end.
widgets::component::SplitOptions captureSplitOptions(double initialRatio, std::function<void(double)> onChange);

}  // namespace lumiqo::ui::shell
