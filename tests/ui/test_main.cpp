// The screens' tests run inside one QApplication, without a display unless one is given. Each
// test starts from the same application: what one leaves behind (windows, the environment, the
// language, the application's style, the clipboard) is put back once it has ended.
#include <cstdlib>
#include <map>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QPalette>
#include <QWidget>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

extern char** environ;

namespace {

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return variables;
}

class FreshApplicationPerTest final : public ::testing::EmptyTestEventListener {
 public:
  FreshApplicationPerTest()
      : environment_(environment()), palette_(QApplication::palette()), font_(QApplication::font()) {}

  void OnTestEnd(const ::testing::TestInfo&) override {
    // Windows a test left open go, with their timers.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->parent()) window->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    restoreEnvironment();
    lumiqo::l10n::setActiveLanguage("en");
    QGuiApplication::clipboard()->clear();
    qApp->setStyleSheet(QString());
    QApplication::setPalette(palette_);
    QApplication::setFont(font_);
  }

 private:
  void restoreEnvironment() {
    const auto now = environment();
    for (const auto& [name, value] : now) {
      if (!environment_.count(name)) ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : environment_) {
      auto found = now.find(name);
      if (found == now.end() || found->second != value) ::setenv(name.c_str(), value.c_str(), 1);
    }
  }

  std::map<std::string, std::string> environment_;
  QPalette palette_;
  QFont font_;
};

}  // namespace

int main(int argc, char** argv) {
  // Test discovery runs this binary too, without the test's environment.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  int qtArgc = 1;
  char name[] = "ui_tests";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshApplicationPerTest);
  return RUN_ALL_TESTS();
}
