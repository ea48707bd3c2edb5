// The Start/Stop control over a real ProxyServer, and the exit routine, without a display.
#include "ui/settings_support.h"

// The fixture, the fakes and the namespaces the tests use.
using namespace settings_test;

// ---- Start/Stop over a real ProxyServer ----

TEST_F(CertScreens, StartStopWithARealServer) {
  auto trust = trustedRoot();
  const int port = reservePort();
  int started = 0, stopped = 0, checked = 0;
  StartStopOptions options;
  options.onStart = [&] { ++started; };
  options.onStop = [&] { ++stopped; };
  options.onCertificateChecked = [&] { ++checked; };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  StartStopControl control(state, &window);
  control.show();
  EXPECT_EQ(control.startStop()->text().trimmed(), "Start");
  EXPECT_EQ(control.startStop()->text(), QString(7, ' ') + "Start" + QString(7, ' '));

  control.startStop()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return started == 1; }));
  EXPECT_EQ(checked, 1);
  // Told once the root authority is known to be usable.
  EXPECT_TRUE(ui_test::waitUntil([&] { return toasted("Started successfully"); }));
  EXPECT_EQ(control.startStop()->toolTip(), "Stop");
  EXPECT_TRUE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  ASSERT_FALSE(journalKinds("server").empty());
  EXPECT_EQ(journalKinds("server").back(),
            "{\"kind\":\"server\",\"running\":true,\"port\":" + std::to_string(port) + "}");

  // The certificate was removed while the server runs: Stop stops all the same.
  trust->installed = false;
  control.startStop()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return stopped == 1; }));
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(state.certificateDialog(), nullptr);
  EXPECT_TRUE(toasted("Stopped successfully"));
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  EXPECT_EQ(control.startStop()->toolTip(), "Start");
  EXPECT_EQ(journalKinds("server").back(),
            "{\"kind\":\"server\",\"running\":false,\"port\":" + std::to_string(port) + "}");

  // Start asks for the certificate first; its Install button installs it, and the start goes on.
  control.startStop()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return state.certificateDialog() != nullptr; }));
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  QPushButton* install = nullptr;
  ASSERT_TRUE(ui_test::waitUntil([&] {
    return state.certificateDialog() &&
           (install = state.certificateDialog()->card()->findChild<QPushButton*>("caInstall")) != nullptr;
  }));
  install->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return started == 2; }));
  EXPECT_TRUE(trust->installed);
  EXPECT_TRUE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  EXPECT_EQ(control.startStop()->toolTip(), "Stop");
  EXPECT_EQ(journalKinds("server").back(),
            "{\"kind\":\"server\",\"running\":true,\"port\":" + std::to_string(port) + "}");
  if (state.certificateDialog()) state.certificateDialog()->finish(std::nullopt);

  control.startStop()->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return stopped == 2; }));
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
}

// A double click on Start: the second click comes while the first press still checks the
// certificate and binds the port, and is ignored; the server is left running, started once.
TEST_F(CertScreens, ADoubleClickOnStartLeavesItStarted) {
  auto trust = trustedRoot();
  onEngine([this] { engine->engine().configuration().port = 0; });  // any free port
  int started = 0, stopped = 0;
  StartStopOptions options;
  options.onStart = [&] { ++started; };
  options.onStop = [&] { ++stopped; };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  StartStopControl control(state, &window);
  control.adjustSize();
  control.show();
  ui_test::settle();
  QPushButton* button = control.startStop();
  ASSERT_FALSE(button->size().isEmpty());
  // What a double click delivers: press, release, the second press as a double click, release.
  const QPoint centre = button->rect().center();
  QTest::mouseClick(button, Qt::LeftButton, {}, centre);
  QMouseEvent second(QEvent::MouseButtonDblClick, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
  QApplication::sendEvent(button, &second);
  QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
  EXPECT_TRUE(state.pressing());
  ASSERT_TRUE(ui_test::waitUntil([&] { return started == 1 && !state.pressing(); }));
  ui_test::settle();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(trust->checks, 1) << "the second click ran no check of its own";
  EXPECT_TRUE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  EXPECT_EQ(button->toolTip(), "Stop");
  EXPECT_EQ(journalKinds("server").size(), 1u);
  // The start's toast comes once the root authority is known to be usable.
  ASSERT_TRUE(ui_test::waitUntil([&] { return !journalKinds("toast").empty(); }));
  ui_test::settle();
  ASSERT_EQ(journalKinds("toast").size(), 1u) << "one toast: no stop followed the start";
  EXPECT_TRUE(toasted("Started successfully"));

  // Once handled, the next click is a press of its own: it stops.
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return stopped == 1; }));
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
}

