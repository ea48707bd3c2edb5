// Preferences, About and the cache clearing, without a display.
#include "ui/settings_support.h"

// The fixture, the fakes and the namespaces the tests use.
using namespace settings_test;

// ---- Preferences ----

TEST_F(CertScreens, PreferencesPagesLanguageSwatchesStartupAndFolder) {
  AppConfiguration settings(dir / "UiConfig", dir.path());
  settings.initConfig();
  settings.language(std::string("zh"));
  settings.finishWrites();
  l10n::setActiveLanguage("zh");
  auto trust = std::make_shared<FakeTrust>();
  platform::setRootTrust(trust);
  // As the root application does: the language follows the settings before the screens rebuild.
  QObject::connect(&settings, &AppConfiguration::configChanged, [&](bool) {
    l10n::setActiveLanguage(l10n::resolveLanguage(settings.language(), l10n::systemLocales()));
  });
  Preference* preference = nullptr;
  Preference::show(&window, *engine, settings, shell.downloads, answering, shell.seams,
                   [&](Preference* p) { preference = p; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return preference != nullptr; }));
  auto* pages = preference->findChild<QStackedWidget*>("preferencePages");
  ASSERT_EQ(pages->count(), 5);
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(preference->findChild<QToolButton*>("navigation2")->text(), "证书");
  // The certificate page checks as the dialog opens.
  ASSERT_TRUE(ui_test::waitUntil([&] { return trust->checks == 1; }));
  preference->selectPage(2);
  EXPECT_EQ(preference->findChild<QStackedWidget*>("preferencePages")->currentIndex(), 2);
  EXPECT_EQ(preference->pageSelection(), (std::array<bool, 5>{false, false, true, false, false}));
  preference->selectPage(2);
  EXPECT_EQ(preference->selectedPage(), 2);

  // "English" re-texts the open dialog, its title included, on the page it was on.
  auto* language = preference->findChild<QComboBox*>("languageChoice");
  ASSERT_NE(language, nullptr);
  Q_EMIT language->activated(2);
  ui_test::settle();
  EXPECT_EQ(settings.language(), std::optional<std::string>("en"));
  EXPECT_EQ(preference->findChild<QToolButton*>("navigation2")->text(), "CA");
  EXPECT_EQ(preference->dialog()->card()->findChild<QLabel*>("dialogTitle")->text(), "Preferences");
  EXPECT_EQ(preference->findChild<QStackedWidget*>("preferencePages")->currentIndex(), 2);
  EXPECT_EQ(trust->checks, 1) << "the page's state outlives the re-text";
  settings.finishWrites();

  // The current colour's swatch writes nothing.
  int writes = 0;
  QObject::connect(&settings, &AppConfiguration::flushFinished, [&](bool) { ++writes; });
  auto* current = preference->findChild<QWidget*>("swatchBlue");
  ASSERT_NE(current, nullptr);
  QTest::mouseClick(current, Qt::LeftButton);
  settings.finishWrites();
  ui_test::settle();
  EXPECT_EQ(writes, 0);

  // The start-up switch twice: two writes, the flag as it was.
  auto* toggle = preference->findChild<SwitchWidget*>("startupSwitch");
  ASSERT_NE(toggle, nullptr);
  std::vector<bool> seen;
  for (int i = 0; i < 2; ++i) {
    fs::remove(configFile());
    toggle->button()->click();
    ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(configFile()); })) << i;
    seen.push_back(Json::parse(ui_test::readFile(configFile())).at("startup").get<bool>());
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  // A cancelled folder dialog keeps the folder; a picked one is stored; the folder opens as a path.
  AnsweringDialogs* answers = &answering;
  const std::string before = settings.imageFileSavingPath();
  preference->findChild<QToolButton*>("selectDirectory")->click();
  EXPECT_EQ(answers->asked, 1);
  EXPECT_EQ(settings.imageFileSavingPath(), before);
  answers->answer = QString::fromStdString((dir / "a folder#1").string());
  preference->findChild<QToolButton*>("selectDirectory")->click();
  EXPECT_EQ(settings.imageFileSavingPath(), (dir / "a folder#1").string());
  // A folder no file can be written into (here: under a plain file) is refused with a notice
  // naming it, and the folder in use stays.
  files::writeAtomic(dir / "plain", "x");
  answers->answer = QString::fromStdString((dir / "plain" / "pictures").string());
  const size_t openBefore = ModalDialog::openOn(&window).size();
  preference->findChild<QToolButton*>("selectDirectory")->click();
  ui_test::settle();
  EXPECT_EQ(settings.imageFileSavingPath(), (dir / "a folder#1").string());
  auto open = ModalDialog::openOn(&window);
  ASSERT_EQ(open.size(), openBefore + 1) << "a notice";
  EXPECT_NE(journalKinds("dialog").back().find("The folder cannot be written: " + (dir / "plain").string()),
            std::string::npos)
      << journalKinds("dialog").back();
  ModalDialog* notice = open.back();
  EXPECT_EQ(notice->card()->findChild<QPushButton*>("cancel"), nullptr) << "only Confirm";
  notice->card()->findChild<QPushButton*>("confirm")->click();
  ui_test::settle();
  EXPECT_EQ(ModalDialog::openOn(&window).size(), openBefore);
  std::vector<std::string> opened;
  shell.seams.setFileOpener(std::make_unique<RecordingOpener>(opened));
  preference->openSaveFolder();
  EXPECT_EQ(opened, std::vector<std::string>{(dir / "a folder#1").string()});
  settings.finishWrites();
}

