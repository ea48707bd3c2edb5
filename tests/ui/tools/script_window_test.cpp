// The script window and its editor over a real engine store: the exchange file, the batched save
// of script.json with the "refreshScript" that follows it, and what is never written.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "l10n/app_localizations.h"
#include "ui/widgets/code_editor.h"
#include "ui/tools/script_edit.h"
#include "ui/tools/script_model.h"
#include "ui/editors_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::widgets;
namespace fs = std::filesystem;

namespace {

class ScriptWindow : public editors_test::EditorWindow {
 protected:
  void SetUp() override {
    EditorWindow::SetUp();
    l10n::setActiveLanguage("en");
  }
  fs::path scriptJson() const { return support() / "script.json"; }
  // script.json with `count` scripts s0, s1, ... (all on), then the window's store.
  void startWith(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
      const std::string file = "\\scripts\\" + std::string(10, 'a') + std::to_string(100000 + i) + ".js";
      files::writeAtomic(*files::resolveInside(support(), file), "// text " + std::to_string(i));
      list.push_back(Json{{"enabled", true}, {"name", "s" + std::to_string(i)}, {"url", "*"}, {"scriptPath", file}});
    }
    files::writeAtomic(scriptJson(), Json{{"enabled", true}, {"list", list}}.dump());
    load();
  }
  void load() {
    startEngine();
    model = std::make_unique<ScriptModel>(3, *engine, prompts, tool.get(), clock);
    bool done = false;
    QObject::connect(model.get(), &ScriptModel::loaded, [&done] { done = true; });
    QObject::connect(model.get(), &ScriptModel::loadFailed, [this, &done](const QString& reason) {
      failure = reason.toStdString();
      done = true;
    });
    model->load();
    ASSERT_TRUE(ui_test::waitUntil([&] { return done; }));
  }
  // Lets the jobs posted so far finish and their outcomes arrive (a coroutine job may take a few
  // turns of the engine's loop).
  void settleEngine() {
    for (int round = 0; round < 4; ++round) {
      onEngine([] {});
      ui_test::settle();
    }
  }
  void import(const std::string& text) {
    fs::path path = dir / "import.json";
    files::writeAtomic(path, text);
    prompts.openPaths.push_back(path);
    bool finished = false;
    auto connection = QObject::connect(model.get(), &ScriptModel::importFinished, [&finished] { finished = true; });
    model->importFile();
    ASSERT_TRUE(ui_test::waitUntil([&] { return finished; }));
    QObject::disconnect(connection);
    settleEngine();
  }
  Json storeList() {
    return onEngine([this]() -> asio::awaitable<Json> {
      auto store = co_await engine->engine().scripts();
      Json list = Json::array();
      for (const auto& item : store->list) list.push_back(item->toJson());
      co_return list;
    });
  }
  std::string textOf(std::size_t index) {
    return onEngine([this, index]() -> asio::awaitable<std::string> {
      auto store = co_await engine->engine().scripts();
      co_return store->getScript(store->list[index]);
    });
  }

  ManualScheduler clock;
  std::unique_ptr<ScriptModel> model;
  std::string failure;
};

