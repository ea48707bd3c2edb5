// The main window's end-to-end test actions (see the README's LUMIQO_TEST_ACTIONS): the rows and
// their menus, the filters, the budget's figures, the tray, the title bar and the search bar's
// dialogs; the Start/Stop control's are in start_stop_actions.cpp.
#include "ui/shell/home_page.h"

#include <map>
#include <stdexcept>
#include <string>

#include <QAbstractButton>

#include "l10n/texts_home.h"
#include "ui/core/seams.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"
#include "ui/shell/settings/preference_proxy_port.h"
#include "ui/shell/start_stop_actions.h"
#include "ui/shell/window_frame.h"
#include "ui/tools/http_body_widget.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/system_tray.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

using namespace widgets;

namespace test_actions = testing::test_actions;
namespace journal = testing::journal;

namespace th = l10n::texts_home;

namespace {

int indexOf(const test_actions::Json& action) {
  if (!action.contains("index") || !action["index"].is_number_integer()) throw std::runtime_error("no row index");
  return action["index"].get<int>();
}

}  // namespace

void HomePageState::registerActions() {
  using test_actions::Done;
  using test_actions::Json;
  auto rowOf = [this](const Json& action) -> CaptureRowState& {
    if (!sequence_) throw std::runtime_error("the capture view is not shown");
    const int index = indexOf(action);
    RequestPtr request = sequence_->listModel().requestAt(index);
    if (!request) throw std::runtime_error("no row " + std::to_string(index));
    return sequence_->rows().state(request);
  };
  test_actions::registerAction(this, "row", [rowOf](const Json& action, Done done) {
    try {
      rowOf(action).onItemClick([done] { done(std::nullopt); });
    } catch (const std::exception& e) {
      done(std::string(e.what()));
    }
  });
  test_actions::registerSimpleAction(this, "rowButton", [rowOf](const Json& action) { rowOf(action).pressButton(); });
  test_actions::registerSimpleAction(this, "rowState", [this, rowOf](const Json& action) {
    journalRow(indexOf(action), rowOf(action), sequence_->rows().pictures());
  });
  test_actions::registerSimpleAction(this, "menu", [rowOf](const Json& action) {
    CaptureRowState& row = rowOf(action);
    std::vector<MenuEntry> entries = row.contextualMenu();
    journalMenu(indexOf(action), entries);
    if (!action.contains("entry")) return;
    const QString wanted = QString::fromStdString(action["entry"].get<std::string>());
    for (const MenuEntry& entry : entries) {
      if (!entry.separator() && entry.english == wanted) {
        if (entry.action) entry.action();
        return;
      }
    }
    throw std::runtime_error("no menu entry " + wanted.toStdString());
  });
  test_actions::registerSimpleAction(this, "filter", [this](const Json& action) {
    if (action.contains("content")) {
      const std::string content = action["content"].get<std::string>();
      static const std::map<std::string, ContentType> segments{{"video", ContentType::video},
                                                               {"image", ContentType::image},
                                                               {"audio", ContentType::audio},
                                                               {"http", ContentType::http}};
      auto it = segments.find(content);
      if (it == segments.end()) throw std::runtime_error("no content segment " + content);
      searchBar_.chooseContent(it->second);
    }
    if (action.contains("app")) {
      const std::string key = action["app"].get<std::string>();
      const std::vector<BtItem> items = searchBar_.initData();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].processKey == key) {
          searchBar_.pressApp(i);
          return;
        }
      }
      throw std::runtime_error("no client application " + key);
    }
  });
  test_actions::registerSimpleAction(this, "budget", [this](const Json&) { journalBudget(); });
  test_actions::registerSimpleAction(this, "rowBody", [this, rowOf](const Json& action) {
    RequestPtr request = rowOf(action).request();
    std::shared_ptr<HttpMessage> message = request;
    if (action.value("part", std::string("response")) == "response") message = request->response;
    if (!message) throw std::runtime_error("the row has no response");
    // The body viewer as a window of its own, as a body window shows it.
    auto* viewer = new tools::HttpBodyWidget(message, context.seams.clipboard(),
                                             tools::HttpBodyOptions{false, std::nullopt, true, &context.bus});
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->resize(600, 400);
    viewer->show();
    if (!action.contains("press")) return;
    const QString label = QString::fromStdString(action["press"].get<std::string>());
    auto* button = qobject_cast<QAbstractButton*>(viewer->button(label));
    if (!button) throw std::runtime_error("the body viewer has no button " + label.toStdString());
    button->click();
  });
  test_actions::registerAction(this, "repair", [this](const Json&, Done done) {
    searchBar_.repairNetwork([done](bool) { done(std::nullopt); });
  });
  test_actions::registerSimpleAction(this, "ssl", [this](const Json&) {
    auto* bar = page_ ? page_->findChild<SearchBar*>() : nullptr;
    if (!bar) throw std::runtime_error("the search bar is not shown");
    bar->pressCertificate();
  });
  test_actions::registerSimpleAction(this, "tray", [this](const Json& action) {
    SystemTray& tray = context.tray;
    if (action.value("click", std::string()) == "left") tray.handle(SystemTray::Event::leftClick);
    if (action.value("click", std::string()) == "right") tray.handle(SystemTray::Event::rightClick);
    if (action.contains("entry")) {
      const std::string entry = action["entry"].get<std::string>();
      const l10n::Text* text = entry == "About" ? &th::about : entry == "Exit" ? &th::exit : nullptr;
      if (!text || !tray.choose(l10n::tr(*text))) throw std::runtime_error("no tray entry " + entry);
    }
  });
  test_actions::registerSimpleAction(this, "windowButton", [this](const Json& action) {
    auto* buttons = page_ ? page_->findChild<WindowButtons*>() : nullptr;
    if (!buttons) throw std::runtime_error("the window buttons are not shown");
    const std::string which = action.value("button", std::string());
    if (which == "exit")
      buttons->pressExit();
    else if (which == "settings")
      buttons->pressSettings();
    else if (which == "minimize")
      buttons->pressMinimize();
    else if (which == "maximize")
      buttons->pressMaximize();
    else if (which == "close")
      buttons->pressClose();
    else
      throw std::runtime_error("no window button " + which);
  });
  test_actions::registerSimpleAction(this, "titleDoubleClick", [this](const Json&) {
    auto* bar = page_ ? page_->findChild<WindowTitleBar*>() : nullptr;
    if (!bar) throw std::runtime_error("the title bar is not shown");
    bar->toggleMaximized();
  });
}

