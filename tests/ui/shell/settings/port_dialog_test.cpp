// The port dialog: its rules, what it stores and a port change under a running server.
#include "ui/settings_support.h"

// The fixture, the fakes and the namespaces the tests use.
using namespace settings_test;

// ---- port dialog ----

TEST(PortDialog, RulesAsATable) {
  l10n::setActiveLanguage("zh");  // the texts below are the Chinese ones
  struct Case {
    int configured;
    int selected;  // index of the button that is on, -1 for none
  } opens[] = {{9999, 7}, {9099, -1}, {8899, 4}};
  for (const auto& c : opens) {
    PreferenceProxyPortModel state(c.configured);
    EXPECT_EQ(state.portText, QString::number(c.configured));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(state.selections[i], i == c.selected) << c.configured << " " << i;
  }
  struct Entry {
    const char* text;
    const char* error;
    PreferenceProxyPortModel::DoneResult done;
  } entries[] = {
      // The entry's check and Done take one range, both ends included.
      {"70000", "端口号必须在 1024 到 65535 之间", PreferenceProxyPortModel::DoneResult::refused},
      {"65536", "端口号必须在 1024 到 65535 之间", PreferenceProxyPortModel::DoneResult::refused},
      {"1024", "", PreferenceProxyPortModel::DoneResult::closed},
      {"65535", "", PreferenceProxyPortModel::DoneResult::closed},
      {"1023", "端口号必须在 1024 到 65535 之间", PreferenceProxyPortModel::DoneResult::refused},
      {"", "请输入有效的端口号", PreferenceProxyPortModel::DoneResult::nothing},
      {"1025", "", PreferenceProxyPortModel::DoneResult::closed},
      {"65534", "", PreferenceProxyPortModel::DoneResult::closed},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(PreferenceProxyPortModel::validatePort(e.text), e.error) << e.text;
    PreferenceProxyPortModel state(9099);
    state.portText = e.text;
    auto done = state.done(9099);
    EXPECT_EQ(done.result, e.done) << e.text;
    EXPECT_EQ(done.write.has_value(), e.done == PreferenceProxyPortModel::DoneResult::closed) << e.text;
  }
  PreferenceProxyPortModel unchanged(9099);
  auto done = unchanged.done(9099);
  EXPECT_EQ(done.result, PreferenceProxyPortModel::DoneResult::closed);
  EXPECT_FALSE(done.write);
  PreferenceProxyPortModel picked(9099);
  picked.select(2);
  EXPECT_EQ(picked.portText, "6699");
  EXPECT_EQ(picked.selections, (std::vector<bool>{false, false, true, false, false, false, false, false}));

  for (int i = 0; i < 10000; ++i) {
    int port = lumiqo::ui::shell::utils::randomPort();
    ASSERT_GE(port, 1024);
    ASSERT_LE(port, 65535);
  }
  l10n::setActiveLanguage("en");
}

