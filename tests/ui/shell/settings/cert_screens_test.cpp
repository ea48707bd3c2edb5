// The certificate page and dialog over the real NSS database, without a display.
#include "ui/settings_support.h"

// The fixture, the fakes and the namespaces the tests use.
using namespace settings_test;

// ---- certificate page over the real NSS database ----

TEST_F(CertScreens, CertificatePageOverTheUsersNssDatabase) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  TempDir home;
  auto nss = std::make_shared<platform::NssRootTrust>(home.path());
  platform::setRootTrust(nss);
  ManualScheduler clock;
  int checked = 0;
  CaSettingOptions options;
  options.checkOnOpen = true;
  options.onChecked = [&] { ++checked; };
  CaSettingState state(*engine, answering, options, clock);
  auto* page = new CaSetting(&state, &window);
  page->show();

  // No database: not installed, valid, no texts; the install button is offered.
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 1; }));
  EXPECT_FALSE(state.caInfo().installed);
  EXPECT_TRUE(state.caInfo().valid);
  EXPECT_TRUE(state.caInfo().notAfter.isEmpty() && state.caInfo().issuer.isEmpty());
  ASSERT_NE(page->findChild<QPushButton*>("caInstall"), nullptr);
  EXPECT_EQ(page->findChild<QLabel*>("caStatus")->text(), "No certificate installed");
  EXPECT_FALSE(onEngine([this] { return engine->engine().configuration().enableCA(); }));

  // Install: the loading indicator, then the re-check 500 ms later, which closes it.
  page->findChild<QPushButton*>("caInstall")->click();
  ASSERT_TRUE(ui_test::waitUntil([&] { return clock.pending() == 1; }));
  EXPECT_EQ(ModalDialog::openOn(&window).size(), 1u) << "the loading indicator";
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(checked, 1);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 2; }));
  EXPECT_TRUE(ModalDialog::openOn(&window).empty());
  EXPECT_TRUE(state.caInfo().installed);
  EXPECT_FALSE(state.caInfo().notAfter.isEmpty());
  EXPECT_EQ(page->findChild<QPushButton*>("caInstall"), nullptr);
  EXPECT_EQ(page->findChild<QLabel*>("caStatus")->text(), "Certificate Installed");
  EXPECT_EQ(page->findChild<QLabel*>("caValidity")->text(), "CA Valid until: " + state.caInfo().notAfter);
  auto listing = runProcess({"certutil", "-d", nss->database(), "-L"});
  EXPECT_NE(listing.output.find("Lumiqo CA"), std::string::npos) << listing.output;
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return onEngine([this] { return engine->engine().configuration().enableCA(); }); }));

  // enableCA is written once per change: an equal check leaves the file alone.
  ASSERT_TRUE(fs::exists(configFile()));
  fs::remove(configFile());
  state.checkCA();
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 3; }));
  onEngine([] {});
  EXPECT_FALSE(fs::exists(configFile()));
  delete page;
}

