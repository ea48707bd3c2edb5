#include "ui/shell/webcap/web_capture_wiring.h"

#include <QToolButton>

#include "l10n/texts_home.h"
#include "ui/widgets/icon_button.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/webcap/clipboard_offer.h"
#include "ui/shell/home_page.h"
#include "ui/shell/home_icons.h"
#include "ui/shell/search_bar.h"
#include "ui/theme/fluent_app.h"
#include "ui/testing/test_actions.h"

namespace lumiqo::ui::shell {

namespace test_actions = testing::test_actions;

namespace {

// The main server's Start/Stop control while it reports the server running, else nothing (the
// hand-over then makes sure through the engine that the main server is stopped).
StartStopState* mainLaunch(HomePageState& home) {
  SearchBarState& bar = home.searchBar();
  return bar.running() ? &bar.launch() : nullptr;
}

}  // namespace

QToolButton* makeWebCaptureButton(QWidget* parent, std::function<void()> onPress) {
  auto* button = widgets::iconButton(parent, l10n::tr(l10n::texts_home::webPageCapture));
  button->setObjectName(QStringLiteral("webCapture"));
  button->setIcon(homeIcon(HomeIcon::videoSettings, theme::currentTheme().colorScheme.primary, 18));
  button->setIconSize(QSize(18, 18));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  QObject::connect(button, &QToolButton::clicked, button, [onPress = std::move(onPress)] {
    if (onPress) onPress();
  });
  test_actions::registerSimpleAction(button, "webCapture", [button](const test_actions::Json&) { button->click(); });
  return button;
}

void installWebCapture(HomePageState& home) {
  HomePageState* page = &home;
  home.setResumeHook([page] {
    offerClipboardPages(page->window(), page->engine, page->context, mainLaunch(*page), page->lastClipboardText);
  });
  home.setWebCaptureButton([page](QWidget* parent) {
    return makeWebCaptureButton(parent, [page] {
      openWebCaptureFromSearchBar(page->window(), page->engine, page->context, mainLaunch(*page));
    });
  });
}

}  // namespace lumiqo::ui::shell
