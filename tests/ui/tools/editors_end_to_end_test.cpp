// The rule and script windows end to end: the real main process runs offscreen with its proxy
// on loopback (started at launch); this process joins its hub as a tool window whose screens
// QTest drives, and sends curl through the proxy to a local origin. A real script console
// process shows what the saved script logs.
#include <iostream>
#include <set>

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "l10n/app_localizations.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "support/test_ports.h"
#include "ui/tool_support.h"
#include "ui/widgets/code_editor.h"
#include "ui/widgets/controls.h"
#include "ui/windows/hub_client.h"
#include "ui/windows/window_session.h"
#include "ui/tools/editor_widgets.h"
#include "ui/tools/request_rewrite_widget.h"
#include "ui/tools/rewrite_rule_edit.h"
#include "ui/tools/script_edit.h"
#include "ui/tools/script_widget.h"
#include "ui/engine/engine_handle.h"
#include "ui/ui_support.h"
#include "ui/widgets/file_dialogs.h"

#ifdef LUMIQO_PROGRAM

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::theme;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;
namespace fs = std::filesystem;

namespace {

class EditorsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    l10n::setActiveLanguage("en");
    fs::create_directories(settings());
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    proxyPort = reservedPort.port();
    files::writeAtomic(settings() / "localServerConfig",
                       Json{{"port", proxyPort}, {"startup", true}, {"enableSystemProxy", false}}.dump());
    files::writeAtomic(settings() / "UiConfig", R"({"language":"en"})");
    mainWindow = startProgram({});
    ASSERT_TRUE(waitJournal(R"("kind":"server","running":true)")) << "the main window's proxy runs";
    ASSERT_TRUE(fs::exists(window_session::tokenFile(settings())));
    toolEngine = startEngine();
    originThread = std::thread([this] {
      auto guard = asio::make_work_guard(io);
      io.run();
    });
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << ui_test::readFile(journalFile()) << std::endl;
    delete view.data();
    rules.reset();
    scripts.reset();
    for (auto& peer : peers) peer->finish(std::chrono::milliseconds(200));
    peers.clear();
    toolEngine.reset();
    for (auto& process : processes) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(10000)) process->kill();
      process->waitForFinished(5000);
    }
    io.stop();
    if (originThread.joinable()) originThread.join();
  }

  fs::path settings() const { return home / ".Lumiqo"; }
  // The main window's application-support folder (XDG_DATA_HOME is set for it).
  fs::path support() const { return home / "data" / "Lumiqo" / "Lumiqo"; }
  fs::path journalFile() const { return home / "journal.jsonl"; }

  QProcess* startProgram(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString((home / "runtime").string()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LUMIQO_TEST_JOURNAL"), QString::fromStdString(journalFile().string()));
    environment.remove(QStringLiteral("LUMIQO_TEST_ACTIONS"));
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(LUMIQO_PROGRAM), arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    processes.push_back(std::move(process));
    return processes.back().get();
  }
  bool waitJournal(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return ui_test::waitUntil([&] { return ui_test::readFile(journalFile()).find(text) != std::string::npos; }, limit);
  }

  std::shared_ptr<EngineHandle> startEngine() {
    EngineOptions options;
    options.settingsDir = settings();
    options.supportDir = support();
    options.loops = 1;
    auto engine = std::make_shared<EngineHandle>(options);
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    EXPECT_TRUE(ui_test::waitUntil([&] { return started; }));
    return engine;
  }
  WindowHubClient* join(int id, const std::string& screen) {
    auto peer = std::make_unique<WindowHubClient>();
    WindowHubClient::Hello hello;
    hello.requestedId = id;
    hello.screen = screen;
    const std::string token = window_session::takeToken(settings());
    Folders folders = Folders::platformDefaults();
    folders.settings = settings();
    auto joined = peer->join(window_session::serverName(folders), token, hello);
    EXPECT_EQ(joined.state, WindowHubClient::Joined::joined) << joined.reason;
    peers.push_back(std::move(peer));
    return peers.back().get();
  }
  std::string curl(const std::string& url) {
    QProcess process;
    process.start(QStringLiteral("curl"),
                  {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("15"), QStringLiteral("-x"),
                   QStringLiteral("http://127.0.0.1:%1").arg(proxyPort), QString::fromStdString(url)});
    EXPECT_TRUE(process.waitForFinished(20000));
    return process.readAllStandardOutput().toStdString();
  }
  // The inode of the main window's rule file (a rewrite gives a new one), 0 while there is none.
  ino_t ruleFileInode() const {
    struct stat info {};
    return ::stat((settings() / "request_rewrite.json").c_str(), &info) == 0 ? info.st_ino : 0;
  }
  template <typename Card>
  Card* openCard() {
    Card* card = nullptr;
    EXPECT_TRUE(ui_test::waitUntil([&] {
      for (ModalDialog* dialog : ModalDialog::openOn(view)) {
        if (auto* c = qobject_cast<Card*>(dialog->card())) card = c;
      }
      return card != nullptr;
    }));
    return card;
  }
  void showScreen(Screen& screen) {
    view = screen.build(nullptr);
    view->resize(900, 600);
    view->show();
  }

  TempDir home;
  // The main window's proxy port, which its settings file names.
  lumiqo::test::ReservedPort reservedPort;
  int proxyPort = 0;
  std::vector<std::unique_ptr<QProcess>> processes;
  QProcess* mainWindow = nullptr;
  std::shared_ptr<EngineHandle> toolEngine;
  std::vector<std::unique_ptr<WindowHubClient>> peers;
  asio::io_context io;
  std::thread originThread;
  LoopbackOrigin origin{io, [](const OriginRequest& request) {
                          OriginResponse response;
                          response.headers = {{"Content-Type", "text/plain"}};
                          response.body = "origin edited=" + request.header("X-Edited");
                          return response;
                        }};
  // The tool window's keyboard and file dialogs, over the bus of the peer it joined as.
  std::unique_ptr<ui_test::ToolObjects> tools;
  std::unique_ptr<RequestRewriteWidget> rules;
  std::unique_ptr<ScriptWidget> scripts;
  QPointer<QWidget> view;
};

