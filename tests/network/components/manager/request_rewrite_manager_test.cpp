#include "network/components/manager/request_rewrite_manager.h"

#include <gtest/gtest.h>

#include "network/util/file_util.h"
#include "support/temp_dir.h"

using namespace lumiqo;
namespace fs = std::filesystem;

namespace {

Json readJson(const fs::path& file) { return Json::parse(files::readText(file).value()); }

fs::path itemsFile(const TempDir& dir, const RequestRewriteRule& rule) {
  return files::resolveInside(dir.path(), *rule.rewritePath).value();
}

RewriteItem bodyItem(const std::string& body) {
  RewriteItem item(RewriteType::replaceResponseBody, true);
  item.setBody(body);
  return item;
}

std::shared_ptr<RequestRewriteRule> rule(const std::string& url, RuleType type = RuleType::responseReplace) {
  return std::make_shared<RequestRewriteRule>(type, url);
}

}  // namespace

TEST(RewriteRule, PatternEscapesOnlyTheFirstQuestionMark) {
  EXPECT_EQ(RequestRewriteRule::patternOf("https://a.test/*?x=1?"), "https://a.test/.*\\?x=1?");
  auto r = rule("https://a.test/p?x=*&y=1?");
  EXPECT_TRUE(r->match("https://a.test/p?x=5&y=1"));
  EXPECT_TRUE(r->match("https://a.test/p?x=5&y="));  // the second "?" quantifies
  EXPECT_FALSE(r->match("https://a.test/pXx=5&y=1"));
  EXPECT_TRUE(rule("a.test/p")->match("https://a.test/p/longer?q"));  // found anywhere
  EXPECT_FALSE(rule("A.test")->match("https://a.test/"));             // case counts
  EXPECT_THROW(rule("https://a.test/(x"), RegExpError);
  r->enabled = false;
  EXPECT_FALSE(r->match("https://a.test/p?x=5&y=1"));
}

TEST(RewriteRule, EnumerationsAndItemForms) {
  EXPECT_EQ(ruleTypeFromName("替换请求"), RuleType::requestReplace);
  EXPECT_EQ(ruleTypeFromName("redirect"), RuleType::redirect);
  EXPECT_THROW(ruleTypeFromName("nothing"), std::invalid_argument);
  EXPECT_THROW(rewriteTypeFromName("请求行"), std::invalid_argument);  // labels are not item types
  EXPECT_EQ(getDescribe(RewriteType::replaceRequestLine, false), "RequestLine");
  EXPECT_EQ(getDescribe(RewriteType::removeQueryParam, false), "removeParam");
  EXPECT_EQ(getDescribe(RewriteType::updateBody, true), "修改Body");

  auto item = RewriteItem::fromJson(Json::parse(R"({"enabled":true,"type":"replaceRequestLine",
      "values":{"method":"POST","statusCode":"x","headers":{"A":"1"}}})"));
  EXPECT_EQ(item.method(), HttpMethod::post);
  EXPECT_THROW(item.statusCode(), std::invalid_argument);  // a value of another type
  EXPECT_EQ(item.headers()->at("A"), "1");
  item.values["method"] = "post";
  EXPECT_EQ(item.method(), std::nullopt);
  EXPECT_EQ(
      item.toString(),
      R"({"enabled":true,"type":"replaceRequestLine","values":{"method":"post","statusCode":"x","headers":{"A":"1"}}})");
  EXPECT_THROW(RewriteItem::fromJson(Json::parse(R"({"enabled":1,"type":"addHeader"})")), std::invalid_argument);
  EXPECT_THROW(RewriteItem::fromJson(Json::parse(R"({"enabled":true,"type":"addHeader","values":[]})")),
               std::invalid_argument);
}

TEST(RewriteManager, WithoutRuleFileTheStoreIsEmptyAndWritesNothing) {
  TempDir dir;
  std::unique_ptr<RequestRewriteManager> slot;
  auto& store = RequestRewriteManager::instanceIn(slot, dir.path());
  EXPECT_TRUE(store.enabled);
  EXPECT_TRUE(store.rules.empty());
  EXPECT_FALSE(fs::exists(store.ruleFile()));
  EXPECT_EQ(store.toFullJson().dump(), R"({"enabled":true,"rules":[]})");
}

