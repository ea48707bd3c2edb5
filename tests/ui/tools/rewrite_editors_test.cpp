// The items editors of the rule dialog, without a window: the replace editors' working lists of
// copies and their header table, the update editors' shared items, summaries and live test.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/tools/rewrite_replace_model.h"
#include "ui/tools/rewrite_update_model.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;

namespace {

RewriteItemRef item(RewriteType type, bool enabled, Json values = Json::object()) {
  return std::make_shared<RewriteItem>(type, enabled, std::move(values));
}

struct Expected {
  RewriteType type;
  bool enabled;
  Json values;
};

// ---- replace editors ----

TEST(RewriteReplace, WorkingListsPerType) {
  struct Case {
    const char* what;
    RuleType type;
    std::optional<RewriteItemList> stored;
    std::vector<Expected> expected;
  };
  const Json body1 = Json{{"body", "first"}, {"extra", 7}};
  const std::vector<Case> cases = {
      {"a new replace rule: two disabled actions and an enabled body, all empty",
       RuleType::requestReplace,
       std::nullopt,
       {{RewriteType::replaceRequestLine, false, Json::object()},
        {RewriteType::replaceRequestHeader, false, Json::object()},
        {RewriteType::replaceRequestBody, true, Json::object()}}},
      {"response actions, a stored status kept with its extra keys",
       RuleType::responseReplace,
       RewriteItemList{item(RewriteType::replaceResponseStatus, true, Json{{"statusCode", 404}, {"method", "GET"}})},
       {{RewriteType::replaceResponseStatus, true, Json{{"statusCode", 404}, {"method", "GET"}}},
        {RewriteType::replaceResponseHeader, false, Json::object()},
        {RewriteType::replaceResponseBody, true, Json::object()}}},
      {"the first of two body actions; other kinds and the second are dropped",
       RuleType::requestReplace,
       RewriteItemList{item(RewriteType::redirect, true, Json{{"redirectUrl", "x"}}),
                       item(RewriteType::replaceRequestBody, false, body1),
                       item(RewriteType::replaceRequestBody, true, Json{{"body", "second"}}),
                       item(RewriteType::replaceResponseBody, true, Json{{"body", "response"}})},
       {{RewriteType::replaceRequestLine, false, Json::object()},
        {RewriteType::replaceRequestHeader, false, Json::object()},
        {RewriteType::replaceRequestBody, false, body1}}},
      {"a redirect rule's one action, enabled when new",
       RuleType::redirect,
       RewriteItemList{item(RewriteType::updateBody, true)},
       {{RewriteType::redirect, true, Json::object()}}},
      {"an entry of the items file that did not load is no action",
       RuleType::redirect,
       RewriteItemList{std::make_shared<RewriteItem>(RewriteItem::unreadable(Json{{"type", "nonsense"}}))},
       {{RewriteType::redirect, true, Json::object()}}},
      {"update types have no replace actions", RuleType::requestUpdate, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RewriteReplaceModel state(c.type, c.stored);
    RewriteItemList got = state.getItems();
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]->type, c.expected[i].type) << i;
      EXPECT_EQ(got[i]->enabled, c.expected[i].enabled) << i;
      EXPECT_EQ(got[i]->values, c.expected[i].values) << i;
      if (c.stored) {
        for (const RewriteItemRef& stored : *c.stored) EXPECT_NE(got[i].get(), stored.get()) << "a copy";
      }
    }
  }
}

