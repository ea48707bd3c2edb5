// The UI core's tests run inside one QCoreApplication: the layer below the widgets needs no GUI
// application, no display and no platform plugin.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int qtArgc = 1;
  char name[] = "ui_core_tests";
  char* qtArgv[] = {name, nullptr};
  QCoreApplication app(qtArgc, qtArgv);
  return RUN_ALL_TESTS();
}