TEST_F(EditorsEndToEnd, ADialogSavedRuleRewritesTrafficAndASwitchOffAndOnKeepsIt) {
  const std::string page = origin.url("/page");
  ASSERT_EQ(curl(page), "origin edited=");

  WindowHubClient* peer = join(3, "RequestRewriteWidget");
  tools = std::make_unique<ui_test::ToolObjects>(peer);
  rules = std::make_unique<RequestRewriteWidget>(3, toolEngine, tools->context());
  showScreen(*rules);
  ASSERT_TRUE(ui_test::waitUntil([this] { return rules->model().isLoaded(); }));
  QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("add")), Qt::LeftButton);
  auto* card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  QTest::keyClicks(card->nameField(), QStringLiteral("replace the page"));
  QTest::keyClicks(card->urlField(), QString::fromStdString(page));
  auto* body = card->findChild<LinesEdit*>(QStringLiteral("bodyText"));
  ASSERT_NE(body, nullptr);
  QTest::keyClicks(body, QStringLiteral("from the rule"));
  const ino_t before = ruleFileInode();
  QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([this] { return rules->model().rules().size() == 1; }));

  // Off and on again at once: both go out without items.
  auto* toggle = rules->view()->table()->rowWidget(0)->findChild<SwitchButton*>();
  ASSERT_NE(toggle, nullptr);
  toggle->click();
  toggle->click();

  // The main window saves once, a second after the first change of the burst.
  std::set<ino_t> writes;
  const auto watchUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  ui_test::waitUntil(
      [&] {
        if (ino_t now = ruleFileInode(); now != 0 && now != before) writes.insert(now);
        return std::chrono::steady_clock::now() > watchUntil;
      },
      std::chrono::seconds(5));
  EXPECT_EQ(writes.size(), 1u) << "one write for the burst";
  Json file = Json::parse(files::readText(settings() / "request_rewrite.json").value_or("{}"));
  ASSERT_EQ(file["rules"].size(), 1u);
  const Json rule = file["rules"][0];
  EXPECT_EQ(rule["name"], "replace the page");
  EXPECT_EQ(rule["enabled"], true);
  ASSERT_TRUE(rule["rewritePath"].is_string());
  EXPECT_TRUE(RequestRewriteManager::isStoredRewritePath(rule["rewritePath"].get<std::string>()));
  Json items = Json::parse(
      files::readText(*files::resolveInside(settings(), rule["rewritePath"].get<std::string>())).value_or("null"));
  ASSERT_TRUE(items.is_array());
  EXPECT_EQ(items[2]["values"]["body"], "from the rule");

  EXPECT_EQ(curl(page), "from the rule") << "the actions survived the switch";
  EXPECT_EQ(curl(origin.url("/other")), "origin edited=");
}

