// The yardstick of the start-up figure: a bare Qt Widgets window of the main window's size, started
// and measured as Lumiqo is (its first paint is written to LUMIQO_TEST_JOURNAL as {"kind":"painted"}).
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

class Window : public QWidget {
 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      if (const char* path = std::getenv("LUMIQO_TEST_JOURNAL")) {
        if (FILE* file = std::fopen(path, "a")) {
          std::fputs("{\"kind\":\"painted\"}\n", file);
          std::fclose(file);
        }
      }
    }
    return QWidget::event(event);
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Window window;
  window.setWindowTitle(QStringLiteral("bare"));
  window.resize(1280, 800);
  window.show();
  return application.exec();
}