TEST(RewriteReplace, EditsGoToTheCopiesAndTheStoredItemsStayAsTheyWere) {
  auto storedBody = item(RewriteType::replaceResponseBody, true, Json{{"body", "old"}});
  auto storedStatus = item(RewriteType::replaceResponseStatus, false, Json{{"statusCode", 200}});
  RewriteReplaceModel state(RuleType::responseReplace, RewriteItemList{storedStatus, storedBody});
  EXPECT_EQ(state.bodyText(), "old");
  state.setBody(QStringLiteral("new"));
  state.setEnabled(RewriteType::replaceResponseStatus, true);

  // The status field: digits store the code, letters change nothing, a cleared field stores null.
  state.setStatusText(QStringLiteral("201"));
  EXPECT_EQ(state.item(RewriteType::replaceResponseStatus)->values["statusCode"], 201);
  state.setStatusText(QStringLiteral("2x1"));
  EXPECT_EQ(state.item(RewriteType::replaceResponseStatus)->values["statusCode"], 201);
  state.setStatusText(QString());
  EXPECT_TRUE(state.item(RewriteType::replaceResponseStatus)->values["statusCode"].is_null());

  // The file body type without a file stores no "bodyFile"; Delete stores null.
  state.setBodyType(ReplaceBodyType::file);
  Json values = state.getItems()[2]->values;
  EXPECT_EQ(values["bodyType"], "file");
  EXPECT_FALSE(values.contains("bodyFile"));
  state.setBodyFile(QStringLiteral("/tmp/b.json"));
  EXPECT_EQ(state.getItems()[2]->values["bodyFile"], "/tmp/b.json");
  state.setBodyFile(std::nullopt);
  EXPECT_TRUE(state.getItems()[2]->values["bodyFile"].is_null());

  EXPECT_EQ(storedBody->values, (Json{{"body", "old"}}));
  EXPECT_FALSE(storedStatus->enabled);
  EXPECT_EQ(storedStatus->values, (Json{{"statusCode", 200}}));

  // The request line: a method only once one is picked.
  RewriteReplaceModel line(RuleType::requestReplace, std::nullopt);
  line.setPath(QStringLiteral("/api"));
  EXPECT_FALSE(line.getItems()[0]->values.contains("method"));
  line.setMethod(QStringLiteral("PUT"));
  EXPECT_EQ(line.getItems()[0]->values, (Json{{"path", "/api"}, {"method", "PUT"}}));
}

TEST(RewriteReplace, HeaderTable) {
  auto storedHeaders = item(RewriteType::replaceRequestHeader, true, Json{{"headers", Json{{"A", "1"}, {"B", "2"}}}});
  // Never shown: the stored headers are saved exactly.
  {
    RewriteReplaceModel state(RuleType::requestReplace, RewriteItemList{storedHeaders});
    EXPECT_EQ(state.headers(), nullptr);
    EXPECT_EQ(state.getItems()[1]->values["headers"], (Json{{"A", "1"}, {"B", "2"}}));
  }
  // Shown: empty rows are dropped, two rows of one name keep the later value at the first's place.
  RewriteReplaceModel state(RuleType::requestReplace, RewriteItemList{storedHeaders});
  HeadersModel& table = state.showHeaders();
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].name, "A");
  table.rows.push_back({});
  table.rows.push_back({QStringLiteral("Accept"), QStringLiteral("a")});
  table.rows.push_back({QStringLiteral("C"), QString()});
  table.rows.push_back({QStringLiteral("Accept"), QStringLiteral("b")});
  EXPECT_EQ(state.getItems()[1]->values["headers"], (Json{{"A", "1"}, {"B", "2"}, {"Accept", "b"}, {"C", ""}}));

  // Another rule type refreshes a table that exists, and the body text.
  auto response = RewriteItemList{item(RewriteType::replaceResponseHeader, false, Json{{"headers", Json{{"X", "y"}}}}),
                                  item(RewriteType::replaceResponseBody, true, Json{{"body", "resp"}})};
  state.initItems(RuleType::responseReplace, response);
  ASSERT_NE(state.headers(), nullptr);
  ASSERT_EQ(state.headers()->rows.size(), 1u);
  EXPECT_EQ(state.headers()->rows[0].name, "X");
  EXPECT_EQ(state.bodyText(), "resp");
  EXPECT_EQ(state.getItems()[1]->type, RewriteType::replaceResponseHeader);
}

TEST(RewriteReplace, RedirectTargetMustNotBeBlank) {
  l10n::setActiveLanguage("en");
  RewriteReplaceModel state(RuleType::redirect, std::nullopt);
  EXPECT_EQ(state.redirectError(), QStringLiteral("Redirect URL Cannot be empty"));
  state.setRedirectUrl(QStringLiteral("   "));
  EXPECT_EQ(state.redirectError(), QStringLiteral("Redirect URL Cannot be empty"));
  l10n::setActiveLanguage("zh");
  EXPECT_EQ(state.redirectError(), QStringLiteral("重定向 URL 不能为空"));
  l10n::setActiveLanguage("en");
  state.setRedirectUrl(QStringLiteral(" https://b.test/ "));
  EXPECT_EQ(state.redirectError(), std::nullopt);
  EXPECT_EQ(RewriteReplaceModel(RuleType::requestReplace, std::nullopt).redirectError(), std::nullopt);
}

