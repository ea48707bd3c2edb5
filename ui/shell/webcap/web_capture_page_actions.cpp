// The web-page capture's end-to-end test actions (see the README's LUMIQO_TEST_ACTIONS):
// {"do":"webCaptureCell","index"} clicks a cell of the grid, {"do":"webCaptureLeave"} leaves the
// page as its back button does.
#include "ui/shell/webcap/web_capture_page.h"

#include <stdexcept>
#include <string>

#include "ui/testing/test_actions.h"

namespace lumiqo::ui::shell {

namespace test_actions = testing::test_actions;

void WebCapturePage::registerActions() {
  test_actions::registerSimpleAction(this, "webCaptureCell", [this](const test_actions::Json& action) {
    const int index = action.value("index", 0);
    const auto& items = state_->model().gridItems;
    if (index < 0 || index >= int(items.size())) throw std::runtime_error("no cell " + std::to_string(index));
    state_->model().onCellClicked(items[std::size_t(index)].request);
    for (QWidget* cell : cells()) cell->update();
  });
  test_actions::registerAction(this, "webCaptureLeave", [this](const test_actions::Json&, test_actions::Done done) {
    leave([done] { done(std::nullopt); });
  });
}

}  // namespace lumiqo::ui::shell
