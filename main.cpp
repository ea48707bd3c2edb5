// The app's entry: every window of Lumiqo, the main window and each tool window, starts here.
#include "main.h"

#include <QApplication>
#include <QWidget>

extern "C" int lumiqo_app_main(int argc, const char* const* argv) {
  (void)argc;
  (void)argv;
  // The Qt application is made from the program name alone: no argument is taken as a Qt option.
  int qtArgc = 1;
  char name[] = "Lumiqo";
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);
  QWidget window;
  window.setWindowTitle("Lumiqo");
  window.resize(1100, 650);
  window.show();
  return application.exec();
}
