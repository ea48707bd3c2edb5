// The request editor's end-to-end test actions (see the README's LUMIQO_TEST_ACTIONS).
#include "ui/tools/request_editor.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTabBar>

#include "ui/core/seams.h"
#include "ui/tools/editor_support.h"
#include "ui/tools/http_body_widget.h"
#include "ui/testing/test_actions.h"

namespace lumiqo::ui::tools {

namespace test_actions = testing::test_actions;

void RequestEditor::registerActions() {
  test_actions::registerSimpleAction(this, "send", [this](const Json&) { sendRequest(); });
  test_actions::registerSimpleAction(this, "paste", [this](const Json& action) {
    auto text = action.find("text");
    if (text == action.end() || !text->is_string()) throw std::invalid_argument("\"paste\" needs a text");
    tools_.seams.clipboard().setText(QString::fromStdString(text->get<std::string>()));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
    QApplication::sendEvent(target, &release);
  });
  test_actions::registerSimpleAction(this, "confirm", [this](const Json& action) {
    editor_actions::answerConfirmation(window(), action.value("accept", true));
  });
  // Tabs by English label in any of the editor's tab bars: the response's body viewer first, then
  // the response pane, then the request pane ("pane": "request" or "response" narrows it).
  test_actions::registerSimpleAction(this, "tab", [this](const Json& action) {
    const std::string pane = action.value("pane", "");
    std::vector<QTabBar*> bars;
    if (pane != "request") {
      if (responseBody_ && responseBody_->tabBar()) bars.push_back(responseBody_->tabBar());
      if (responseTabs_) bars.push_back(responseTabs_);
    }
    if (pane != "response" && requestTabs_) bars.push_back(requestTabs_);
    auto name = action.find("name");
    auto index = action.find("index");
    for (QTabBar* bar : bars) {
      if (!bar->isVisible()) continue;
      if (index != action.end() && index->is_number_integer()) {
        const int i = index->get<int>();
        if (i < 0 || i >= bar->count()) throw std::invalid_argument("no tab " + std::to_string(i));
        bar->setCurrentIndex(i);
        return;
      }
      if (name == action.end() || !name->is_string()) throw std::invalid_argument("\"tab\" needs an index or a name");
      const QStringList english = bar->property("lumiqoEnglishTabLabels").toStringList();
      for (int i = 0; i < bar->count(); ++i) {
        const QString label = i < english.size() ? english[i] : bar->tabText(i);
        if (label == QString::fromStdString(name->get<std::string>())) {
          bar->setCurrentIndex(i);
          return;
        }
      }
    }
    throw std::invalid_argument("no such tab");
  });
}

}  // namespace lumiqo::ui::tools
