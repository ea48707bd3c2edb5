// The app's entry: every window of Lumiqo, the main window and each tool window, starts here.
#include "main.h"

#include <string>
#include <vector>

#include <QApplication>

#include "ui/app_entry.h"
#include "ui/shell/home_icons.h"
#include "ui/testing/test_journal.h"

extern "C" int lumiqo_app_main(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  // The Qt application is made from the program name alone: no argument is taken as a Qt option.
  int qtArgc = 1;
  char name[] = "Lumiqo";
  char* qtArgv[] = {name, nullptr};
  int code = 0;
  {
    QApplication application(qtArgc, qtArgv);
    // Every window carries the application's icon; the desktop entry lumiqo.desktop is its launcher.
    QApplication::setWindowIcon(lumiqo::ui::shell::applicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("lumiqo"));
    code = lumiqo::ui::runApplication(arguments);
  }
  lumiqo::ui::testing::journal::exit(code);
  return code;
}
