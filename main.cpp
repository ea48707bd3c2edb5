// The app's entry: every window of Lumiqo, the main window and each tool window, starts here.
#include "main.h"

#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "ui/app/app_entry.h"
#include "ui/shell/home_icons.h"
#include "ui/testing/test_journal.h"

namespace {

// Gives the application its window icon just after the first paint of a window.
class IconAfterFirstPaint : public QObject {
 public:
  explicit IconAfterFirstPaint(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
      qApp->removeEventFilter(this);
      // Queued behind the frame being painted, which reaches the screen first.
      QTimer::singleShot(0, qApp, [] { QApplication::setWindowIcon(lumiqo::ui::shell::applicationIcon()); });
      deleteLater();
    }
    return false;
  }
};

}  // namespace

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
    // The icon's pictures are read and handed to the window system once the first window has been
    // painted: the window's first frame does not show them, and they cost it several milliseconds.
    application.installEventFilter(new IconAfterFirstPaint(&application));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumiqo"));
    code = lumiqo::ui::runApplication(arguments);
  }
  lumiqo::ui::testing::journal::exit(code);
  return code;
}
