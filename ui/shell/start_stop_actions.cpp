#include "ui/shell/start_stop_actions.h"

#include <QPointer>

#include "ui/shell/settings/about.h"
#include "ui/shell/settings/ca_setting.h"
#include "ui/shell/settings/preference.h"
#include "ui/shell/settings/preference_proxy_port.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/shell/start_stop_control.h"
#include "ui/testing/test_actions.h"

namespace lumiqo::ui::shell {

using namespace widgets;

namespace test_actions = testing::test_actions;

void registerLaunchActions(QWidget* page, EngineHandle& engine, AppConfiguration& settings, DownloadManager& downloads,
                           FileDialogs& dialogs, Seams& seams, StartStopState& launch) {
  FileDialogs* files = &dialogs;
  Seams* outside = &seams;
  QPointer<StartStopState> control(&launch);
  QPointer<QWidget> where(page);
  EngineHandle* handle = &engine;
  AppConfiguration* config = &settings;
  DownloadManager* downloader = &downloads;
  test_actions::registerAction(page, "startStop", [control](const test_actions::Json&, test_actions::Done done) {
    if (!control) return done(std::string("no Start/Stop control"));
    control->onButtonPressed([done] { done(std::nullopt); });
  });
  test_actions::registerSimpleAction(page, "certificateDialog", [where, handle, files](const test_actions::Json&) {
    CaSettingOptions options;
    options.checkOnOpen = true;
    CaSetting::showCADialog(where, *handle, *files, std::move(options));
  });
  test_actions::registerSimpleAction(
      page, "portDialog", [where, handle](const test_actions::Json&) { PreferenceProxyPort::show(where, *handle); });
  test_actions::registerSimpleAction(
      page, "preferences", [where, handle, config, downloader, files, outside](const test_actions::Json& action) {
        int index = action.value("page", 0);
        Preference::show(where, *handle, *config, *downloader, *files, *outside,
                         [index](Preference* preference) { preference->selectPage(index); });
      });
  test_actions::registerSimpleAction(
      page, "about", [where, outside](const test_actions::Json&) { About::showAboutDialog(where, *outside); });
  ShutdownCoordinator* exit = &launch.exitRoutine();
  test_actions::registerSimpleAction(page, "exit", [exit](const test_actions::Json&) { exit->requestExit(); });
}

}  // namespace lumiqo::ui::shell
