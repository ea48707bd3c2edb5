// A toolbox page's end-to-end test actions (see the README's LUMIQO_TEST_ACTIONS).
#include "ui/toolbox/toolbox_page.h"

#include <stdexcept>
#include <string>

#include "ui/testing/test_actions.h"

namespace lumiqo::ui::toolbox {

namespace test_actions = testing::test_actions;

void ToolboxPage::registerActions(QWidget* page) {
  // Scripted tests reach the fields and buttons of the page built last; the tab bar is the
  // window's own {"do":"tab"}.
  for (const char* kind : {"input", "press", "file"}) {
    test_actions::registerSimpleAction(page, kind, [this, kind](const Json& action) {
      if (!runAction(action)) throw std::runtime_error(std::string("no such ") + (kind[0] == 'i' ? "field" : "button"));
    });
  }
}

}  // namespace lumiqo::ui::toolbox