TEST(ScriptExchange, ReadsAListOrOneScriptAndChecksTheirTypes) {
  struct Case {
    const char* file;
    std::size_t scripts;
    bool fails;
  };
  const std::vector<Case> cases = {
      {R"([{"enabled":true,"name":"a","url":"*","script":"x"},{"enabled":false,"name":null,"url":"u","script":""}])", 2,
       false},
      {R"({"enabled":false,"url":"u","script":"y","scriptPath":"\\scripts\\evil.js","other":1})", 1, false},
      {R"([7])", 0, true},
      {R"([{"enabled":true,"url":"*","script":"a"},{"enabled":true,"script":"b"}])", 1, true},
      {R"([{"enabled":"true","url":"*","script":"a"}])", 0, true},
      {R"([{"enabled":true,"url":"*","script":3}])", 0, true},
      {R"([{"enabled":true,"url":"*","name":4,"script":"a"}])", 0, true},
      {R"("text")", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<std::string> failure;
    auto scripts = ScriptModel::readExchange(Json::parse(c.file), failure);
    EXPECT_EQ(scripts.size(), c.scripts);
    EXPECT_EQ(failure.has_value(), c.fails);
    for (const auto& script : scripts) EXPECT_EQ(script.item->scriptPath, std::nullopt) << "a file of its own";
  }
}

TEST_F(ScriptWindow, ImportAsksFirstThenAddsFilesAndSchedulesOneSave) {
  startWith(1);
  prompts.confirmAnswer = false;
  import(R"({"enabled":false,"url":"https://x.test/*","script":"// imported"})");
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_NE(prompts.asked[0].find("run on captured traffic"), std::string::npos) << prompts.asked[0];
  EXPECT_NE(prompts.asked[0].find("(no name)  https://x.test/*"), std::string::npos) << prompts.asked[0];
  EXPECT_EQ(storeList().size(), 1u) << "Cancel adds nothing";
  EXPECT_FALSE(model->savePending());

  prompts.confirmAnswer = true;
  import(R"({"enabled":false,"url":"https://x.test/*","script":"// imported"})");
  Json list = storeList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["enabled"], false);
  EXPECT_TRUE(list[1]["name"].is_null());
  EXPECT_TRUE(files::resolveInside(support(), list[1]["scriptPath"].get<std::string>()).has_value());
  EXPECT_EQ(textOf(1), "// imported");
  EXPECT_EQ(prompts.toasts.back(), "Import successful");
  EXPECT_TRUE(model->savePending());
  EXPECT_EQ(prompts.openExtensions, QStringList{"json"});

  // A failing element: the one before stays, and no save is scheduled for it.
  clock.advance(ScriptModel::kSaveDelay);
  ASSERT_TRUE(waitCalls("refreshScript", 1));
  import(R"([{"enabled":true,"url":"a","script":"1"},{"enabled":true,"script":"2"}])");
  EXPECT_EQ(storeList().size(), 3u);
  EXPECT_EQ(prompts.toasts.back().rfind("Import failed ", 0), 0u) << prompts.toasts.back();
  EXPECT_FALSE(model->savePending());
  import("[7]");
  EXPECT_EQ(storeList().size(), 3u);
  EXPECT_EQ(prompts.toasts.back().rfind("Import failed ", 0), 0u);

  // A script that does not compile is refused as Save refuses it, named, before it could fail on
  // traffic; the one before it stays.
  import(R"([{"enabled":true,"url":"b","script":"// fine"},)"
         R"({"enabled":true,"name":"Broken","url":"c","script":"function onRequest(c, r) {\n  return r;\n"}])");
  EXPECT_EQ(storeList().size(), 4u);
  EXPECT_EQ(prompts.toasts.back().rfind("Import failed script 2: \"Broken\", Script syntax error: ", 0), 0u)
      << prompts.toasts.back();
  EXPECT_EQ(storeList()[3]["url"], "b");
}

TEST_F(ScriptWindow, ExportWritesTheSelectedScriptsInTheirOrder) {
  startWith(3);
  fs::path out = dir / "out.json";
  prompts.savePaths.push_back(out);
  model->exportRows({2, 0});
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(out); }));
  EXPECT_EQ(prompts.proposed, "corvala-scripts.json");
  Json written = readJson(out);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], (Json{{"enabled", true}, {"name", "s2"}, {"url", "*"}, {"script", "// text 2"}}));
  EXPECT_EQ(written[1]["name"], "s0");
  ASSERT_TRUE(ui_test::waitUntil([&] { return !prompts.toasts.empty(); }));
  EXPECT_EQ(prompts.toasts.back(), "Export successful");
}