TEST(RewriteManager, LegacyEntriesBecomeCurrentRulesAndNothingIsLost) {
  TempDir dir;
  const Json unreadableNoType =
      Json::parse(R"({"enabled":true,"url":"https://x.test","redirectUrl":"https://y.test"})");
  const Json unreadablePattern = Json::parse(R"({"enabled":true,"url":"https://a.test/(","type":"requestReplace"})");
  Json file = Json::parse(R"({"enabled": true, "rules": [
    {"enabled": true, "name": "old", "domain": "https://a.test", "path": "/api",
     "requestBody": "B", "queryParam": "q=1", "responseBody": "R"},
    {"enabled": true, "url": "https://r.test/*", "type": "redirect", "redirectUrl": "https://s.test/*"},
    {"enabled": true, "url": "https://c.test", "type": "替换请求"}
  ]})");
  file["rules"].insert(file["rules"].begin() + 1, unreadableNoType);
  file["rules"].push_back(unreadablePattern);
  files::writeAtomic(dir / "request_rewrite.json", file.dump());

  std::unique_ptr<RequestRewriteManager> slot;
  auto& store = RequestRewriteManager::instanceIn(slot, dir.path());
  ASSERT_EQ(store.rules.size(), 6u);

  // The rule file now holds the current form, with the failed entries kept as they were read.
  Json saved = readJson(store.ruleFile());
  const Json& rules = saved["rules"];
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0]["url"], "https://a.test/api");
  EXPECT_EQ(rules[0]["type"], "requestReplace");
  EXPECT_EQ(rules[0]["name"], "old");
  EXPECT_FALSE(rules[0].contains("requestBody"));
  EXPECT_EQ(rules[1]["type"], "responseReplace");
  EXPECT_EQ(rules[2], unreadableNoType);
  EXPECT_EQ(rules[3]["type"], "redirect");
  EXPECT_EQ(
      rules[4],
      Json::parse(R"({"name":null,"enabled":true,"url":"https://c.test","type":"requestReplace","rewritePath":null})"));
  EXPECT_EQ(rules[5], unreadablePattern);
  for (int i : {0, 1, 3}) {
    std::string path = rules[i]["rewritePath"];
    EXPECT_TRUE(RequestRewriteManager::isStoredRewritePath(path)) << path;
    EXPECT_EQ(path.substr(0, 9), "\\rewrite\\");
  }
  EXPECT_NE(rules[0]["rewritePath"], rules[1]["rewritePath"]);

  // The items files hold the converted actions in order.
  EXPECT_EQ(readJson(itemsFile(dir, *store.rules[0])).dump(),
            R"([{"enabled":true,"type":"replaceRequestBody","values":{"body":"B"}},)"
            R"({"enabled":true,"type":"replaceRequestLine","values":{"queryParam":"q=1"}}])");
  EXPECT_EQ(readJson(itemsFile(dir, *store.rules[1])).dump(),
            R"([{"enabled":true,"type":"replaceResponseBody","values":{"body":"R"}}])");
  EXPECT_EQ(readJson(itemsFile(dir, *store.rules[3])).dump(),
            R"([{"enabled":true,"type":"redirect","values":{"redirectUrl":"https://s.test/*"}}])");

  // Unreadable entries never match; a fresh store reads the same rules back from the files.
  EXPECT_EQ(store.getRewriteRule("https://x.test", {RuleType::redirect, RuleType::requestReplace}), nullptr);
  EXPECT_EQ(store.getRewriteRule("https://a.test/(", {RuleType::requestReplace}), nullptr);
  std::unique_ptr<RequestRewriteManager> again;
  auto& reread = RequestRewriteManager::instanceIn(again, dir.path());
  EXPECT_EQ(reread.toFullJson(), store.toFullJson());
  EXPECT_EQ(reread.getRewriteItems(reread.rules[0])->size(), 2u);
  EXPECT_EQ(reread.rules[4]->type, RuleType::requestReplace);
  EXPECT_EQ(reread.toFullJson()["rules"][4]["items"], nullptr);
}

TEST(RewriteManager, RemoveIndexFollowsTheShrinkingList) {
  struct Case {
    std::vector<std::size_t> indexes;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{2, 0}, {"r1", "r3", "r4"}},
      {{0, 2}, {"r1", "r2", "r4"}},
      {{4, 3, 2, 1, 0}, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RequestRewriteManager store(dir.path());
    std::vector<fs::path> filesOf;
    for (int i = 0; i < 5; ++i) {
      store.addRule(rule("r" + std::to_string(i)), {bodyItem("b" + std::to_string(i))});
      filesOf.push_back(itemsFile(dir, *store.rules.back()));
    }
    EXPECT_FALSE(fs::exists(store.ruleFile()));  // adding writes only the items file
    auto removed0 = store.rules[0];
    store.removeIndex(c.indexes);
    std::vector<std::string> left;
    for (const auto& r : store.rules) left.push_back(r->url);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(removed0->rewritePath, std::nullopt);
    for (int i = 0; i < 5; ++i) {
      bool kept = std::find(left.begin(), left.end(), "r" + std::to_string(i)) != left.end();
      EXPECT_EQ(fs::exists(filesOf[i]), kept) << i;
    }
  }
  TempDir dir;
  RequestRewriteManager store(dir.path());
  store.addRule(rule("a"), {});
  store.addRule(rule("b"), {});
  EXPECT_THROW(store.removeIndex({0, 5}), std::out_of_range);
  ASSERT_EQ(store.rules.size(), 1u);  // the removal before the bad index stays
  EXPECT_EQ(store.rules[0]->url, "b");
}

TEST(RewriteManager, UpdateRuleAndItemsCache) {
  TempDir dir;
  RequestRewriteManager store(dir.path());
  store.addRule(rule("https://a.test"), {bodyItem("one")});
  auto file = itemsFile(dir, *store.rules[0]);

  // Without items the file stays and is read on the next use.
  auto replacement = rule("https://b.test");
  replacement->rewritePath = store.rules[0]->rewritePath;
  store.updateRule(0, replacement, std::nullopt);
  EXPECT_EQ(store.rules[0], replacement);
  EXPECT_EQ(store.getRewriteRule("https://b.test/x", {RuleType::responseReplace}), replacement);
  EXPECT_EQ(store.getRewriteItems(replacement)->at(0).body(), "one");

  // With items, a rule without items file gets one.
  auto fresh = rule("https://c.test");
  store.updateRule(0, fresh, RewriteItems{bodyItem("two")});
  ASSERT_TRUE(fresh->rewritePath.has_value());
  EXPECT_NE(itemsFile(dir, *fresh), file);
  EXPECT_EQ(readJson(itemsFile(dir, *fresh))[0]["values"]["body"], "two");
  EXPECT_THROW(store.updateRule(1, rule("x"), std::nullopt), std::out_of_range);

  // A new url compiles at update; the store's switch is honoured by the lookup only.
  fresh->url = "https://d.test";
  store.updateRule(0, fresh, std::nullopt);
  EXPECT_NE(store.getRewriteRule("https://d.test/", {RuleType::responseReplace}), nullptr);
  store.enabled = false;
  EXPECT_EQ(store.getRewriteRule("https://d.test/", {RuleType::responseReplace}), nullptr);

  // The editor's lookup: a fresh rule for the domain path when none matches, the store unchanged.
  HttpRequest request(HttpMethod::get, "http://e.test:8080/p?q=1");
  auto made = store.getRequestRewriteRule(request, RuleType::requestUpdate);
  EXPECT_EQ(made->url, "http://e.test:8080/p");
  EXPECT_EQ(made->rewritePath, std::nullopt);
  EXPECT_EQ(store.rules.size(), 1u);

  // An editor's save sets the cache only: the items file keeps what it held.
  auto before = readJson(itemsFile(dir, *fresh));
  store.setRewriteItems(fresh, RewriteItems{bodyItem("three")});
  EXPECT_EQ(store.getRewriteItems(fresh)->at(0).body(), "three");
  EXPECT_EQ(readJson(itemsFile(dir, *fresh)), before);
  auto unsaved = rule("https://f.test");
  store.setRewriteItems(unsaved, RewriteItems{bodyItem("four")});
  EXPECT_EQ(store.getRewriteItems(unsaved)->at(0).body(), "four") << "also for a rule without items file";
}

TEST(RewriteManager, StoredItemPathsOfAnotherFormAreNeverUsed) {
  TempDir dir;
  fs::create_directories(dir / "settings" / "rewrite");
  const fs::path folder = dir / "settings";
  files::writeAtomic(dir / "victim.json", R"([{"enabled":true,"type":"replaceResponseBody","values":{"body":"x"}}])");
  files::writeAtomic(folder / "rewrite" / "short.json", "[]");

  const char* rejected[] = {
      "..\\victim.json",
      "\\rewrite\\..\\..\\victim.json",
      "\\rewrite\\short.json",
      "/rewrite/AAAAAAAA/../AAAA.json",
      "\\rewrite\\AAAAAAAAAAAAAAAA.txt",
      "\\scripts\\AAAAAAAAAAAAAAAA.json",
      "C:\\rewrite\\AAAAAAAAAAAAAAA.json",
      "rewrite\\AAAAAAAAAAAAAAAA.json",
  };
  for (const char* path : rejected) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(RequestRewriteManager::isStoredRewritePath(path));
    RequestRewriteManager store(folder);
    auto r = rule("https://a.test");
    r->rewritePath = path;
    store.rules.push_back(r);
    EXPECT_EQ(store.getRewriteItems(r), nullptr);                    // never read
    EXPECT_EQ(store.toFullJson()["rules"][0]["rewritePath"], path);  // kept as its text
    store.removeIndex({0});
    EXPECT_TRUE(fs::exists(dir / "victim.json"));  // never deleted
    EXPECT_TRUE(fs::exists(folder / "rewrite" / "short.json"));
    // An update with items writes a new file of the stored form instead.
    store.rules.push_back(r);
    r->rewritePath = path;
    store.updateRule(0, r, RewriteItems{bodyItem("new")});
    EXPECT_TRUE(RequestRewriteManager::isStoredRewritePath(*r->rewritePath));
    EXPECT_EQ(readJson(dir / "victim.json")[0]["values"]["body"], "x");
  }
  for (const char* path : {"\\rewrite\\AbCdEfGh12345678.json", "/rewrite/AbCdEfGh12345678.json"}) {
    EXPECT_TRUE(RequestRewriteManager::isStoredRewritePath(path)) << path;
  }
  // Both separators read the same file.
  RequestRewriteManager store(folder);
  files::writeAtomic(folder / "rewrite" / "AbCdEfGh12345678.json",
                     R"([{"enabled":true,"type":"addHeader","values":{}}])");
  auto r = rule("https://a.test");
  r->rewritePath = "/rewrite/AbCdEfGh12345678.json";
  EXPECT_EQ(store.getRewriteItems(r)->size(), 1u);
}

TEST(RewriteManager, UnreadableItemsAreKeptAndBadFilesRetried) {
  TempDir dir;
  RequestRewriteManager store(dir.path());
  store.addRule(rule("https://a.test"), {});
  auto r = store.rules[0];
  auto file = itemsFile(dir, *r);
  const Json stored = Json::parse(R"([{"enabled":true,"type":"addHeader","values":{"key":"A"}},
      {"enabled":true,"type":"noSuchAction"},
      {"enabled":true,"type":"removeHeader","values":{"key":"B"}}])");
  files::writeAtomic(file, stored.dump());
  store.reload(std::nullopt);  // empties the cache
  auto items = store.getRewriteItems(r);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_TRUE((*items)[1].isUnreadable());
  EXPECT_FALSE((*items)[1].enabled);
  EXPECT_EQ((*items)[2].type, RewriteType::removeHeader);
  EXPECT_EQ(store.toFullJson()["rules"][0]["items"], stored);

  // A file that does not decode gives no items and is read again next time.
  files::writeAtomic(file, "[{");
  store.reload(std::nullopt);
  EXPECT_TRUE(store.getRewriteItems(r)->empty());
  files::writeAtomic(file, stored.dump());
  EXPECT_EQ(store.getRewriteItems(r)->size(), 3u);
}