// On Linux the page lists each place clients look for the root and installs into those that do
// not trust it yet: a Firefox profile and a system store of the test's own beside the NSS database.
TEST_F(CertScreens, ThePlacesAreListedInTheActiveLanguageAndTheOthersInstalledFromThePage) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  TempDir home;
  fs::path profile = home / ".mozilla/firefox/p.default-release";
  fs::create_directories(profile);
  files::writeAtomic(home / ".mozilla/firefox/profiles.ini",
                     "[Profile0]\nName=default-release\nPath=p.default-release\n");
  ASSERT_EQ(runProcess({"certutil", "-d", "sql:" + profile.string(), "-N", "--empty-password"}).exitCode, 0);
  platform::LinuxTrustOptions options;
  options.home = home.path();
  options.system.bundle = dir / "system/ca-certificates.crt";
  options.system.anchor = dir / "system/anchors/lumiqo.crt";
  options.system.update = (dir / "system/update").string();
  files::writeAtomic(options.system.update, "#!/bin/sh\ncat \"" + options.system.anchor.string() + "\" > \"" +
                                                options.system.bundle.string() + "\"\n");
  fs::permissions(options.system.update, fs::perms::owner_all);
  options.elevated = true;
  platform::setRootTrust(std::make_shared<platform::LinuxRootTrust>(options));
  // The NSS database trusts the root already (added by hand).
  fs::path root = onEngine(
      [this]() -> asio::awaitable<fs::path> { co_return co_await engine->engine().certificates().certificateFile(); });
  platform::NssRootTrust nss(home.path());
  fs::create_directories(nss.folder());
  ASSERT_EQ(runProcess({"certutil", "-d", nss.database(), "-N", "--empty-password"}).exitCode, 0);
  ASSERT_EQ(
      runProcess({"certutil", "-d", nss.database(), "-A", "-t", "C,,", "-n", "mine", "-i", root.string()}).exitCode, 0);

  ManualScheduler clock;
  int checked = 0;
  CaSettingOptions pageOptions;
  pageOptions.checkOnOpen = true;
  pageOptions.onChecked = [&] { ++checked; };
  CaSettingState state(*engine, answering, pageOptions, clock);
  auto places = [](QWidget* page) {
    std::vector<std::pair<std::string, std::string>> out;
    for (QLabel* row : page->findChildren<QLabel*>("caPlace")) {
      out.emplace_back(row->text().toStdString(), row->accessibleName().toStdString());
    }
    return out;
  };
  using Rows = std::vector<std::pair<std::string, std::string>>;
  auto page = std::make_unique<CaSetting>(&state, &window);
  page->show();
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 1; }));
  EXPECT_TRUE(state.caInfo().installed) << "the NSS database counts";
  EXPECT_EQ(places(page.get()),
            (Rows{{"\u2713 NSS database (Chromium, Chrome)", "NSS database (Chromium, Chrome): trusts the certificate"},
                  {"\u2717 Firefox profile default-release",
                   "Firefox profile default-release: does not trust the certificate"},
                  {"\u2717 System store (curl, OpenSSL, GnuTLS)",
                   "System store (curl, OpenSSL, GnuTLS): does not trust the certificate"}}));
  EXPECT_EQ(page->height(), CaSetting::kHeight + 3 * CaSetting::kPlaceRowHeight);
  QPushButton* install = page->findChild<QPushButton*>("caInstall");
  ASSERT_NE(install, nullptr) << "offered for the places that do not trust it";
  EXPECT_EQ(install->text(), "Install into the Others");

  QTest::mouseClick(install, Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return clock.pending() == 1; }));
  clock.advance(CaSettingState::kRecheckDelay);
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 2; }));
  EXPECT_EQ(page->findChild<QPushButton*>("caInstall"), nullptr);
  for (const auto& [text, name] : places(page.get())) EXPECT_TRUE(text.starts_with("\u2713 ")) << text;
  EXPECT_EQ(ui_test::readFile(options.system.bundle), ui_test::readFile(root));
  auto listing = runProcess({"certutil", "-d", "sql:" + profile.string(), "-L"});
  EXPECT_NE(listing.output.find("Lumiqo CA"), std::string::npos) << listing.output;
  EXPECT_EQ(runProcess({"certutil", "-d", nss.database(), "-L"}).output.find("Lumiqo CA"), std::string::npos)
      << "a place that trusted the root already is left alone";

  // In Chinese, as a rebuilt page shows it.
  l10n::setActiveLanguage("zh");
  page = std::make_unique<CaSetting>(&state, &window);
  page->show();
  EXPECT_EQ(places(page.get()),
            (Rows{{"\u2713 NSS 证书库（Chromium、Chrome）", "NSS 证书库（Chromium、Chrome）: 已信任"},
                  {"\u2713 Firefox 配置文件 default-release", "Firefox 配置文件 default-release: 已信任"},
                  {"\u2713 系统证书库（curl、OpenSSL、GnuTLS）", "系统证书库（curl、OpenSSL、GnuTLS）: 已信任"}}));
}

