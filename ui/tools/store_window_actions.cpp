#include "ui/tools/store_window.h"

#include <filesystem>
#include <stdexcept>

#include "ui/testing/test_actions.h"
#include "ui/widgets/file_dialogs.h"

namespace lumiqo::ui::tools {

namespace test_actions = testing::test_actions;

namespace {

std::vector<int> rowsOf(const Json& action, std::size_t count) {
  std::vector<int> rows;
  auto it = action.find("rows");
  if (it == action.end()) {
    for (std::size_t i = 0; i < count; ++i) rows.push_back(static_cast<int>(i));
    return rows;
  }
  if (!it->is_array()) throw std::runtime_error("\"rows\" must be a list of row numbers");
  for (const Json& row : *it) {
    if (!row.is_number_integer()) throw std::runtime_error("\"rows\" must be a list of row numbers");
    rows.push_back(row.get<int>());
  }
  return rows;
}

std::filesystem::path pathOf(const Json& action) {
  auto it = action.find("path");
  if (it == action.end() || !it->is_string()) throw std::runtime_error("\"path\" must be a text");
  return std::filesystem::path(it->get<std::string>());
}

}  // namespace

void registerStoreWindowActions(StoreWindow* view) {
  test_actions::registerSimpleAction(view, "import", [view](const Json& action) {
    view->prompts().dialogs().answerNext(pathOf(action));
    view->model().importFile();
  });
  test_actions::registerSimpleAction(view, "export", [view](const Json& action) {
    view->prompts().dialogs().answerNext(pathOf(action));
    view->model().exportRows(rowsOf(action, view->model().rowCount()));
  });
  test_actions::registerSimpleAction(view, "confirm", [view](const Json& action) {
    editor_actions::answerConfirmation(view, action.value("accept", true));
  });
  test_actions::registerSimpleAction(view, "press", [view](const Json& action) {
    editor_actions::pressButton(view, QString::fromStdString(action.value("button", "")));
  });
  test_actions::registerSimpleAction(view, "focus", [view](const Json& action) {
    editor_actions::focusField(view, QString::fromStdString(action.value("field", "")));
  });
  test_actions::registerSimpleAction(view, "edit", [view](const Json& action) {
    auto index = action.find("index");
    if (index == action.end())
      view->showEdit(std::nullopt);
    else if (index->is_number_integer())
      view->showEdit(index->get<int>());
    else
      throw std::runtime_error("\"index\" must be a row number");
  });
  test_actions::registerSimpleAction(view, "row", [view](const Json& action) {
    const int index = action.value("index", -1);
    if (index < 0 || index >= static_cast<int>(view->model().rowCount())) throw std::runtime_error("no such row");
    auto enabled = action.find("enabled");
    if (enabled != action.end() && enabled->is_boolean())
      view->setRowEnabled(index, enabled->get<bool>());
    else
      view->pressRow(index);
  });
}

}  // namespace lumiqo::ui::tools
