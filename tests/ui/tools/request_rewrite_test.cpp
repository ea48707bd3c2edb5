// The rewrite rules window and the rule dialog over a real engine store, sending to a window 0
// that records what it gets: which change goes out, in which order, and what the store holds.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "ui/tools/request_rewrite_model.h"
#include "ui/tools/rewrite_rule_edit_model.h"
#include "ui/editors_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
namespace fs = std::filesystem;

namespace {

Json ruleJson(const std::string& name, bool enabled, const std::string& url,
              const std::string& type = "responseReplace", Json rewritePath = nullptr) {
  Json rule = Json::object();
  rule["name"] = name;
  rule["enabled"] = enabled;
  rule["url"] = url;
  rule["type"] = type;
  rule["rewritePath"] = std::move(rewritePath);
  return rule;
}

Json bodyItem(const std::string& body) {
  return Json{{"enabled", true}, {"type", "replaceResponseBody"}, {"values", Json{{"body", body}}}};
}

class RulesWindow : public editors_test::EditorWindow {
 protected:
  void SetUp() override {
    EditorWindow::SetUp();
    l10n::setActiveLanguage("en");
  }
  // A rule file of `count` rules named r0, r1, ... (odd ones disabled), then the window's store.
  void startWith(int count) {
    Json rules = Json::array();
    for (int i = 0; i < count; ++i)
      rules.push_back(ruleJson("r" + std::to_string(i), i % 2 == 0, "https://r" + std::to_string(i) + ".test/*"));
    files::writeAtomic(settings() / "request_rewrite.json", Json{{"enabled", true}, {"rules", rules}}.dump());
    startEngine();
    model = std::make_unique<RequestRewriteModel>(3, *engine, prompts, tool.get());
    bool loaded = false;
    QObject::connect(model.get(), &RequestRewriteModel::loaded, [&loaded] { loaded = true; });
    model->load();
    ASSERT_TRUE(ui_test::waitUntil([&] { return loaded; }));
  }
  std::vector<std::string> storeNames() {
    return onEngine([this] {
      std::vector<std::string> names;
      for (const auto& rule : engine->engine().rewrites().rules) names.push_back(rule->name.value_or(""));
      return names;
    });
  }
  std::vector<Json> changes() { return calls("refreshRequestRewrite"); }
  // Imports `file` (written as JSON text) and waits for its end.
  void import(const std::string& text) {
    fs::path path = dir / "import.config";
    files::writeAtomic(path, text);
    prompts.openPaths.push_back(path);
    bool finished = false;
    auto connection =
        QObject::connect(model.get(), &RequestRewriteModel::importFinished, [&finished] { finished = true; });
    model->importFile();
    ASSERT_TRUE(ui_test::waitUntil([&] { return finished; }));
    QObject::disconnect(connection);
    // The rows are read again from the store after the import; that answer is on its way.
    settleEngine();
  }
  void settleEngine() {
    onEngine([] {});
    ui_test::settle();
  }

  std::unique_ptr<RequestRewriteModel> model;
};

TEST_F(RulesWindow, DeleteSelectAsksOnceAndDeletesFromTheHighestIndexDown) {
  startWith(6);
  for (int row : {1, 4, 2}) model->selection().add(row);
  model->removeRows(model->selection().rows());
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 3));
  ASSERT_EQ(prompts.asked, std::vector<std::string>{"Delete 3 rule(s)?"});
  std::vector<Json> sent = changes();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i], (Json{{"enabled", nullptr},
                             {"operation", "delete"},
                             {"index", std::vector<int>{4, 2, 1}[i]},
                             {"rule", nullptr},
                             {"items", nullptr}}));
  }
  ASSERT_TRUE(ui_test::waitUntil([&] { return !prompts.toasts.empty(); }));
  EXPECT_EQ(prompts.toasts.back(), "Delete successful");
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"r0", "r3", "r5"}));
  EXPECT_TRUE(model->selection().empty());
  EXPECT_EQ(model->rules().size(), 3u);

  // Cancel deletes nothing; an empty list asks nothing.
  prompts.confirmAnswer = false;
  model->removeRows({0});
  model->removeRows({});
  settleEngine();
  EXPECT_EQ(prompts.asked.size(), 2u);
  EXPECT_EQ(storeNames().size(), 3u);
}

