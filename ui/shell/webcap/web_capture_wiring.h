// The web-page capture's place in the main window: the clipboard offer on each return to the
// foreground, and the search bar's web-capture button (a video-settings icon, no tooltip).
#pragma once

#include <functional>

class QToolButton;
class QWidget;

namespace lumiqo::ui::shell {

class HomePageState;

// Sets the home page's resume hook and web-capture button. Call before the page is first built.
void installWebCapture(HomePageState& home);

// The search bar's button; a press runs `onPress`.
QToolButton* makeWebCaptureButton(QWidget* parent, std::function<void()> onPress);

}  // namespace lumiqo::ui::shell