TEST(RewriteManager, ItemsThatWouldWriteALineEndIntoAHeaderAreRefused) {
  // Typed into the rule dialog or brought by an imported rules file: such an item would put a
  // field of its own (or a body out of step with its length) on the wire.
  const char* unwritable[] = {
      R"({"enabled":true,"type":"addHeader","values":{"key":"X-A","value":"1\r\nSet-Cookie: sid=1"}})",
      R"({"enabled":true,"type":"addHeader","values":{"key":"X-A\nX-B","value":"1"}})",
      R"({"enabled":true,"type":"replaceResponseHeader","values":{"headers":{"X-A":"ok","X-B":"1\n\n<html>"}}})",
      R"({"enabled":true,"type":"replaceRequestHeader","values":{"headers":{"X-A":"a\u0000b"}}})",
      R"({"enabled":true,"type":"updateHeader","values":{"key":"X-A.*","value":"X-A: 1\r\nX-B: 2"}})",
  };
  const Json writable = Json::parse(R"({"enabled":true,"type":"addHeader","values":{"key":"X-A","value":"a\tb"}})");
  TempDir dir;
  RequestRewriteManager store(dir.path());
  store.addRule(rule("https://a.test"), {});
  auto r = store.rules[0];
  for (const char* text : unwritable) {
    const Json item = Json::parse(text);
    EXPECT_THROW(RewriteItem::fromJson(item), std::invalid_argument) << text;
    // Loaded from a file: kept as read, disabled, written back unchanged.
    files::writeAtomic(itemsFile(dir, *r), Json::array({item, writable}).dump());
    store.reload(std::nullopt);
    auto items = store.getRewriteItems(r);
    ASSERT_EQ(items->size(), 2u) << text;
    EXPECT_TRUE((*items)[0].isUnreadable()) << text;
    EXPECT_FALSE((*items)[0].enabled) << text;
    EXPECT_TRUE((*items)[1].enabled) << text;
    EXPECT_EQ(store.toFullJson()["rules"][0]["items"][0], item) << text;
    // Handed to the store (an import, an editor's save): refused, nothing changes.
    RewriteItem made(rewriteTypeFromName(item["type"].get<std::string>()), true, item["values"]);
    EXPECT_THROW(store.addRule(rule("https://b.test"), {made}), std::invalid_argument) << text;
    EXPECT_EQ(store.rules.size(), 1u);
    EXPECT_THROW(store.updateRule(0, r, RewriteItems{made}), std::invalid_argument) << text;
    EXPECT_EQ(store.rules[0], r);
    EXPECT_THROW(store.setRewriteItems(r, {made}), std::invalid_argument) << text;
    EXPECT_EQ(store.getRewriteItems(r)->size(), 2u);
  }
}