// ---- update editors ----

std::shared_ptr<HttpRequest> capturedRequest() {
  auto request = std::make_shared<HttpRequest>(HttpMethod::post, "http://q.test/p?id=1&name=a%20b+c");
  request->headers.add("Content-Type", "text/html");
  request->headers.add("Accept", "x");
  request->body = toBytes(std::string("request body"));
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->headers.add("Server", "origin");
  response->body = toBytes(std::string("response body"));
  request->response = response;
  return request;
}

TEST(RewriteUpdate, SummariesLabelsAndKinds) {
  l10n::setActiveLanguage("en");
  EXPECT_EQ(RewriteUpdateModel::getText(*item(RewriteType::updateHeader, true, Json{{"key", "a"}, {"value", "b"}})),
            "a -> b");
  EXPECT_EQ(RewriteUpdateModel::getText(*item(RewriteType::addHeader, true, Json{{"key", "a"}, {"value", "b"}})),
            "a=b");
  EXPECT_EQ(RewriteUpdateModel::getText(*item(RewriteType::removeQueryParam, true)), "=");
  EXPECT_EQ(RewriteUpdateModel::label(RewriteType::addQueryParam), "addParam");
  EXPECT_EQ(RewriteUpdateModel::kindsOf(RuleType::responseUpdate).size(), 4u);
  EXPECT_EQ(RewriteUpdateModel::kindsOf(RuleType::requestUpdate).size(), 7u);

  // The working list holds copies: edits in it leave the given items until the dialog saves.
  auto a = item(RewriteType::updateBody, true);
  RewriteItemList given{a};
  RewriteUpdateModel state(RuleType::requestUpdate, given);
  EXPECT_NE(state.items()[0].get(), a.get());
  state.items()[0]->enabled = false;
  EXPECT_TRUE(a->enabled);
  state.items().erase(state.items().begin());
  EXPECT_EQ(given.size(), 1u) << "a deleted row leaves the given list";
}