TEST_F(ScriptWindow, ABurstOfChangesGivesOneWriteAndOneRefreshScript) {
  startWith(3);
  const std::string before = files::readText(scriptJson()).value_or("");
  for (int row : {0, 1, 2}) {
    model->setRowEnabled(row, false);
    settleEngine();
    clock.advance(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(files::readText(scriptJson()), before) << "nothing written yet";
  EXPECT_TRUE(calls("refreshScript").empty());
  clock.advance(std::chrono::milliseconds(600));  // 1.5 s after the first
  ASSERT_TRUE(waitCalls("refreshScript", 1));
  Json saved = readJson(scriptJson());
  for (const Json& entry : saved["list"]) EXPECT_EQ(entry["enabled"], false) << "all three changes";
  clock.advance(std::chrono::seconds(5));
  settleEngine();
  EXPECT_EQ(calls("refreshScript").size(), 1u);
  EXPECT_FALSE(model->savePending());

  // A change after the save starts a new burst.
  model->setEnabled(false);
  settleEngine();
  EXPECT_TRUE(model->savePending());
}

TEST_F(ScriptWindow, AFailedWriteSendsNothing) {
  startWith(1);
  fs::remove(scriptJson());
  fs::create_directories(scriptJson() / "in-the-way");  // the file cannot be replaced
  bool ok = true;
  QObject::connect(model.get(), &ScriptModel::saved, [&ok](bool written) { ok = written; });
  model->setRowEnabled(0, false);
  settleEngine();
  clock.advance(ScriptModel::kSaveDelay);
  ASSERT_TRUE(ui_test::waitUntil([&] { return !ok; }));
  settleEngine();
  EXPECT_TRUE(calls("refreshScript").empty());
}

TEST_F(ScriptWindow, ADamagedScriptJsonShowsItsErrorAndIsNeverWritten) {
  files::writeAtomic(scriptJson(), R"({"enabled":true,"list":[{"enabled":"yes","url":"*"}]})");
  load();
  EXPECT_FALSE(model->isLoaded());
  EXPECT_NE(failure.find("enabled"), std::string::npos) << failure;
  model->setEnabled(false);
  model->refreshScript();
  clock.advance(std::chrono::seconds(2));
  model->saveNow();
  settleEngine();
  EXPECT_EQ(files::readText(scriptJson()), R"({"enabled":true,"list":[{"enabled":"yes","url":"*"}]})");
  EXPECT_FALSE(fs::exists(fs::path(scriptJson().string() + ".bak")));
  EXPECT_TRUE(calls("refreshScript").empty());
}

TEST_F(ScriptWindow, DeleteSelectAsksThenDeletesExactlyTheSelected) {
  startWith(3);
  const std::string thirdText = textOf(2);
  model->selection().add(0);
  model->selection().add(1);
  model->removeRows(model->selection().rows());
  ASSERT_TRUE(ui_test::waitUntil([&] { return model->rows().size() == 1; }));
  EXPECT_EQ(prompts.asked, std::vector<std::string>{"Are you sure about this operation?"});
  EXPECT_EQ(model->rows()[0].script.name, "s2");
  EXPECT_EQ(textOf(0), thirdText);
  EXPECT_TRUE(model->selection().empty());
  EXPECT_EQ(prompts.toasts.back(), "Delete successful");
  EXPECT_TRUE(model->savePending());

  // The row menu's Delete asks nothing and clears the selection.
  model->selection().add(0);
  model->removeRow(0);
  ASSERT_TRUE(ui_test::waitUntil([&] { return model->rows().empty(); }));
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_TRUE(model->selection().empty());
}

// ---- the editor ----

TEST(ScriptTemplate, IsTheTwentySixLinesExactly) {
  lumiqo::l10n::setActiveLanguage("zh");
  const QString text = ScriptEditModel::scriptTemplate();
  lumiqo::l10n::setActiveLanguage("en");
  const QStringList lines = text.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 26);
  EXPECT_EQ(lines[0], QStringLiteral("// 在请求到达服务器之前,调用此函数,您可以在此处修改请求数据"));
  EXPECT_EQ(lines[1], QStringLiteral("// e.g. Add/Update/Remove：Queries、Headers、Body"));
  EXPECT_EQ(lines[8], QStringLiteral("  "));
  EXPECT_EQ(lines[9], QStringLiteral("  // Update Body use fetch API request，具体文档可网上搜索fetch API"));
  EXPECT_TRUE(lines[10].startsWith(QStringLiteral("  //request.body = await fetch('https://")));
  EXPECT_TRUE(lines[10].endsWith(QStringLiteral("').then(response => response.text());")));
  EXPECT_EQ(lines[13], QString());
  EXPECT_EQ(lines[16], QStringLiteral("   //Update or add Header"));
  EXPECT_EQ(lines[19], QString());
  EXPECT_EQ(lines[25], QStringLiteral("  "));
  EXPECT_TRUE(text.endsWith(QStringLiteral("}\n  "))) << "no line feed after the last line";
  const QString expected = QStringLiteral(
      "// 在请求到达服务器之前,调用此函数,您可以在此处修改请求数据\n"
      "// e.g. Add/Update/Remove：Queries、Headers、Body\n"
      "async function onRequest(context, request) {\n"
      "  console.log(request.url);\n"
      "  //URL queries\n"
      "  //request.queries[\"name\"] = \"value\";\n"
      "  //Update or add Header\n"
      "  //request.headers[\"X-New-Headers\"] = \"My-Value\";\n"
      "  \n"
      "  // Update Body use fetch API request，具体文档可网上搜索fetch API\n"
      "  //request.body = await fetch('https://www.example.com/').then(response => response.text());\n"
      "  return request;\n"
      "}\n"
      "\n"
      "//You can modify the Response Data here before it goes to the client\n"
      "async function onResponse(context, request, response) {\n"
      "   //Update or add Header\n"
      "  // response.headers[\"Name\"] = \"Value\";\n"
      "  // response.statusCode = 200;\n"
      "\n"
      "  //var body = JSON.parse(response.body);\n"
      "  //body['key'] = \"value\";\n"
      "  //response.body = JSON.stringify(body);\n"
      "  return response;\n"
      "}\n"
      "  ");
  EXPECT_EQ(text, expected);
}

// The English template says the same in English: only the comments differ, line for line.
TEST(ScriptTemplate, TheEnglishOneHasNoChineseAndTheSameCode) {
  lumiqo::l10n::setActiveLanguage("zh");
  const QStringList zh = ScriptEditModel::scriptTemplate().split(QLatin1Char('\n'));
  lumiqo::l10n::setActiveLanguage("en");
  const QString text = ScriptEditModel::scriptTemplate();
  const QStringList en = text.split(QLatin1Char('\n'));
  ASSERT_EQ(en.size(), zh.size());
  for (QChar c : text)
    EXPECT_FALSE(c.unicode() >= 0x3000) << "a Chinese character or mark: " << QString(c).toStdString();
  EXPECT_EQ(en[0],
            QStringLiteral("// Called before the request reaches the server: you can modify the Request Data here"));
  for (int i = 0; i < en.size(); ++i) {
    if (!en[i].trimmed().startsWith(QStringLiteral("//"))) {
      EXPECT_EQ(en[i], zh[i]) << i;
    }
  }
}

TEST_F(ScriptWindow, TheEditorAddsAtTheEndAndANameChangeLeavesTheFile) {
  startWith(1);
  ScriptEditModel fresh(*model, std::nullopt, std::nullopt);
  EXPECT_TRUE(fresh.isNew());
  EXPECT_EQ(fresh.text(), ScriptEditModel::scriptTemplate());
  EXPECT_FALSE(fresh.check());
  fresh.name = QStringLiteral("   ");
  EXPECT_FALSE(fresh.check()) << "the URL is missing";
  fresh.url = QStringLiteral("*.test/*");
  ASSERT_TRUE(fresh.check()) << "blanks are a name";
  bool saved = false;
  fresh.save(QStringLiteral("// new"), [&saved](bool ok) { saved = ok; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return saved && model->rows().size() == 2; }));
  EXPECT_EQ(storeList()[1]["name"], "   ");
  EXPECT_EQ(storeList()[1]["enabled"], true);
  EXPECT_EQ(textOf(1), "// new");
  EXPECT_TRUE(model->savePending());

  // An empty text stays empty.
  EXPECT_EQ(ScriptEditModel(*model, model->rows()[0], QString()).text(), QString());

  // Only the name changes: the file is not written again (even where it differs from the cache).
  fs::path file = *files::resolveInside(support(), storeList()[0]["scriptPath"].get<std::string>());
  const std::string cached = textOf(0);
  files::writeAtomic(file, "changed on disk");
  ScriptEditModel edit(*model, model->rows()[0], QString::fromStdString(cached));
  edit.name = QStringLiteral("renamed");
  saved = false;
  edit.save(QString::fromStdString(cached), [&saved](bool ok) { saved = ok; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return saved; }));
  EXPECT_EQ(files::readText(file), "changed on disk");
  EXPECT_EQ(storeList()[0]["name"], "renamed");
  edit.save(QStringLiteral("v2"), [&saved](bool ok) { saved = ok; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return files::readText(file) == "v2"; }));
}