TEST_F(CertScreens, PreferencesDropDownsApplyAndSaveWithTheDialogStillOpen) {
  AppConfiguration settings(dir / "UiConfig", dir.path());
  settings.initConfig();
  platform::setRootTrust(std::make_shared<FakeTrust>());
  FluentApp app(std::make_shared<PlainScreen>(), settings);
  app.start();
  app.root()->resize(900, 700);
  app.root()->show();
  Preference* preference = nullptr;
  Preference::show(app.root(), *engine, settings, shell.downloads, answering, shell.seams,
                   [&](Preference* p) { preference = p; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return preference != nullptr; }));
  QPointer<ModalDialog> dialog = preference->dialog();

  // Each choice is made with the keyboard on the drop-down itself, as a user makes it; the
  // drop-down lives on until its signals have returned, and the change comes after them.
  struct Step {
    const char* choice;
    Qt::Key key;
    const char* savedKey;
    const char* savedValue;
    const char* caButton;  // the CA page's navigation button afterwards
    Brightness brightness;
  };
  const Step steps[] = {
      {"languageChoice", Qt::Key_Down, "language", "zh", "证书", Brightness::dark},
      {"languageChoice", Qt::Key_Down, "language", "en", "CA", Brightness::dark},
      {"themeModeChoice", Qt::Key_Up, "mode", "light", "CA", Brightness::light},
      {"themeModeChoice", Qt::Key_Down, "mode", "dark", "CA", Brightness::dark},
  };
  auto savedValue = [&](const char* key) {
    Json saved = Json::parse(ui_test::readFile(dir / "UiConfig"), nullptr, false);
    return saved.is_object() && saved.contains(key) && saved.at(key).is_string() ? saved.at(key).get<std::string>()
                                                                                 : std::string();
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.choice) + " -> " + step.savedValue);
    QPointer<QComboBox> choice = preference->findChild<QComboBox*>(step.choice);
    ASSERT_NE(choice, nullptr);
    choice->setFocus();
    QTest::keyClick(choice.data(), step.key);
    EXPECT_FALSE(choice.isNull()) << "the drop-down is not deleted inside its own signal";
    ASSERT_TRUE(ui_test::waitUntil([&] {
      settings.finishWrites();
      return savedValue(step.savedKey) == step.savedValue;
    }));
    EXPECT_EQ(app.currentTheme().brightness, step.brightness);
    EXPECT_EQ(l10n::active().localeName, std::string(step.caButton) == "CA" ? "en" : "zh");
    ASSERT_FALSE(dialog.isNull()) << "the dialog stays open";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(preference->findChild<QToolButton*>("navigation2")->text(), step.caButton);
    EXPECT_EQ(preference->findChild<QStackedWidget*>("preferencePages")->currentIndex(), 0);
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("UiConfig.tmp"), std::string::npos) << entry.path();
  }

  // A swatch's tap re-colours the open dialog the same way.
  QPointer<QWidget> pink = preference->findChild<QWidget*>("swatchPink");
  ASSERT_NE(pink, nullptr);
  QTest::mouseClick(pink.data(), Qt::LeftButton);
  EXPECT_FALSE(pink.isNull());
  ASSERT_TRUE(ui_test::waitUntil([&] { return settings.theme().themeColor == "Pink"; }));
  EXPECT_EQ(preference->findChild<QLabel*>("currentThemeColor")->text(), "Pink ");
  dialog->finish(std::nullopt);
  settings.finishWrites();
  ui_test::settle();
}

