// The system proxy's trouble told in the main window: the switches come from the engine's
// thread, the strip shows the text in the active language once per trouble, and its close
// button puts it away.
#include <thread>

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "network/services/system_proxy.h"
#include "support/loop.h"
#include "ui/shell/system_proxy_notice.h"
#include "ui/ui_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;

namespace {

// A desktop where no back end applies, or one whose switch fails.
class TroubledProxy : public SystemProxy {
 public:
  bool unavailable = true;
  asio::awaitable<void> applyProxy(std::string, int, bool) override {
    if (unavailable) throw SystemProxyUnavailable("no settings");
    throw std::runtime_error("locked");
  }
  asio::awaitable<void> switchOff() override { co_return; }
  asio::awaitable<void> writePassDomains(std::string) override { co_return; }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return std::nullopt; }
  std::string backEnd() const override { return unavailable ? "" : "kde"; }
};

class SystemProxyNoticeTest : public ::testing::Test {
 protected:
  SystemProxyNoticeTest() {
    SystemProxyNotices::instance();
    SystemProxy::setInstance(proxy);
  }
  ~SystemProxyNoticeTest() override {
    SystemProxy::setInstance(nullptr);
    l10n::setActiveLanguage("en");
    // The next test starts with nothing told.
    SystemProxyNotices::instance().take(
        {SystemProxyReport::Action::on, SystemProxyReport::Result::switched, "", 0, ""});
    SystemProxyNotices::instance().take(
        {SystemProxyReport::Action::back, SystemProxyReport::Result::switched, "", 0, ""});
  }

  // A switch-on as the engine runs it, on a thread of its own.
  void switchOn(int port) {
    std::thread engine([port] {
      TestLoop loop;
      try {
        loop.run(SystemProxy::setSystemProxyEnable(port, true, true, ""));
      } catch (const std::exception&) {
        // A failed switch reaches the engine, which logs it.
      }
    });
    engine.join();
  }
  static QString shown(const SystemProxyNotice& notice) {
    return notice.isVisible() ? notice.findChild<QLabel*>(QStringLiteral("systemProxyNoticeText"))->text() : QString();
  }

  std::shared_ptr<TroubledProxy> proxy = std::make_shared<TroubledProxy>();
  QWidget window;
};

TEST_F(SystemProxyNoticeTest, TellsOncePerTroubleInTheActiveLanguageUntilTheSwitchWorks) {
  auto* notice = new SystemProxyNotice(&window);
  window.show();
  EXPECT_FALSE(notice->isVisible()) << "nothing to tell";

  switchOn(9099);
  ASSERT_TRUE(ui_test::waitUntil([&] { return notice->isVisible(); }));
  EXPECT_TRUE(shown(*notice).contains(QStringLiteral("neither GNOME's nor KDE's"))) << shown(*notice).toStdString();
  EXPECT_TRUE(shown(*notice).contains(QStringLiteral("127.0.0.1:9099")));

  // Closed by the user; the same trouble at the next Start is not told again.
  QTest::mouseClick(notice->findChild<QToolButton*>(QStringLiteral("systemProxyNoticeClose")), Qt::LeftButton);
  EXPECT_FALSE(notice->isVisible());
  switchOn(9099);
  QTest::qWait(50);
  QCoreApplication::processEvents();
  EXPECT_FALSE(notice->isVisible());

  // Another trouble is news, and a rebuilt window says it in the language chosen meanwhile.
  proxy->unavailable = false;
  switchOn(9100);
  ASSERT_TRUE(ui_test::waitUntil([&] { return notice->isVisible(); }));
  EXPECT_TRUE(shown(*notice).startsWith(QStringLiteral("The KDE system proxy could not be switched to Lumiqo.")));
  l10n::setActiveLanguage("zh");
  delete notice;
  notice = new SystemProxyNotice(&window);
  notice->show();
  EXPECT_TRUE(shown(*notice).startsWith(QStringLiteral("未能把 KDE 系统代理切换到露米柯。")))
      << shown(*notice).toStdString();
  EXPECT_TRUE(shown(*notice).contains(QStringLiteral("127.0.0.1:9100")));

  // A switch that works puts the notice away; the trouble after it is told again.
  SystemProxyNotices::instance().take(
      {SystemProxyReport::Action::on, SystemProxyReport::Result::switched, "kde", 9100, ""});
  EXPECT_FALSE(notice->isVisible());
  switchOn(9100);
  ASSERT_TRUE(ui_test::waitUntil([&] { return notice->isVisible(); }));
}

TEST_F(SystemProxyNoticeTest, ASwitchBackThatFailedNamesTheSettings) {
  auto* notice = new SystemProxyNotice(&window);
  window.show();
  SystemProxyNotices::instance().take(
      {SystemProxyReport::Action::back, SystemProxyReport::Result::failed, "gnome", 0, "x"});
  EXPECT_EQ(shown(*notice), QStringLiteral("The GNOME system proxy could not be switched back. Try Repair Network, or "
                                           "check your desktop's proxy settings."));
  // A switch-on that works does not answer for the switch back.
  SystemProxyNotices::instance().take(
      {SystemProxyReport::Action::on, SystemProxyReport::Result::switched, "gnome", 1, ""});
  EXPECT_TRUE(notice->isVisible());
}

}  // namespace