TEST_F(RulesWindow, SwitchesSendUpdatesWithoutItemsAndOnlyForRulesThatChange) {
  startWith(4);  // r0 on, r1 off, r2 on, r3 off
  for (int row : {2, 1, 3}) model->selection().add(row);
  model->enableStatus(true);
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 2));
  settleEngine();
  std::vector<Json> sent = changes();
  ASSERT_EQ(sent.size(), 2u) << "the rule already on sends nothing";
  EXPECT_EQ(sent[0]["operation"], "update");
  EXPECT_EQ(sent[0]["index"], 1);
  EXPECT_EQ(sent[1]["index"], 3);
  EXPECT_EQ(sent[0]["rule"]["enabled"], true);
  EXPECT_TRUE(sent[0]["items"].is_null());
  EXPECT_EQ(model->selection().rows(), (std::vector<int>{2, 1, 3})) << "the selection stays";

  model->setRowEnabled(0, false);
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 3));
  Json row = changes()[2];
  EXPECT_EQ(row, (Json{{"enabled", nullptr},
                       {"operation", "update"},
                       {"index", 0},
                       {"rule", ruleJson("r0", false, "https://r0.test/*")},
                       {"items", nullptr}}));
  EXPECT_FALSE(onEngine([this] { return engine->engine().rewrites().rules[0]->enabled; }));

  // The window's switch changes only the message, not this window's store.
  model->setEnabled(false);
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 4));
  EXPECT_EQ(
      changes()[3],
      (Json{{"enabled", false}, {"operation", "enabled"}, {"index", nullptr}, {"rule", nullptr}, {"items", nullptr}}));
  EXPECT_TRUE(onEngine([this] { return engine->engine().rewrites().enabled; }));
}

TEST_F(RulesWindow, TheRowMenusDeleteRemovesAtOnceAndClearsTheSelection) {
  startWith(3);
  model->selection().add(2);
  model->selection().add(0);
  model->removeRow(0);
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 1));
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(changes()[0]["index"], 0);
  EXPECT_TRUE(model->selection().empty()) << "index 2 would now name no rule";
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"r1", "r2"}));
}