TEST(RewriteUpdate, TheLiveTestTriesEachKindsPatternWithItsCase) {
  struct Case {
    RewriteType kind;
    QString key;
    QString value;
    QString data;
    QString pattern;
    bool matches;
  };
  const std::vector<Case> cases = {
      {RewriteType::updateBody, "content-type", "", "Content-Type: x", "content-type", false},
      {RewriteType::updateHeader, "content-type", "", "Content-Type: text/html", "content-type", true},
      {RewriteType::removeQueryParam, "id", "1", "name=a&id=1", "id=1", true},
      {RewriteType::removeQueryParam, "", "1", "anything", "", true},
      {RewriteType::removeHeader, "accept", "x", "Accept: x", "accept: x", true},
      {RewriteType::removeHeader, "", "x", "Accept: y", "", true},
      {RewriteType::updateQueryParam, "name=\\d", "", "name=a", "name=\\d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.toStdString());
    ManualScheduler clock;
    RewriteUpdateAddModel state(item(c.kind, true), RuleType::requestUpdate, nullptr, clock);
    state.setValue(c.value);
    state.setKey(c.key);
    state.testData().setText(c.data);
    EXPECT_EQ(state.pattern(), c.pattern);
    EXPECT_TRUE(state.checkPending());
    clock.advance(std::chrono::milliseconds(599));
    EXPECT_TRUE(state.checkPending());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(state.checkPending());
    EXPECT_EQ(state.matched(), c.matches);
  }
}

TEST(RewriteUpdate, NoChangesDetectedFollowsTheKeyAndAnInvalidPatternChangesNothing) {
  ManualScheduler clock;
  RewriteUpdateAddModel state(nullptr, RuleType::requestUpdate, nullptr, clock);
  EXPECT_EQ(state.rewriteType(), RewriteType::updateBody);
  EXPECT_TRUE(state.matched()) << "hidden at first";
  state.setKey(QStringLiteral("a"));
  clock.advance(std::chrono::seconds(1));
  state.testData().setText(QStringLiteral("xyz"));
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_FALSE(state.matched()) << "shown 600 ms after the first keystroke";
  state.setKey(QStringLiteral("y"));
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(state.matched());
  ASSERT_TRUE(state.testData().buildTextSpan().has_value());

  state.setKey(QStringLiteral("q"));
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_FALSE(state.matched());
  state.setKey(QStringLiteral("("));
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_FALSE(state.matched()) << "a pattern that does not compile leaves the flag";

  // A kind without a test: no further check runs.
  state.setKind(RewriteType::addHeader);
  state.setKey(QStringLiteral("xyz"));
  EXPECT_FALSE(state.checkPending());
  EXPECT_FALSE(state.matched());

  // A check due after the dialog closed does nothing.
  state.setKind(RewriteType::updateBody);
  state.setKey(QStringLiteral("x"));
  state.closeDialog();
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_FALSE(state.matched());
}

TEST(RewriteUpdate, TestDataFromACapturedExchange) {
  struct Case {
    RuleType rule;
    RewriteType kind;
    QString data;
    std::optional<QString> separator;
    bool tested;
  };
  const std::vector<Case> cases = {
      {RuleType::requestUpdate, RewriteType::updateBody, "request body", std::nullopt, true},
      {RuleType::responseUpdate, RewriteType::updateBody, "response body", std::nullopt, true},
      {RuleType::requestUpdate, RewriteType::updateQueryParam, "id=1&name=a b c", QStringLiteral("&"), true},
      {RuleType::requestUpdate, RewriteType::removeQueryParam, "id=1&name=a b c", QStringLiteral("&"), true},
      {RuleType::requestUpdate, RewriteType::updateHeader, "Content-Type: text/html\nAccept: x\n", std::nullopt, true},
      {RuleType::responseUpdate, RewriteType::removeHeader, "Server: origin\n", std::nullopt, true},
      {RuleType::requestUpdate, RewriteType::addHeader, "", std::nullopt, false},
      {RuleType::requestUpdate, RewriteType::addQueryParam, "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.toStdString());
    ManualScheduler clock;
    RewriteUpdateAddModel state(nullptr, c.rule, capturedRequest(), clock);
    state.setKind(c.kind);
    EXPECT_EQ(state.testData().text(), c.data);
    EXPECT_EQ(state.testData().separator(), c.separator);
    EXPECT_EQ(state.testData().enabled(), c.tested);
  }
  // Without a captured request the test data stays as typed.
  ManualScheduler clock;
  RewriteUpdateAddModel state(nullptr, RuleType::requestUpdate, nullptr, clock);
  state.testData().setText(QStringLiteral("typed"));
  state.setKind(RewriteType::updateHeader);
  EXPECT_EQ(state.testData().text(), "typed");
}

TEST(RewriteUpdate, ConfirmWritesTheSameItemAndNeedsARequiredKey) {
  ManualScheduler clock;
  auto edited = item(RewriteType::updateBody, true, Json{{"key", "k"}, {"value", "v"}});
  RewriteItemList given{edited};
  RewriteUpdateAddModel state(edited, RuleType::requestUpdate, nullptr, clock);
  EXPECT_EQ(state.key(), "k");
  state.setKind(RewriteType::updateHeader);
  state.setKey(QStringLiteral("Accept"));
  ASSERT_TRUE(state.confirm());
  EXPECT_EQ(state.rewriteItem().get(), edited.get());
  EXPECT_EQ(given[0]->type, RewriteType::updateHeader) << "the given list sees the change";
  EXPECT_EQ(given[0]->values, (Json{{"key", "Accept"}, {"value", "v"}}));

  RewriteUpdateAddModel empty(nullptr, RuleType::requestUpdate, nullptr, clock);
  EXPECT_FALSE(empty.confirm()) << "updateBody needs its key";
  empty.setKind(RewriteType::removeHeader);
  ASSERT_TRUE(empty.confirm());
  EXPECT_EQ(empty.rewriteItem()->values, (Json{{"key", ""}, {"value", ""}}));
  EXPECT_TRUE(empty.rewriteItem()->enabled);
}

}  // namespace