TEST(RewriteManager, RuleFilesThatDoNotLoadAsAWhole) {
  TempDir dir;
  auto ruleFile = dir / "request_rewrite.json";
  std::unique_ptr<RequestRewriteManager> slot;

  // Not JSON: no store is kept, and the next use tries again.
  files::writeAtomic(ruleFile, "{\"enabled\": tru");
  EXPECT_ANY_THROW(RequestRewriteManager::instanceIn(slot, dir.path()));
  EXPECT_EQ(slot, nullptr);
  files::writeAtomic(ruleFile, "[1]");
  EXPECT_ANY_THROW(RequestRewriteManager::instanceIn(slot, dir.path()));
  EXPECT_EQ(slot, nullptr);

  // "rules" not a list: the first use fails, the store stays with "enabled" as read.
  const std::string broken = R"({"enabled": true, "rules": {"a": 1}})";
  files::writeAtomic(ruleFile, broken);
  EXPECT_ANY_THROW(RequestRewriteManager::instanceIn(slot, dir.path()));
  ASSERT_NE(slot, nullptr);
  auto& store = RequestRewriteManager::instanceIn(slot, dir.path());
  EXPECT_TRUE(store.enabled);
  EXPECT_TRUE(store.rules.empty());

  // Saving over it keeps the original once in ".bak".
  store.addRule(rule("https://a.test"), {});
  store.flushRequestRewriteConfig();
  EXPECT_EQ(files::readText(dir / "request_rewrite.json.bak"), broken);
  EXPECT_EQ(readJson(ruleFile)["rules"].size(), 1u);
  store.flushRequestRewriteConfig();
  EXPECT_EQ(files::readText(dir / "request_rewrite.json.bak"), broken);

  // A file without "enabled" loads with the store off.
  files::writeAtomic(ruleFile, R"({"rules": []})");
  store.reloadRequestRewrite();
  EXPECT_FALSE(store.enabled);
}

