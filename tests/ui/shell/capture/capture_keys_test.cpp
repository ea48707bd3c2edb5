// The capture list from the keyboard, through real key events on the list on screen: Up and Down,
// Home and End, Page Up and Page Down move the selection, and the preview pane follows as it
// does for a click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "support/temp_dir.h"
#include "ui/core/configuration.h"
#include "ui/engine/capture_store.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/capture/capture_view.h"
#include "ui/shell/capture/previewer.h"
#include "ui/shell/home_page.h"
#include "ui/shell_support.h"
#include "ui/ui_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;

namespace {

class CaptureListKeys : public ::testing::Test {
 protected:
  CaptureListKeys()
      : settings(dir.path() / "UiConfig", dir.path()),
        engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1}),
        store(shell.budget),
        home(engine, settings, shell.context(settings), store),
        view(home.ensureSequence()),
        screen(view) {
    home.search(std::nullopt);
    SearchModel all = defaultSearchModel();
    all.responseContentType.reset();
    home.search(all);
    for (int i = 0; i < 12; ++i) {
      auto request = std::make_shared<HttpRequest>(HttpMethod::get, "http://keys.test/page" + std::to_string(i));
      request->requestId = newRequestId();
      store.report(request);
    }
    screen.resize(900, 400);  // a few rows to a page
    screen.show();
    screen.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&screen));
    ui_test::settle();
    screen.list()->setFocus(Qt::TabFocusReason);
  }

  int rows() const { return view.listModel().rowCount(); }
  // The row the list shows selected, -1 for none.
  int selected() {
    for (int r = 0; r < rows(); ++r) {
      if (view.rows().state(view.listModel().requestAt(r)).look().selected) return r;
    }
    return -1;
  }
  RequestPtr previewed() { return view.previewer().currentRequest->value.value_or(nullptr); }
  // A key on the list; then the selection and the pane settle on `row`.
  void press(Qt::Key key, int row) {
    QTest::keyClick(screen.list(), key);
    EXPECT_TRUE(ui_test::waitUntil([&] { return selected() == row && previewed() == view.listModel().requestAt(row); }))
        << "key " << key << ": selected " << selected() << ", wanted " << row;
  }

  TempDir dir;
  AppConfiguration settings;
  EngineHandle engine;
  ui_test::ShellObjects shell;
  CaptureStore store;
  HomePageState home;
  CaptureViewState& view;
  CaptureView screen;
};

TEST_F(CaptureListKeys, KeysMoveTheSelectionAndThePaneFollows) {
  ASSERT_EQ(rows(), 12);
  ASSERT_EQ(QApplication::focusWidget(), screen.list());
  EXPECT_EQ(selected(), -1);
  const auto page = [this] { return screen.list()->pageRows(); };
  ASSERT_LT(page(), 11) << "the list must be taller than a page for the test";

  press(Qt::Key_Down, 0);  // nothing selected: the first row
  press(Qt::Key_Down, 1);
  press(Qt::Key_Down, 2);
  press(Qt::Key_Up, 1);
  press(Qt::Key_End, 11);
  press(Qt::Key_Down, 11);  // the last row stays
  press(Qt::Key_PageUp, 11 - page());
  press(Qt::Key_Home, 0);
  press(Qt::Key_Up, 0);  // the first row stays
  press(Qt::Key_PageDown, page());

  // The row moved to is scrolled into view.
  press(Qt::Key_End, 11);
  EXPECT_TRUE(screen.list()->viewport()->rect().intersects(screen.list()->visualRect(view.listModel().index(11, 0))));

  // A click elsewhere moves the place the keys start from.
  screen.list()->scrollToTop();
  ui_test::settle();
  const QPoint third = screen.list()->visualRect(view.listModel().index(3, 0)).topLeft() + QPoint(40, 10);
  QTest::mouseClick(screen.list()->viewport(), Qt::LeftButton, {}, third);
  ASSERT_TRUE(ui_test::waitUntil([&] { return selected() == 3; }));
  press(Qt::Key_Down, 4);
}

// Fast presses are not lost while the pane is still answering the one before.
TEST_F(CaptureListKeys, PressesInARowAreCounted) {
  for (int i = 0; i < 5; ++i) QTest::keyClick(screen.list(), Qt::Key_Down);
  EXPECT_TRUE(ui_test::waitUntil([&] { return selected() == 4 && previewed() == view.listModel().requestAt(4); }))
      << selected();
}

}  // namespace
