#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/app/multi_window.h"
#include "ui/toolbox/cert_hash_page.h"
#include "ui/toolbox/qr_code_page.h"
#include "ui/toolbox/regexp_page.h"
#include "ui/toolbox/timestamp_page.h"
#include "ui/toolbox_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::toolbox;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;

namespace {

TEST(ToolboxScreens, EachStartObjectNameGivesItsPage) {
  ui_test::ToolObjects tools;
  for (const char* name : {"TimestampPage", "CertHashPage", "RegExpPage", "QrCodePage"}) {
    auto screen = multi_window::multiWindow(5, Json{{"name", name}}, tools.context());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->name(), name);
    auto* page = dynamic_cast<ToolboxPage*>(screen.get());
    ASSERT_NE(page, nullptr) << name;
    EXPECT_EQ(page->windowId(), 5);
  }
}

class ToolboxKeys : public toolbox_test::PageTest {};

TEST_F(ToolboxKeys, CtrlOrMetaWClosesTheWindowOfAPageWithAWindowId) {
  for (auto modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
    const std::size_t before = tools.keyboard.handlerCount();
    auto page = std::make_unique<TimestampPage>(3, tools.context());
    show(*page);
    EXPECT_EQ(tools.keyboard.handlerCount(), before + 1);
    auto* field = child<QLineEdit>("dateTimeInput");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, modifier);
    EXPECT_EQ(tools.keyboard.handlerCount(), before + 1);
    QTest::keyClick(field, Qt::Key_W, modifier);
    EXPECT_EQ(tools.keyboard.handlerCount(), before) << "the handler closed the window and went";
    ASSERT_FALSE(tools.hub.controls(3).empty());
    EXPECT_EQ(tools.hub.controls(3).back(), Json({{"op", "close"}}));
    delete page->content();
  }
  // Without a window id there is no handler.
  const std::size_t before = tools.keyboard.handlerCount();
  CertHashPage page(std::nullopt, tools.context());
  show(page);
  EXPECT_EQ(tools.keyboard.handlerCount(), before);
}

TEST_F(ToolboxKeys, ActionsReachOnlyWhatThePageHas) {
  RegExpPage page(3, tools.context());
  show(page);
  EXPECT_FALSE(page.runAction({{"do", "input"}, {"field", 7}, {"text", "x"}}));
  EXPECT_FALSE(page.runAction({{"do", "press"}, {"button", "Digits"}, {"index", 1}}));
  EXPECT_FALSE(page.runAction({{"do", "press"}, {"button", "Nothing"}}));
  EXPECT_FALSE(page.runAction({{"do", "fly"}}));
  EXPECT_FALSE(page.runAction(Json::array()));
  EXPECT_TRUE(page.runAction({{"do", "press"}, {"button", "Date (YYYY-MM-DD)"}}));
  EXPECT_EQ(page.state().pattern.toStdString(), R"(\d{4}-\d{2}-\d{2})");
}

}  // namespace
