// What the settings screens' tests share: a real engine on throw-away folders with a window and
// the journal in a file (CertScreens), and fakes of the trust store, the system proxy, the URL
// launcher, the file opener and the file dialogs.
#pragma once

#include <optional>

#include <QBuffer>
#include <QFile>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "l10n/app_localizations.h"
#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/util/cert/x509_utils.h"
#include "network/services/certificate_manager.h"
#include "network/util/file_util.h"
#include "network/services/system_proxy.h"
#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_ports.h"
#include "ui/shell_support.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/toast.h"
#include "ui/core/configuration.h"
#include "ui/engine/engine_handle.h"
#include "ui/windows/hub_client.h"
#include "ui/windows/window_hub.h"
#include "ui/shell/home_icons.h"
#include "ui/shell/settings/about.h"
#include "ui/shell/settings/ca_setting.h"
#include "ui/shell/settings/preference.h"
#include "ui/shell/settings/preference_proxy_port.h"
#include "ui/shell/search_bar.h"
#include "ui/core/scheduler.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/shell/start_stop_control.h"
#include "ui/theme/contrast.h"
#include "ui/theme/fluent_app.h"
#include "ui/ui_support.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"
#include "ui/window_support.h"

namespace settings_test {

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::theme;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;

// A trust store that answers as told.
class FakeTrust final : public platform::RootTrust {
 public:
  bool installed = false;
  int checks = 0;
  std::vector<platform::TrustPlace> places;
  asio::awaitable<platform::TrustLookup> check(platform::RootCertificate) override {
    ++checks;
    co_return platform::TrustLookup{installed, "", places};
  }
  asio::awaitable<platform::TrustInstall> install(platform::RootCertificate) override {
    installed = true;
    co_return platform::TrustInstall{0, ""};
  }
};

class NoSystemProxy final : public SystemProxy {
 public:
  asio::awaitable<void> applyProxy(std::string, int, bool) override { co_return; }
  asio::awaitable<void> switchOff() override { co_return; }
  asio::awaitable<void> writePassDomains(std::string) override { co_return; }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return std::nullopt; }
};

class RecordingLauncher final : public UrlLauncher {
 public:
  explicit RecordingLauncher(std::vector<std::string>& opened) : opened_(opened) {}
  bool openWebAddress(const QUrl& url) override {
    opened_.push_back(url.toString().toStdString());
    return true;
  }

 private:
  std::vector<std::string>& opened_;
};

class RecordingOpener final : public FileOpener {
 public:
  explicit RecordingOpener(std::vector<std::string>& opened) : opened_(opened) {}
  bool openFile(const fs::path& p) override {
    opened_.push_back(p.string());
    return true;
  }
  bool openFolder(const fs::path& p) override {
    opened_.push_back(p.string());
    return true;
  }

 private:
  std::vector<std::string>& opened_;
};

class AnsweringDialogs final : public FileDialogs {
 public:
  std::optional<QString> answer;
  int asked = 0;
  std::optional<fs::path> give() {
    ++asked;
    if (!answer) return std::nullopt;
    return fs::path(answer->toStdString());
  }
  std::optional<fs::path> openFile(QWidget*, const QStringList&) override { return give(); }
  std::optional<fs::path> saveFile(QWidget*, const QString&) override { return give(); }
  std::optional<fs::path> pickFolder(QWidget*, const QString&, const fs::path&) override { return give(); }
};

// A real engine on throw-away folders, a window to show things in, and the journal in a file.
class CertScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemProxy::setInstance(std::make_shared<NoSystemProxy>());
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support", 1});
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
    window.resize(900, 700);
    window.show();
    journal::redirectForTests((dir / "journal").string());
  }
  void TearDown() override {
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
    platform::setRootTrust(nullptr);
    for (auto* d : ModalDialog::openOn(&window)) d->finish(std::nullopt);
    ui_test::settle();
    engine.reset();
    SystemProxy::setInstance(nullptr);
  }
  template <typename F>
  auto onEngine(F job) {
    return engine->engine().post(std::move(job)).get();
  }
  // A root certificate the trust store says is installed.
  std::shared_ptr<FakeTrust> trustedRoot() {
    auto trust = std::make_shared<FakeTrust>();
    trust->installed = true;
    platform::setRootTrust(trust);
    return trust;
  }
  // A real port number for the screens, held until the test ends, set as the engine's port.
  int reservePort() {
    reserved_.emplace();
    const int port = reserved_->port();
    onEngine([this, port] { engine->engine().configuration().port = port; });
    return port;
  }
  std::optional<lumiqo::test::ReservedPort> reserved_;
  std::vector<std::string> journalKinds(const std::string& kind) {
    std::vector<std::string> lines;
    std::string text = ui_test::readFile(dir / "journal");
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      if (line.find("\"kind\":\"" + kind + "\"") != std::string::npos) lines.push_back(line);
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    return lines;
  }
  bool toasted(const std::string& text) {
    for (const auto& line : journalKinds("toast")) {
      if (line.find("\"text\":\"" + text + "\"") != std::string::npos) return true;
    }
    return false;
  }
  ModalDialog* onlyDialog() {
    auto open = ModalDialog::openOn(&window);
    return open.size() == 1 ? open.front() : nullptr;
  }
  fs::path configFile() { return dir / "settings" / "localServerConfig"; }

  TempDir dir;
  ui_test::ShellObjects shell;
  ShutdownCoordinator& exit = shell.exit;  // the exit routine of this case's servers
  AnsweringDialogs answering;              // the file dialogs: cancelled unless given an answer
  std::unique_ptr<EngineHandle> engine;
  QWidget window;
};

// A root application around an empty screen, as every window has.
class PlainScreen final : public Screen {
 public:
  std::string name() const override { return "Main"; }
  QWidget* build(QWidget* parent) override { return new QWidget(parent); }
};

inline bool haveCertutil() { return runProcess({"certutil", "-H"}).exitCode != -1; }

}  // namespace settings_test