// ---- About ----

TEST_F(CertScreens, AboutTextsPictureAndContact) {
  l10n::setActiveLanguage("en");
  asio::io_context io;
  std::string png;
  {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    image.save(&buffer, "PNG");
    png = bytes.toStdString();
  }
  LoopbackOrigin origin(io, [&](const OriginRequest& request) {
    OriginResponse r;
    if (request.target != "/picture.png") {
      r.status = 404;
      r.reason = "Not Found";
      return r;
    }
    r.headers = {{"Content-Type", "image/png"}};
    r.body = png;
    return r;
  });
  std::thread server([&] { io.run_for(std::chrono::seconds(20)); });
  Endpoints endpoints;
  endpoints.picture = origin.url("/picture.png");
  endpoints.author = "https://author.example/page";
  shell.seams.setEndpoints(endpoints);
  std::vector<std::string> launched;
  shell.seams.setUrlLauncher(std::make_unique<RecordingLauncher>(launched));

  auto dialog = About::showAboutDialog(&window, shell.seams);
  auto* about = dialog->card()->findChild<About*>();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->findChild<QLabel*>("aboutName")->text(), "Lumiqo");
  EXPECT_TRUE(about->findChild<QLabel*>("aboutDisclaimer")->text().startsWith("This software is suitable"));
  EXPECT_EQ(about->findChild<QPushButton*>("aboutClearCache")->text(), "Clear Cache");
  EXPECT_EQ(about->findChild<QPushButton*>("aboutContact")->text(), "Contact Author");
  ASSERT_NE(about->findChild<QPushButton*>("aboutClose"), nullptr);
  EXPECT_EQ(about->findChild<QPushButton*>("aboutClose")->text(), "Close");
  EXPECT_TRUE(about->versionText().startsWith("V"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return about->pictureLoaded().has_value(); }));
  EXPECT_TRUE(*about->pictureLoaded());
  ASSERT_EQ(origin.received().size(), 1u);
  EXPECT_EQ(origin.received()[0].target, "/picture.png");

  // Contact Author: the dialog closes first, then the page opens.
  QObject::connect(dialog, &ModalDialog::closed, [&](std::optional<bool>) { launched.push_back("closed"); });
  about->findChild<QPushButton*>("aboutContact")->click();
  EXPECT_EQ(launched, (std::vector<std::string>{"closed", "https://author.example/page"}));

  // Embedded: no Close. Without a picture address the application's icon fills the box; an
  // address that gives no picture shows the broken-image mark.
  const auto iconImage = [](const About& page) {
    return applicationIcon().pixmap(QSize(128, 128), page.devicePixelRatioF()).toImage();
  };
  endpoints.picture = "";
  shell.seams.setEndpoints(endpoints);
  About embedded(true, shell.seams, [] {});
  EXPECT_EQ(embedded.findChild<QPushButton*>("aboutClose"), nullptr);
  EXPECT_EQ(embedded.pictureLoaded(), std::optional<bool>(false));
  EXPECT_EQ(embedded.pictureLabel()->pixmap().toImage(), iconImage(embedded));
  endpoints.picture = origin.url("/none.png");
  shell.seams.setEndpoints(endpoints);
  About failing(true, shell.seams, [] {});
  ASSERT_TRUE(ui_test::waitUntil([&] { return failing.pictureLoaded().has_value(); }));
  EXPECT_EQ(failing.pictureLoaded(), std::optional<bool>(false));
  EXPECT_FALSE(failing.pictureLabel()->pixmap().isNull());
  EXPECT_NE(failing.pictureLabel()->pixmap().toImage(), iconImage(failing));
  io.stop();
  server.join();
}