// The dialog opens before the check says how many places there are; it grows to show them all
// with the install button, rather than hiding the button below a scroll.
TEST_F(CertScreens, TheCertificateDialogGrowsWithThePlacesItLists) {
  auto trust = std::make_shared<FakeTrust>();
  for (auto kind : {platform::TrustPlace::Kind::nss, platform::TrustPlace::Kind::firefox,
                    platform::TrustPlace::Kind::firefox, platform::TrustPlace::Kind::system}) {
    trust->places.push_back({kind, "p", "/x", false});
  }
  platform::setRootTrust(trust);
  CaSettingOptions options;
  options.checkOnOpen = true;
  QPointer<ModalDialog> dialog = CaSetting::showCADialog(&window, *engine, answering, options);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(ui_test::waitUntil([&] { return dialog->card()->findChildren<QLabel*>("caPlace").size() == 4; }));
  ui_test::settle();
  auto* page = dialog->card()->findChild<CaSetting*>();
  auto* scroll = dialog->card()->findChild<QScrollArea*>("dialogScroll");
  ASSERT_TRUE(page && scroll);
  EXPECT_EQ(page->height(), CaSetting::kHeight + 4 * CaSetting::kPlaceRowHeight);
  EXPECT_GE(scroll->viewport()->height(), page->height()) << "nothing scrolled out of sight";
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  dialog->finish(std::nullopt);
}

TEST_F(CertScreens, AnExpiredRootShowsFailureAndNoInstallButton) {
  if (!haveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  // A root that ended yesterday, made with the engine's own builder, in place of the authority.
  onEngine([this]() -> asio::awaitable<void> { co_await engine->engine().certificates().certificateFile(); });
  auto keyPem = files::readText(dir / "support" / "Lumiqo_key.pem");
  ASSERT_TRUE(keyPem);
  RsaPrivateKey key = CryptoUtils::rsaPrivateKeyFromPem(*keyPem);
  X509CertificateData issuer;
  issuer.subject = CertificateManager::rootSubject();
  issuer.signatureAlgorithm = std::string(kSha256WithRsaEncryption);
  CertificateOptions options;
  options.now = std::chrono::system_clock::now() - std::chrono::hours(24 * 5);
  options.basicConstraints = true;
  options.keyUsage = std::vector<KeyUsage>{KeyUsage::KEY_CERT_SIGN, KeyUsage::CRL_SIGN};
  std::string pem =
      X509Utils::generateSelfSignedCertificate(issuer, key.publicKey(), key, 1, {}, "777", issuer.subject, options);
  files::writeAtomic(dir / "support" / "Lumiqo.crt", pem);
  TempDir home;
  auto nss = std::make_shared<platform::NssRootTrust>(home.path());
  platform::setRootTrust(nss);
  fs::create_directories(nss->folder());
  ASSERT_EQ(runProcess({"certutil", "-d", nss->database(), "-N", "--empty-password"}).exitCode, 0);
  ASSERT_EQ(runProcess({"certutil", "-d", nss->database(), "-A", "-t", "C,,", "-n", "old root", "-i",
                        (dir / "support" / "Lumiqo.crt").string()})
                .exitCode,
            0);
  int checked = 0;
  CaSettingOptions pageOptions;
  pageOptions.checkOnOpen = true;
  pageOptions.onChecked = [&] { ++checked; };
  CaSetting page(*engine, answering, pageOptions, &window);
  page.show();
  ASSERT_TRUE(ui_test::waitUntil([&] { return checked == 1; }));
  EXPECT_TRUE(page.state().caInfo().installed);
  EXPECT_FALSE(page.state().caInfo().valid);
  ASSERT_NE(page.findChild<QLabel*>("caExpired"), nullptr);
  EXPECT_EQ(page.findChild<QLabel*>("caExpired")->text(), "failure");
  EXPECT_EQ(page.findChild<QPushButton*>("caInstall"), nullptr);
}

TEST_F(CertScreens, DownloadReplacesTheTargetAndToastsByTheCopy) {
  AnsweringDialogs* answers = &answering;
  CaSetting page(*engine, answering, CaSettingOptions{}, &window);
  // Cancelled: nothing happens.
  page.state().download();
  EXPECT_EQ(answers->asked, 1);
  ui_test::settle();
  EXPECT_TRUE(journalKinds("toast").empty());
  // An older file is replaced.
  fs::path target = dir / "LumiqonCA.crt";
  files::writeAtomic(target, "old");
  answers->answer = QString::fromStdString(target.string());
  page.state().download();
  ASSERT_TRUE(ui_test::waitUntil([&] { return toasted("success"); }));
  EXPECT_NE(ui_test::readFile(target).find("BEGIN CERTIFICATE"), std::string::npos);
  // A copy that fails says so.
  answers->answer = QString::fromStdString((dir / "no-such-folder" / "x.crt").string());
  page.state().download();
  ASSERT_TRUE(ui_test::waitUntil([&] { return toasted("fail"); }));
}