// The Start/Stop label as drawn: for every theme colour in both themes, some pixel of the label
// reaches 4.5:1 against the button's fill (white on a light fill never does).
TEST_F(CertScreens, TheStartStopLabelReadsInEveryThemeColour) {
  AppConfiguration settings(dir / "UiConfig", dir.path());
  settings.initConfig();
  FluentApp app(std::make_shared<PlainScreen>(), settings);
  app.start();
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), StartStopOptions{});
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    settings.themeMode(mode);
    for (const NamedColor& entry : ThemeModel::colors()) {
      settings.setThemeColor(entry.key);
      ui_test::settle();
      SCOPED_TRACE(entry.key + (mode == ThemeMode::dark ? " dark" : " light"));
      StartStopControl control(state, &window);
      control.show();
      const QImage drawn = control.startStop()->grab().toImage();
      const QColor fill = drawn.pixelColor(3, drawn.height() / 2);
      EXPECT_EQ(fill.name(), app.currentTheme().colorScheme.primary.name());
      double best = 1.0;
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) best = std::max(best, contrastRatio(drawn.pixelColor(x, y), fill));
      }
      EXPECT_GE(best, kTextContrast);
    }
  }
  settings.finishWrites();
}

TEST_F(CertScreens, AStartTellsItsOwnerBeforeItsListeners) {
  trustedRoot();
  reservePort();
  bool running = false;
  StartStopOptions options;
  options.onStart = [&] { running = true; };
  options.onStop = [&] { running = false; };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  std::vector<bool> seen;  // the owner's flag as each listener of `changed` reads it
  QObject::connect(&state, &StartStopState::changed, [&] { seen.push_back(running); });
  state.start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return running; }));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back()) << "a listener right after the start reads it running";
  state.onButtonPressed();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !running; }));
  EXPECT_FALSE(seen.back());
}

TEST_F(CertScreens, NoCertificateOpensTheDialogAndStartsNothing) {
  auto trust = std::make_shared<FakeTrust>();
  platform::setRootTrust(trust);
  onEngine([this] { engine->engine().configuration().setEnableCA(true); });
  int started = 0;
  StartStopOptions options;
  options.onStart = [&] { ++started; };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  StartStopControl control(state, &window);
  bool handled = false;
  state.onButtonPressed([&] { handled = true; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return handled; }));
  ASSERT_NE(state.certificateDialog(), nullptr);
  // The dialog's page does not check again on opening; the press stored the result.
  EXPECT_EQ(trust->checks, 1);
  ui_test::settle();
  EXPECT_EQ(trust->checks, 1);
  EXPECT_TRUE(
      ui_test::waitUntil([&] { return !onEngine([this] { return engine->engine().configuration().enableCA(); }); }));
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(onEngine([this] { return engine->engine().mainServer()->running(); }));
  EXPECT_TRUE(journalKinds("server").empty());
}