// A newer version's keys survive a save by this one: in the rule file, in each rule and in each
// item of an items file, also through an edit of the rule.
TEST(RewriteManager, KeysOfANewerVersionSurviveEverySave) {
  TempDir dir;
  files::writeAtomic(dir.path() / "rewrite" / "AbCdEfGh12345678.json",
                     R"([{"enabled":true,"type":"replaceResponseBody","values":{"body":"x"},"futureWhen":"night"}])");
  files::writeAtomic(
      dir.path() / "request_rewrite.json",
      R"({"enabled":true,"futureSync":{"peer":"b"},"rules":[{"name":"r","enabled":true,)"
      R"("url":"*example.com/*","type":"responseReplace","rewritePath":"\\rewrite\\AbCdEfGh12345678.json",)"
      R"("futurePriority":7}]})");
  RequestRewriteManager store(dir.path());
  store.reloadRequestRewrite();
  ASSERT_EQ(store.rules.size(), 1u);
  auto items = store.getRewriteItems(store.rules[0]);
  ASSERT_TRUE(items);
  auto edited = std::make_shared<RequestRewriteRule>(*store.rules[0]);
  edited->name = "renamed";
  RewriteItems changed = *items;
  changed[0].setBody("y");
  store.updateRule(0, edited, changed);
  store.flushRequestRewriteConfig();

  Json saved = readJson(dir.path() / "request_rewrite.json");
  EXPECT_EQ(saved["futureSync"], Json::parse(R"({"peer":"b"})"));
  EXPECT_EQ(saved["rules"][0]["name"], "renamed");
  EXPECT_EQ(saved["rules"][0]["futurePriority"], 7);
  Json savedItems = readJson(itemsFile(dir, *store.rules[0]));
  EXPECT_EQ(savedItems[0]["values"]["body"], "y");
  EXPECT_EQ(savedItems[0]["futureWhen"], "night");
  // Converted entries of the older form leave their old keys behind.
  files::writeAtomic(dir.path() / "request_rewrite.json",
                     R"({"rules":[{"url":"*a*","type":"responseReplace","responseBody":"z","futureTag":1}]})");
  store.reloadRequestRewrite();
  saved = readJson(dir.path() / "request_rewrite.json");
  EXPECT_FALSE(saved["rules"][0].contains("responseBody"));
  EXPECT_EQ(saved["rules"][0]["futureTag"], 1);
}

// Items files no rule names (left by imports and removals) go at start, once the rule file is
// known whole; files of the rules, fresh files and files of other names stay.
TEST(RewriteManager, ItemsFilesNoRuleNamesAreRemoved) {
  auto age = [](const fs::path& file, std::chrono::minutes by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
  };
  struct Case {
    const char* name;
    std::string ruleFile;  // "" for none
    bool removed;
  } cases[] = {
      {"a rule file that loads", R"({"enabled": true, "rules": []})", true},
      {"no rule file", "", false},
      {"a rule file that does not load whole", R"({"enabled": true, "rules": {"a": 1}})", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RewriteItems items = {bodyItem("x")};
    std::string named;
    {
      RequestRewriteManager maker(dir.path());
      maker.addRule(rule("https://kept.test/*"), items);
      named = *maker.rules[0]->rewritePath;
      if (!c.ruleFile.empty()) maker.flushRequestRewriteConfig();
    }
    if (!c.ruleFile.empty()) {
      Json file = readJson(dir / "request_rewrite.json");
      if (Json::parse(c.ruleFile)["rules"].is_object()) file["rules"] = Json::parse(c.ruleFile)["rules"];
      files::writeAtomic(dir / "request_rewrite.json", file.dump());
    }
    const fs::path kept = files::resolveInside(dir.path(), named).value();
    const fs::path orphan = dir / "rewrite" / "ABCDEFGHIJKLMNOP.json";
    const fs::path fresh = dir / "rewrite" / "QRSTUVWXYZ012345.json";
    const fs::path foreign = dir / "rewrite" / "notes.json";
    for (const auto& f : {orphan, fresh, foreign}) files::writeAtomic(f, "[]");
    for (const auto& f : {kept, orphan, foreign}) age(f, std::chrono::minutes(5));

    std::unique_ptr<RequestRewriteManager> slot;
    try {
      RequestRewriteManager::instanceIn(slot, dir.path());
    } catch (const std::exception&) {
    }
    ASSERT_NE(slot, nullptr) << c.name;
    EXPECT_EQ(slot->removeUnnamedItemFiles(), c.removed ? 1u : 0u) << c.name;
    EXPECT_EQ(fs::exists(orphan), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(kept)) << c.name;
    EXPECT_TRUE(fs::exists(fresh)) << c.name;
    EXPECT_TRUE(fs::exists(foreign)) << c.name;
  }
}