TEST_F(RulesWindow, ImportTable) {
  const std::string items = R"("items":[{"enabled":true,"type":"replaceResponseBody","values":{"body":"x"}}])";
  const std::string requestItems = R"("items":[{"enabled":true,"type":"replaceRequestBody","values":{"body":"x"}}])";
  struct Case {
    const char* what;
    std::string file;
    std::size_t added;
    std::string toast;  // the toast's start
  };
  const std::vector<Case> cases = {
      {"an empty list", "[]", 0, "Import successful"},
      {"a type by its Chinese label",
       R"([{"name":"zh","enabled":true,"url":"a","type":"替换请求",)" + requestItems + "}]", 1, "Import successful"},
      {"a type in the wrong case", R"([{"url":"a","type":"requestreplace",)" + items + "}]", 0, "Import failed "},
      {"a third element without items keeps two",
       R"([{"url":"1","type":"redirect","items":[]},{"url":"2","type":"redirect","items":null},{"url":"3","type":"redirect"}])",
       2, "Import failed "},
      {"not a list", R"({"url":"1"})", 0, "Import failed "},
      {"not JSON", "[{", 0, "Import failed "},
      {"an item of no kind", R"([{"url":"1","type":"redirect","items":[{"enabled":true,"type":"nope"}]}])", 0,
       "Import failed "},
      // What the rule dialog refuses, an import refuses too, naming the rule.
      {"a pattern that does not compile",
       R"([{"name":"Pin","url":"https://a.test","type":"responseUpdate","items":[)"
       R"({"enabled":true,"type":"updateBody","values":{"key":"(","value":"x"}}]}])",
       0, "Import failed rule 1: \"Pin\", updateBody: Invalid regular expression: /(/: "},
      {"an empty URL, which would act on every exchange",
       R"([{"name":"All","url":"","type":"responseReplace",)" + items + "}]", 0,
       "Import failed rule 1: \"All\", URL: Cannot be empty"},
      {"a header value with a line feed",
       R"([{"url":"https://a.test","type":"requestReplace","items":[)"
       R"({"enabled":false,"type":"replaceRequestHeader","values":{"headers":{"X-A":"1\nInjected: 2"}}}]}])",
       0, "Import failed rule 1: RequestHeader: Invalid header value of X-A: a line feed at character 2"},
      {"an action of another rule's type", R"([{"url":"https://a.test","type":"requestReplace",)" + items + "}]", 0,
       "Import failed rule 1: \"ResponseBody\" is not an action of a request replace rule"},
      {"the rules before a refused one stay",
       R"([{"url":"https://b.test","type":"redirect","items":[]},{"url":"https://c.test","type":"redirect","items":[)"
       R"({"enabled":true,"type":"redirect","values":{"redirectUrl":""}}]}])",
       1, "Import failed rule 2: redirect: Redirect URL Cannot be empty"},
      {"older files' domain and path", R"([{"domain":"https://d.test","path":"/p","type":"redirect","items":null}])", 1,
       "Import successful"},
  };
  startWith(0);
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = changes().size();
    import(c.file);
    expected += c.added;
    EXPECT_EQ(storeNames().size(), expected);
    EXPECT_EQ(changes().size() - before, c.added) << "one add per rule";
    ASSERT_FALSE(prompts.toasts.empty());
    EXPECT_EQ(prompts.toasts.back().rfind(c.toast, 0), 0u) << prompts.toasts.back();
  }
  EXPECT_EQ(prompts.openExtensions, (QStringList{"config", "json"}));
  EXPECT_TRUE(prompts.asked.empty()) << "none of them reads a file";
  auto types = onEngine([this] {
    std::vector<RuleType> out;
    for (const auto& rule : engine->engine().rewrites().rules) out.push_back(rule->type);
    return out;
  });
  EXPECT_EQ(types[0], RuleType::requestReplace);
  EXPECT_EQ(model->rules().back().rule.url, "https://d.test/p");
  // "items": null is no items.
  EXPECT_EQ(changes()[2]["items"], Json::array());
}

TEST_F(RulesWindow, ImportedRulesGetThisStoresPathsAndOnlyTheStringTrueEnables) {
  startWith(0);
  import(R"([{"name":"a","enabled":"true","url":"https://a.test/*","type":"responseReplace","rewritePath":"..\\..\\x",)"
         R"("items":[{"enabled":true,"type":"replaceResponseBody","values":{"body":"A"}}]}])");
  ASSERT_EQ(changes().size(), 1u);
  Json sent = changes()[0];
  EXPECT_EQ(sent["operation"], "add");
  EXPECT_EQ(sent["rule"]["enabled"], false) << "\"true\" is no boolean";
  // This window keeps the items in its cache and writes no file: the main window, which saves the
  // rule, gives it the one items file it points at.
  EXPECT_TRUE(sent["rule"]["rewritePath"].is_null()) << sent["rule"]["rewritePath"];
  EXPECT_EQ(sent["items"], Json::array({bodyItem("A")}));
  EXPECT_FALSE(fs::exists(dir / "x")) << "the outside path has no effect";
  EXPECT_FALSE(fs::exists(settings().parent_path().parent_path() / "x"));
  EXPECT_FALSE(fs::exists(settings() / "rewrite")) << "no items file of this window's own";
  auto items = onEngine([this] {
    auto& store = engine->engine().rewrites();
    return *store.getRewriteItems(store.rules[0]);
  });
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].toJson(), bodyItem("A"));
}