// Clear Cache in a running main window: the window hub's socket and token, and a file the process
// has open, stay; everything else goes, and a tool window still joins the hub and reaches window 0.
TEST_F(CertScreens, ClearCacheKeepsTheRunningHubAndTheFilesHeldOpen) {
  l10n::setActiveLanguage("en");
  TempDir home;
  Folders folders;
  folders.settings = home / ".Lumiqo";
  folders.applicationSupport = home / "data" / "Lumiqo" / "Lumiqo";
  folders.temp = home / "tmp";
  folders.cache = home / "cache";
  for (const auto& f : {folders.settings, folders.applicationSupport / "scripts", folders.temp})
    fs::create_directories(f);
  shell.seams.setFolders(folders);
  files::writeAtomic(folders.settings / "localServerConfig", "{}");
  files::writeAtomic(folders.settings / "request_rewrite.json", "[]");
  files::writeAtomic(folders.applicationSupport / "Lumiqo.crt", "x");
  files::writeAtomic(folders.applicationSupport / "scripts" / "a.js", "1");
  fs::create_directories(folders.applicationSupport / "logs");
  QFile held(QString::fromStdString((folders.applicationSupport / "logs" / "held.log").string()));
  ASSERT_TRUE(held.open(QIODevice::WriteOnly));

  WindowHub hub(folders);
  ASSERT_TRUE(hub.listen());
  ui_test::RecordingHandler windowZero;
  hub.localBus().setMethodHandler(windowZero.handler());

  auto dialog = About::showAboutDialog(&window, shell.seams);
  auto* about = dialog->card()->findChild<About*>();
  ASSERT_NE(about, nullptr);
  files::writeAtomic(folders.applicationSupport / "Lumiqo_key.pem", "k");
  // The button asks first, saying what goes and that the root stays; Cancel deletes nothing.
  QPushButton* clear = about->findChild<QPushButton*>("aboutClearCache");
  clear->click();
  ModalDialog* question = nullptr;
  ASSERT_TRUE(ui_test::waitUntil([&] {
    for (ModalDialog* d : ModalDialog::openOn(&window)) {
      if (d != dialog.data()) question = d;
    }
    return question != nullptr;
  }));
  EXPECT_NE(journalKinds("dialog").back().find("The root certificate and its key stay"), std::string::npos);
  question->card()->findChild<QPushButton*>("cancel")->click();
  ui_test::settle();
  EXPECT_TRUE(fs::exists(folders.settings / "localServerConfig"));
  EXPECT_TRUE(fs::exists(folders.applicationSupport / "scripts" / "a.js"));
  // Confirmed, it clears and says so.
  question = nullptr;
  clear->click();
  ASSERT_TRUE(ui_test::waitUntil([&] {
    for (ModalDialog* d : ModalDialog::openOn(&window)) {
      if (d != dialog.data()) question = d;
    }
    return question != nullptr;
  }));
  question->card()->findChild<QPushButton*>("confirm")->click();
  ASSERT_TRUE(ui_test::waitUntil([&] {
    return !fs::exists(folders.settings / "localServerConfig") && !fs::exists(folders.applicationSupport / "scripts");
  }));
  EXPECT_FALSE(fs::exists(folders.settings / "request_rewrite.json"));
  EXPECT_TRUE(fs::exists(folders.applicationSupport / "Lumiqo.crt")) << "the root authority stays";
  EXPECT_TRUE(fs::exists(folders.applicationSupport / "Lumiqo_key.pem"));
  EXPECT_TRUE(ui_test::waitUntil([&] { return toasted("Cache cleared: the next start uses the default settings"); }));
  EXPECT_TRUE(fs::exists(hub.serverName().toStdString())) << "the hub's socket";
  // The token file still opens with the running hub's token (the hub's name follows it).
  const std::string tokenFile = ui_test::readFile(window_session::tokenFile(folders.settings));
  EXPECT_EQ(tokenFile.substr(0, tokenFile.find('\n')), hub.token());
  EXPECT_TRUE(fs::exists(folders.applicationSupport / "logs" / "held.log")) << "a file the process has open";

  // A tool window started by hand finds the token and reaches window 0.
  WindowHubClient tool;
  WindowHubClient::Hello hello;
  hello.requestedId = 3;
  auto joined = tool.join(hub.serverName(), window_session::takeToken(folders.settings), hello);
  EXPECT_EQ(joined.state, WindowHubClient::Joined::joined);
  EXPECT_TRUE(ui_test::call(tool, 0, "getProxyInfo").ok);
  held.close();
  dialog->finish(std::nullopt);
}