TEST_F(CertScreens, AHeldPortGivesTheFailureToastInBothLanguages) {
  asio::io_context io;
  asio::ip::tcp::acceptor held(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
  const int port = held.local_endpoint().port();
  onEngine([this, port] { engine->engine().configuration().port = port; });
  struct Case {
    const char* language;
    std::string text;
  } cases[] = {
      {"en", "Startup failed, please check the port number " + std::to_string(port) + " is occupied."},
      {"zh", "启动失败，请检查端口号" + std::to_string(port) + "是否被占用"},
  };
  for (const auto& c : cases) {
    l10n::setActiveLanguage(c.language);
    int started = 0;
    StartStopOptions options;
    options.onStart = [&] { ++started; };
    StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
    state.start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return toasted(c.text); })) << c.language;
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(state.started());
  }
}

TEST_F(CertScreens, DetachStopsTheServerAfterOnStop) {
  trustedRoot();
  reservePort();
  std::vector<std::string> order;
  StartStopOptions options;
  options.startup = true;
  options.onStart = [&] { order.push_back("start"); };
  options.onStop = [&] {
    order.push_back(onEngine([this] { return engine->engine().mainServer()->running(); }) ? "stop while running"
                                                                                          : "stop when stopped");
  };
  StartStopState state(*engine, exit, answering, shell.seams.lifecycle(), options);
  ASSERT_TRUE(ui_test::waitUntil([&] { return order.size() == 1; }));  // started at creation
  Q_EMIT shell.seams.lifecycle().detached();
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return !onEngine([this] { return engine->engine().mainServer()->running(); }); }));
  EXPECT_EQ(order, (std::vector<std::string>{"start", "stop while running"}));
}

TEST_F(CertScreens, TheExitRunsOnceAndStopsTheServersFirst) {
  trustedRoot();
  const int port = reservePort();
  StartStopOptions options;
  options.startup = true;
  int started = 0;
  options.onStart = [&] { ++started; };
  auto state = std::make_unique<StartStopState>(*engine, exit, answering, shell.seams.lifecycle(), options);
  ASSERT_TRUE(ui_test::waitUntil([&] { return started == 1; }));

  std::vector<int> quits;
  std::vector<std::string> steps;
  exit.setEngine(engine.get());
  exit.setWindow(&window);
  exit.setQuit([&](int code) { quits.push_back(code); });
  EngineHandle* handle = engine.get();
  handle->beforeStop(
      [&] { steps.push_back(std::string("engine stops, window ") + (window.isVisible() ? "shown" : "hidden")); });
  int firstDone = 0, secondDone = 0;
  exit.requestExit([&] { ++firstDone; });
  exit.requestExit([&] { ++secondDone; });  // a second control, the tray, the system: it only waits
  ASSERT_TRUE(ui_test::waitUntil([&] { return !quits.empty(); }));
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_EQ(firstDone, 1);
  EXPECT_EQ(secondDone, 1);
  EXPECT_EQ(steps, std::vector<std::string>{"engine stops, window hidden"});
  EXPECT_EQ(engine->state(), EngineHandle::State::stopped);
  // The port is free again.
  asio::io_context io;
  asio::ip::tcp::acceptor again(io);
  std::error_code ec;
  again.open(asio::ip::tcp::v4());
  again.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  EXPECT_FALSE(ec) << ec.message();
  exit.requestExit();
  ui_test::settle();
  EXPECT_EQ(quits.size(), 1u);
  state.reset();
}

TEST_F(CertScreens, CloseHidesWithATrayAndMinimisesWithout) {
  QWidget top;
  top.resize(300, 200);
  top.show();
  CloseVeto* veto = CloseVeto::install(&top, exit);
  EXPECT_EQ(CloseVeto::install(&top, exit), veto) << "once per window";
  exit.setTrayAvailable([] { return true; });
  top.close();
  EXPECT_FALSE(top.isVisible());
  EXPECT_EQ(veto->vetoed(), 1);
  top.show();
  exit.setTrayAvailable([] { return false; });
  top.close();
  EXPECT_TRUE(top.isVisible());
  EXPECT_TRUE(top.windowState() & Qt::WindowMinimized);
}