TEST_F(EditorsEndToEnd, EveryItemsFileBelongsToARuleThroughImportDeleteAndReplace) {
  WindowHubClient* peer = join(3, "RequestRewriteWidget");
  tools = std::make_unique<ui_test::ToolObjects>(peer);
  rules = std::make_unique<RequestRewriteWidget>(3, toolEngine, tools->context());
  showScreen(*rules);
  ASSERT_TRUE(ui_test::waitUntil([this] { return rules->model().isLoaded(); }));
  const fs::path exchange = home / "three.config";
  Json list = Json::array();
  for (const char* name : {"a", "b", "c"}) {
    list.push_back(Json{
        {"name", name},
        {"enabled", true},
        {"url", std::string("https://") + name + ".test/*"},
        {"type", "responseReplace"},
        {"items",
         Json::array({Json{{"enabled", true}, {"type", "replaceResponseBody"}, {"values", Json{{"body", name}}}}})}});
  }
  files::writeAtomic(exchange, list.dump());
  // The items files the main window's rule file points at, and the files there are.
  auto pointedAt = [this] {
    std::set<std::string> out;
    Json file = Json::parse(files::readText(settings() / "request_rewrite.json").value_or("{}"));
    for (const Json& rule : file.value("rules", Json::array())) {
      if (rule.value("rewritePath", Json()).is_string()) {
        out.insert(files::resolveInside(settings(), rule["rewritePath"].get<std::string>())->filename().string());
      }
    }
    return out;
  };
  auto present = [this] {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(settings() / "rewrite", ec))
      out.insert(entry.path().filename().string());
    return out;
  };
  tools->dialogs->answerNext(exchange);
  QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("import")), Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return pointedAt().size() == 3; }));
  EXPECT_EQ(present(), pointedAt()) << "an import adds no file that no rule points at";

  // Delete the second rule from its row menu: its file goes.
  rules->model().removeRow(1);
  ASSERT_TRUE(ui_test::waitUntil([&] { return pointedAt().size() == 2; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return present() == pointedAt(); }));

  // Replace the first rule's actions in its dialog and save: still one file per rule.
  rules->view()->showEdit(0);
  auto* card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  auto* body = card->findChild<LinesEdit*>(QStringLiteral("bodyText"));
  ASSERT_NE(body, nullptr);
  QTest::keyClicks(body, QStringLiteral(" again"));
  QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] {
    const auto pointed = pointedAt();
    if (pointed.size() != 2) return false;
    bool edited = false;
    for (const std::string& name : pointed) {
      const auto text = files::readText(settings() / "rewrite" / name);
      edited = edited || (text && text->find("again") != std::string::npos);
    }
    return present() == pointed && edited;
  })) << "files: "
      << present().size();
}

TEST_F(EditorsEndToEnd, ASavedScriptChangesRequestsAndItsConsoleReachesAConsoleWindow) {
  // A real console window of this session.
  startProgram(
      {QStringLiteral("multi_window"), QStringLiteral("7"), QStringLiteral(R"({"name":"ScriptConsoleWidget"})")});
  ASSERT_TRUE(waitJournal(R"("method":"registerConsoleLog","ok":true)"));

  WindowHubClient* peer = join(4, "ScriptWidget");
  tools = std::make_unique<ui_test::ToolObjects>(peer);
  scripts = std::make_unique<ScriptWidget>(4, toolEngine, tools->context());
  showScreen(*scripts);
  ASSERT_TRUE(ui_test::waitUntil([this] { return scripts->model().isLoaded(); }));
  QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("add")), Qt::LeftButton);
  auto* card = openCard<ScriptEdit>();
  ASSERT_NE(card, nullptr);
  QTest::keyClicks(card->nameField(), QStringLiteral("mark"));
  QTest::keyClicks(card->urlField(), QStringLiteral("*/scripted*"));
  card->editor()->setCode(
      QStringLiteral("async function onRequest(context, request) {\n"
                     "  console.log('seen ' + request.path);\n"
                     "  request.headers['X-Edited'] = 'yes';\n"
                     "  return request;\n"
                     "}\n"
                     "async function onResponse(context, request, response) {\n"
                     "  return response;\n"
                     "}\n"));
  QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);

  // 1.5 s later: script.json is written and the main window reloads it.
  ASSERT_TRUE(
      ui_test::waitUntil([this] { return scripts->model().rows().size() == 1 && !scripts->model().savePending(); }));
  ASSERT_TRUE(waitJournal(R"("kind":"call","from":4,"method":"refreshScript")", std::chrono::seconds(10)));
  Json saved = Json::parse(files::readText(support() / "script.json").value_or("{}"));
  ASSERT_EQ(saved["list"].size(), 1u);
  EXPECT_TRUE(fs::exists(*files::resolveInside(support(), saved["list"][0]["scriptPath"].get<std::string>())));

  // The reload is the main window's own job, which the call only starts.
  std::string answer;
  EXPECT_TRUE(ui_test::waitUntil([&] { return (answer = curl(origin.url("/scripted"))) == "origin edited=yes"; },
                                 std::chrono::seconds(10)))
      << answer;
  EXPECT_EQ(curl(origin.url("/plain")), "origin edited=");
  EXPECT_TRUE(waitJournal(R"({"kind":"line","level":"log","output":"seen /scripted"})", std::chrono::seconds(10)));
}

}  // namespace

#endif