TEST_F(ScriptWindow, SaveRefusesAScriptThatDoesNotCompileWithTheEnginesMessage) {
  startWith(1);
  // (language, what the dialog's message starts with)
  const std::vector<std::pair<std::string, QString>> cases = {{"en", QStringLiteral("Script syntax error: ")},
                                                              {"zh", QStringLiteral("脚本语法错误: ")}};
  for (const auto& [language, prefix] : cases) {
    SCOPED_TRACE(language);
    l10n::setActiveLanguage(language);
    const std::size_t before = storeList().size();
    QWidget context;
    context.resize(1000, 700);
    context.show();
    bool closedSaved = false;
    QPointer<ModalDialog> dialog = ScriptEdit::show(&context, *model, std::nullopt, QStringLiteral("// start"),
                                                    [&closedSaved](bool saved) { closedSaved = saved; });
    ASSERT_TRUE(dialog);
    auto* card = qobject_cast<ScriptEdit*>(dialog->card());
    ASSERT_NE(card, nullptr);
    QTest::keyClicks(card->nameField(), QStringLiteral("broken"));
    QTest::keyClicks(card->urlField(), QStringLiteral("*.test/*"));
    card->editor()->setCode(
        QStringLiteral("async function onRequest(context, request) {\n  return request;\n  if (\n}\n"));
    auto* save = card->findChild<QPushButton*>(QStringLiteral("save"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);

    QLabel* error = card->syntaxErrorLabel();
    ASSERT_TRUE(ui_test::waitUntil([&] { return !error->isHidden(); }));
    EXPECT_TRUE(error->text().startsWith(prefix + QStringLiteral("SyntaxError: "))) << error->text().toStdString();
    EXPECT_TRUE(error->text().contains(QStringLiteral("script.js:4:"))) << "the line: " << error->text().toStdString();
    EXPECT_EQ(card->editor()->syntaxErrorLine(), 4);
    settleEngine();
    EXPECT_TRUE(dialog) << "the dialog stays open";
    EXPECT_EQ(storeList().size(), before) << "nothing was saved";

    // Mended, the same Save goes through and closes the dialog.
    card->editor()->setCode(QStringLiteral("async function onRequest(context, request) { return request; }"));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(ui_test::waitUntil([&] { return !dialog; }));
    EXPECT_TRUE(closedSaved);
    ASSERT_EQ(storeList().size(), before + 1);
    EXPECT_EQ(storeList()[before]["name"], "broken");
    EXPECT_EQ(textOf(before), "async function onRequest(context, request) { return request; }");
  }
}

}  // namespace