TEST_F(RulesWindow, AnImportWritesNoItemsFileInThisWindow) {
  startWith(0);
  files::writeAtomic(settings() / "rewrite", "a file where the items folder belongs");
  import(R"([{"url":"1","type":"redirect","items":[]},{"url":"2","type":"redirect","items":[]}])");
  EXPECT_EQ(changes().size(), 2u) << "both rules go to the main window";
  EXPECT_EQ(storeNames().size(), 2u);
  EXPECT_EQ(prompts.toasts.back(), "Import successful");
  EXPECT_EQ(ui_test::readFile(settings() / "rewrite"), "a file where the items folder belongs");
}

TEST_F(RulesWindow, AFileThatIsNoJsonIsSaidInTheUsersWords) {
  startWith(0);
  for (const char* language : {"en", "zh"}) {
    l10n::setActiveLanguage(language);
    import("{\n  \"rules\": [\n    oops\n  ]\n}");
    ASSERT_FALSE(prompts.toasts.empty());
    EXPECT_EQ(prompts.toasts.back(), std::string(language) == std::string("en")
                                         ? "Import failed not a rules file: the JSON is invalid at line 3"
                                         : "导入失败 不是规则文件：JSON 在第 3 行无效");
    EXPECT_TRUE(prompts.failures.back());
  }
  l10n::setActiveLanguage("en");
}

TEST_F(RulesWindow, RulesThatReadFilesAreShownBeforeAnythingIsAdded) {
  startWith(1);
  const std::string file =
      R"([{"name":"plain","enabled":true,"url":"https://p.test/*","type":"redirect","items":null},)"
      R"({"name":"reader","enabled":true,"url":"https://r.test/*","type":"responseReplace","items":[)"
      R"({"enabled":true,"type":"replaceResponseBody","values":{"bodyType":"file","bodyFile":"/etc/hostname"}}]}])";
  prompts.confirmAnswer = false;
  import(file);
  ASSERT_EQ(prompts.asked.size(), 1u);
  const std::string& asked = prompts.asked[0];
  EXPECT_NE(asked.find("reader  https://r.test/*  /etc/hostname"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("plain"), std::string::npos) << "only what reads a file";
  EXPECT_TRUE(changes().empty()) << "Cancel adds nothing";
  EXPECT_EQ(storeNames().size(), 1u);

  prompts.confirmAnswer = true;
  import(file);
  EXPECT_EQ(changes().size(), 2u);
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"r0", "plain", "reader"})) << "appended";
}

TEST_F(RulesWindow, ExportWritesTheExchangeFormAndImportTakesItBack) {
  startWith(2);
  // r1 gets items (as the main window would have written them), r0 has no items file.
  onEngine([this] {
    auto& store = engine->engine().rewrites();
    auto rule = store.rules[1];
    store.removeIndex({1});
    RewriteItems items;
    items.push_back(RewriteItem::fromJson(bodyItem("B")));
    store.addRule(rule, items);
  });
  model->reloadRows();
  ASSERT_TRUE(ui_test::waitUntil([&] { return model->rules().size() == 2 && model->rules()[1].rule.rewritePath; }));
  fs::path out = dir / "out.config";
  prompts.savePaths.push_back(out);
  model->exportRows({1, 0});
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(out); }));
  EXPECT_EQ(prompts.proposed, "corvala-rewrites.config");
  const std::string text = files::readText(out).value_or("");
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
  Json written = Json::parse(text);
  ASSERT_EQ(written.size(), 2u);
  std::vector<std::string> keys;
  for (auto& [key, value] : written[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "enabled", "url", "type", "items"}));
  EXPECT_EQ(written[0]["name"], "r1");
  EXPECT_EQ(written[0]["items"], Json::array({bodyItem("B")}));
  EXPECT_TRUE(written[1]["items"].is_null()) << "no items file";
  ASSERT_TRUE(ui_test::waitUntil([&] { return !prompts.toasts.empty(); }));
  EXPECT_EQ(prompts.toasts.back(), "Export successful");

  import(text);
  EXPECT_EQ(prompts.toasts.back(), "Import successful");
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"r0", "r1", "r1", "r0"}));

  // Nothing to export asks nothing; a cancelled dialog writes nothing.
  prompts.proposed.clear();
  prompts.toasts.clear();
  model->exportRows({});
  EXPECT_TRUE(prompts.proposed.empty());
  model->exportRows({0});
  settleEngine();
  EXPECT_EQ(prompts.proposed, "corvala-rewrites.config");
  EXPECT_TRUE(prompts.toasts.empty());
}

