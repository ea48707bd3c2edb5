#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/component/multi_window.h"
#include "ui/content/cert_hash_page.h"
#include "ui/content/qr_code_page.h"
#include "ui/content/regexp_page.h"
#include "ui/content/timestamp_page.h"
#include "ui/toolbox_support.h"
#include "ui/utils/navigator.h"

using namespace lumiqo;
using namespace lumiqo::ui;

namespace {

TEST(ToolboxScreens, EachStartObjectNameGivesItsPage) {
  for (const char* name : {"TimestampPage", "CertHashPage", "RegExpPage", "QrCodePage"}) {
    auto screen = multi_window::multiWindow(5, Json{{"name", name}});
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->name(), name);
    auto* page = dynamic_cast<ToolboxPage*>(screen.get());
    ASSERT_NE(page, nullptr) << name;
    EXPECT_EQ(page->windowId(), 5);
  }
}

class ToolboxKeys : public toolbox_test::PageTest {
 protected:
  ToolboxKeys() { navigatorHelper().navigatorKey.root = &window; }
  ~ToolboxKeys() override { navigatorHelper().navigatorKey.root = nullptr; }
};

TEST_F(ToolboxKeys, CtrlOrMetaWClosesTheWindowOfAPageWithAWindowId) {
  for (auto modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
    auto page = std::make_unique<TimestampPage>(3);
    show(*page);
    auto* field = child<QLineEdit>("dateTimeInput");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, modifier);
    EXPECT_TRUE(window.isVisible());
    QTest::keyClick(field, Qt::Key_W, modifier);
    EXPECT_FALSE(window.isVisible());
    // The handler removed itself: the next Ctrl+W reaches the field again.
    window.show();
    QTest::keyClick(field, Qt::Key_W, modifier);
    EXPECT_TRUE(window.isVisible());
    delete page->content();
  }
  // Without a window id the key is not handled.
  CertHashPage page(std::nullopt);
  show(page);
  QTest::keyClick(child<QWidget>("input"), Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(ToolboxKeys, ActionsReachOnlyWhatThePageHas) {
  RegExpPage page(3);
  show(page);
  EXPECT_FALSE(page.runAction({{"do", "input"}, {"field", 7}, {"text", "x"}}));
  EXPECT_FALSE(page.runAction({{"do", "press"}, {"button", "Digits"}, {"index", 1}}));
  EXPECT_FALSE(page.runAction({{"do", "press"}, {"button", "Nothing"}}));
  EXPECT_FALSE(page.runAction({{"do", "tab"}}));
  EXPECT_FALSE(page.runAction({{"do", "fly"}}));
  EXPECT_FALSE(page.runAction(Json::array()));
  EXPECT_TRUE(page.runAction({{"do", "press"}, {"button", "Date (YYYY-MM-DD)"}}));
  EXPECT_EQ(page.state().pattern.toStdString(), R"(\d{4}-\d{2}-\d{2})");
}

}  // namespace