void HomePageState::journalBudget() const {
  const CaptureBudget& budget = context.budget;
  std::size_t released = 0;
  std::size_t heldFrom = 0;
  std::size_t index = 0;
  for (const auto& request : store_.requests()) {
    ++index;
    if (request && CaptureBudget::released(*request)) {
      ++released;
      heldFrom = index;
    }
  }
  journal::record({{"kind", "budget"},
                   {"limit", budget.limit()},
                   {"held", budget.held()},
                   {"listed", store_.size()},
                   {"released", released},
                   {"heldFrom", heldFrom}});
}

void HomePageState::registerPageActions(QWidget* page) {
  registerLaunchActions(page, engine, appConfiguration, context.downloads, context.dialogs, context.seams,
                        searchBar_.launch());
  // The port dialog from the search bar's button; with "port" it is filled in and confirmed.
  test_actions::registerSimpleAction(page, "portDialog", [this](const test_actions::Json& action) {
    auto* bar = page_ ? page_->findChild<SearchBar*>() : nullptr;
    if (!bar) throw std::runtime_error("the search bar is not shown");
    std::optional<int> port;
    if (action.contains("port")) port = action["port"].get<int>();
    bar->pressPort([port](ModalDialog* dialog) {
      if (!port || !dialog) return;
      if (auto* page = dialog->findChild<PreferenceProxyPort*>()) {
        page->entry()->edit()->setText(QString::number(*port));
        page->onDone();
      }
    });
  });
}

}  // namespace lumiqo::ui::shell