TEST_F(RulesWindow, RefreshReadsWhatTheMainWindowWrote) {
  startWith(1);
  model->selection().add(0);
  files::writeAtomic(
      settings() / "request_rewrite.json",
      Json{{"enabled", false},
           {"rules", Json::array({ruleJson("m", true, "https://m.test/*"), ruleJson("n", true, "https://n.test/*")})}}
          .dump());
  model->refresh();
  ASSERT_TRUE(ui_test::waitUntil([&] { return model->rules().size() == 2; }));
  EXPECT_EQ(model->rules()[0].rule.name, "m");
  EXPECT_TRUE(model->enabled()) << "the switch keeps its state";
  EXPECT_EQ(model->selection().rows(), std::vector<int>{0});
}

// ---- the rule dialog ----

class RuleDialog : public RulesWindow {};

TEST_F(RuleDialog, ANewRuleStartsAsAResponseReplaceAndSaveAppendsIt) {
  startWith(2);
  RewriteRuleEditArgs args;
  args.windowId = 3;
  RewriteRuleEditModel dialog(args, *engine, tool.get());
  EXPECT_TRUE(dialog.enabled);
  EXPECT_TRUE(dialog.name.isEmpty());
  EXPECT_TRUE(dialog.url.isEmpty());
  EXPECT_EQ(dialog.ruleType(), RuleType::responseReplace);
  EXPECT_EQ(RewriteRuleEditModel::typeEntry(dialog.ruleType()), "response replace");
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(RewriteRuleEditModel::typeEntry(dialog.ruleType()), "替换响应");
  l10n::setActiveLanguage("en");

  // An empty URL sends nothing; a URL of blanks is saved, an empty name too.
  EXPECT_EQ(dialog.check(), QStringLiteral("Cannot be empty"));
  bool failed = false;
  dialog.save({}, [&](std::optional<RequestRewriteRule> saved, std::optional<QString>) { failed = !saved; });
  EXPECT_TRUE(failed);
  dialog.url = QStringLiteral("   ");
  std::optional<RequestRewriteRule> saved;
  auto items = shareItems({RewriteItem::fromJson(bodyItem("new"))});
  dialog.save(items, [&](std::optional<RequestRewriteRule> rule, std::optional<QString>) { saved = rule; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return saved.has_value(); }));
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 1));
  EXPECT_EQ(changes()[0], (Json{{"enabled", nullptr},
                                {"operation", "add"},
                                {"index", nullptr},
                                {"rule", ruleJson("", true, "   ")},
                                {"items", Json::array({bodyItem("new")})}}));
  EXPECT_EQ(storeNames(), (std::vector<std::string>{"r0", "r1", ""})) << "at the end of the window's list";
  auto cached = onEngine([this] {
    auto& store = engine->engine().rewrites();
    return store.getRewriteItems(store.rules[2])->at(0).body();
  });
  EXPECT_EQ(cached, "new");

  // "Use Guide" asks window 0 to open the help page, in the active language.
  dialog.openGuide();
  ASSERT_TRUE(waitCalls("launchUrl", 1));
  EXPECT_EQ(calls("launchUrl")[0], "https://docs.lumiqo.example/en/rewrite.html");

  // A URL that gives no pattern is refused before anything changes.
  RewriteRuleEditModel broken(args, *engine, tool.get());
  broken.url = QStringLiteral("https://a.test/(");
  EXPECT_EQ(broken.check()->left(13), QStringLiteral("Invalid URL: "));
}