TEST_F(CertScreens, PortDialogStoresOnlyAChangedPort) {
  l10n::setActiveLanguage("zh");  // the texts below are the Chinese ones
  onEngine([this] {
    engine->engine().configuration().port = 9999;
    engine->engine().configuration().flushConfig();
  });
  ModalDialog* dialog = nullptr;
  PreferenceProxyPort::show(&window, *engine, [&](ModalDialog* d) { dialog = d; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialog != nullptr; }));
  EXPECT_FALSE(dialog->barrierDismissible());
  auto* page = dialog->card()->findChild<PreferenceProxyPort*>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->entry()->edit()->text(), "9999");
  EXPECT_TRUE(page->buttons()[7]->selected());

  // Typed 70000: the range text; Done refuses with it (not a placeholder) and stays open.
  page->entry()->edit()->clear();
  QTest::keyClicks(page->entry()->edit(), "70000");
  EXPECT_EQ(page->entry()->errorText(), "端口号必须在 1024 到 65535 之间");
  page->doneButton()->click();
  EXPECT_TRUE(toasted("端口号必须在 1024 到 65535 之间"));
  EXPECT_FALSE(dialog->finished());
  // Letters are not entered.
  page->entry()->edit()->clear();
  QTest::keyClicks(page->entry()->edit(), "8a8b");
  EXPECT_EQ(page->entry()->edit()->text(), "88");

  // Unchanged: closes without rewriting the file.
  fs::remove(configFile());
  page->buttons()[7]->click();
  page->doneButton()->click();
  EXPECT_TRUE(dialog->finished());
  onEngine([] {});
  EXPECT_FALSE(fs::exists(configFile()));

  dialog = nullptr;
  PreferenceProxyPort::show(&window, *engine, [&](ModalDialog* d) { dialog = d; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialog != nullptr; }));
  page = dialog->card()->findChild<PreferenceProxyPort*>();
  page->buttons()[0]->click();
  EXPECT_EQ(page->entry()->edit()->text(), "6677");
  page->doneButton()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(configFile()); }));
  EXPECT_EQ(Json::parse(ui_test::readFile(configFile())).at("port"), 6677);
}

TEST_F(CertScreens, PortDialogTakesBothEndsOfTheRangeItNames) {
  for (const char* typed : {"1024", "65535"}) {
    ModalDialog* dialog = nullptr;
    PreferenceProxyPort::show(&window, *engine, [&](ModalDialog* d) { dialog = d; });
    ASSERT_TRUE(ui_test::waitUntil([&] { return dialog != nullptr; }));
    auto* page = dialog->card()->findChild<PreferenceProxyPort*>();
    page->entry()->edit()->clear();
    QTest::keyClicks(page->entry()->edit(), typed);
    EXPECT_EQ(page->entry()->errorText(), "") << typed;
    page->doneButton()->click();
    EXPECT_TRUE(dialog->finished()) << typed << ": Done takes what the entry takes";
    EXPECT_FALSE(toasted("端口号必须在 1024 到 65535 之间")) << typed;
    ASSERT_TRUE(ui_test::waitUntil(
        [&] { return onEngine([this] { return engine->engine().configuration().port; }) == std::atoi(typed); }));
  }
}

TEST_F(CertScreens, APortChangeMovesTheRunningServerAndTheBarShowsThePortInUse) {
  const lumiqo::test::ReservedPort first, second;
  const int before = first.port();
  onEngine([this, before] { engine->engine().configuration().port = before; });
  ManualScheduler clock;
  SearchBarState state(*engine, exit, answering, shell.seams, {}, clock);
  SearchBar bar(state, {}, &window);
  bar.resize(1100, 80);
  bar.show();
  state.launch().start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return state.running() && state.listeningPort == before; }));
  EXPECT_TRUE(state.address().endsWith(QString::number(before)));

  const int after = second.port();
  ModalDialog* dialog = nullptr;
  bar.pressPort([&](ModalDialog* d) { dialog = d; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialog != nullptr; }));
  auto* page = dialog->card()->findChild<PreferenceProxyPort*>();
  page->entry()->edit()->clear();
  QTest::keyClicks(page->entry()->edit(), QString::number(after));
  page->doneButton()->click();
  const std::string moved = "{\"kind\":\"server\",\"running\":true,\"port\":" + std::to_string(after) + "}";
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return !journalKinds("server").empty() && journalKinds("server").back() == moved; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return state.listeningPort == after; }));
  EXPECT_TRUE(state.running());
  EXPECT_TRUE(state.address().endsWith(QString::number(after))) << state.address().toStdString();
  EXPECT_EQ(onEngine([this] { return engine->engine().mainServer()->server->port(); }), after);
  // The old port is free again.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  asio::error_code ec;
  probe.open(asio::ip::tcp::v4(), ec);
  probe.bind({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(before)}, ec);
  EXPECT_FALSE(ec) << ec.message();
  state.launch().stop();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !state.running(); }));
  EXPECT_TRUE(state.address().endsWith(QString::number(after)));
}