TEST(ClearCache, DeletesTheApplicationsFoldersAndRefusesOthers) {
  TempDir home;
  Folders folders;
  folders.settings = home / ".Lumiqo";
  folders.applicationSupport = home / "data" / "Lumiqo" / "Lumiqo";
  folders.temp = home / "tmp";
  folders.cache = home / "cache";
  for (const auto& f : {folders.settings, folders.applicationSupport, folders.temp}) fs::create_directories(f);
  files::writeAtomic(folders.settings / "localServerConfig", "{}");
  files::writeAtomic(folders.applicationSupport / "Lumiqo.crt", "x");
  files::writeAtomic(folders.applicationSupport / "Lumiqo_key.pem", "k");
  files::writeAtomic(folders.applicationSupport / "hosts.json", "{}");
  auto privateFolder = folders.privateTemp();
  ASSERT_TRUE(privateFolder);
  files::writeAtomic(*privateFolder / "ffmpeg.zip", "zip");
  files::writeAtomic(folders.temp / "other.txt", "stays");
  auto result = ClearCache::run(folders);
  EXPECT_FALSE(result.refused);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.deleted.size(), 3u);
  EXPECT_FALSE(fs::exists(folders.settings));
  // The root authority stays, both files; everything else of the folder goes.
  EXPECT_EQ(ui_test::readFile(folders.applicationSupport / "Lumiqo.crt"), "x");
  EXPECT_EQ(ui_test::readFile(folders.applicationSupport / "Lumiqo_key.pem"), "k");
  EXPECT_FALSE(fs::exists(folders.applicationSupport / "hosts.json"));
  EXPECT_FALSE(fs::exists(*privateFolder / "ffmpeg.zip"));
  EXPECT_TRUE(fs::exists(folders.temp / "other.txt"));

  // A settings folder that resolves to the home folder (a link named ".Lumiqo"), a relative one,
  // one of another name, the root: refused, and nothing after it runs.
  struct Case {
    const char* name;
    fs::path settings;
  } cases[] = {
      {"link to home", home / "links" / ".Lumiqo"},
      {"relative", ".Lumiqo"},
      {"other name", home / "Documents"},
      {"root", "/"},
  };
  fs::create_directories(home / "links");
  const char* realHome = std::getenv("HOME");
  ASSERT_NE(realHome, nullptr);
  fs::create_directory_symlink(realHome, home / "links" / ".Lumiqo");
  fs::create_directories(home / "Documents");
  for (const auto& c : cases) {
    Folders bad = folders;
    bad.settings = c.settings;
    fs::create_directories(folders.applicationSupport);
    auto refused = ClearCache::run(bad);
    ASSERT_TRUE(refused.refused) << c.name;
    EXPECT_TRUE(refused.deleted.empty()) << c.name;
    EXPECT_TRUE(fs::exists(folders.applicationSupport)) << c.name << ": nothing after the refusal runs";
  }
  EXPECT_TRUE(fs::exists(realHome));
  EXPECT_TRUE(fs::exists(home / "Documents"));
}