TEST_F(RuleDialog, SavingAnEditedRuleSendsUpdateWithItsPosition) {
  startWith(3);
  RewriteRuleEditArgs args;
  args.windowId = 3;
  args.ruleObject = model->rules()[1].object;
  args.rule = model->rules()[1].rule;
  args.items = RewriteItems{RewriteItem::fromJson(bodyItem("old"))};
  RewriteRuleEditModel dialog(args, *engine, tool.get());
  EXPECT_EQ(dialog.name, "r1");
  EXPECT_FALSE(dialog.enabled);

  // Away from the rule's type and back: its own items again.
  ASSERT_TRUE(dialog.onChangeType(RuleType::requestUpdate));
  EXPECT_TRUE(dialog.items()->empty());
  EXPECT_FALSE(dialog.onChangeType(RuleType::requestUpdate));
  ASSERT_TRUE(dialog.onChangeType(RuleType::responseReplace));
  ASSERT_EQ(dialog.items()->size(), 1u);
  EXPECT_EQ((*dialog.items())[0]->body(), "old");

  dialog.enabled = true;
  dialog.name = QStringLiteral("renamed");
  dialog.url = QStringLiteral("https://renamed.test/*");
  std::optional<RequestRewriteRule> saved;
  dialog.save(shareItems({RewriteItem::fromJson(bodyItem("changed"))}),
              [&](std::optional<RequestRewriteRule> rule, std::optional<QString>) { saved = rule; });
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 1));
  Json sent = changes()[0];
  EXPECT_EQ(sent["operation"], "update");
  EXPECT_EQ(sent["index"], 1);
  EXPECT_EQ(sent["rule"], ruleJson("renamed", true, "https://renamed.test/*"));
  EXPECT_EQ(sent["items"], Json::array({bodyItem("changed")}));
  // The store's own object changed in place.
  auto same = onEngine([this, object = args.ruleObject] {
    auto& store = engine->engine().rewrites();
    return store.rules[1] == object && object->name == "renamed" && object->match("https://renamed.test/x");
  });
  EXPECT_TRUE(same);
}

TEST_F(RuleDialog, WithoutAWindowIdANewRuleIsSentButNotAppended) {
  startWith(1);
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "https://c.test/x?q=1");
  request->headers.add("Accept", "*/*");
  request->body = toBytes(std::string("payload"));
  RewriteRuleEditArgs args;
  args.rule = RequestRewriteRule(RuleType::requestReplace, "https://c.test/x");
  args.ruleObject = std::make_shared<RequestRewriteRule>(*args.rule);
  args.request = request;
  RewriteRuleEditModel dialog(args, *engine, tool.get());
  // The request's line (disabled, its path), headers (disabled) and body (enabled).
  ASSERT_EQ(dialog.items()->size(), 3u);
  EXPECT_EQ((*dialog.items())[0]->path(), "/x");
  EXPECT_FALSE((*dialog.items())[0]->enabled);
  EXPECT_EQ((*dialog.items())[1]->values["headers"], (Json{{"Accept", "*/*"}}));
  EXPECT_EQ((*dialog.items())[2]->body(), "payload");
  EXPECT_TRUE((*dialog.items())[2]->enabled);
  // A response rule of a request without response starts with nothing.
  ASSERT_TRUE(dialog.onChangeType(RuleType::responseReplace));
  EXPECT_TRUE(dialog.items()->empty());

  std::optional<RequestRewriteRule> saved;
  dialog.save({}, [&](std::optional<RequestRewriteRule> rule, std::optional<QString>) { saved = rule; });
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 1));
  EXPECT_EQ(changes()[0]["operation"], "add");
  EXPECT_EQ(changes()[0]["rule"]["type"], "responseReplace");
  EXPECT_EQ(storeNames(), std::vector<std::string>{"r0"});
}

}  // namespace
