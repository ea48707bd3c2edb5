// The checks rules and their actions pass where they come in: what the engine would fail on, or
// what would act where the user did not mean it to, is refused with the field and the reason.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/tools/rule_checks_model.h"

using namespace lumiqo;
using namespace lumiqo::ui::tools;

namespace {

RewriteItem item(RewriteType type, Json values) { return RewriteItem(type, true, std::move(values)); }

class RuleChecks : public ::testing::Test {
 protected:
  void SetUp() override { l10n::setActiveLanguage("en"); }
  void TearDown() override { l10n::setActiveLanguage("en"); }
};

TEST_F(RuleChecks, HeaderFields) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<QString> problem;
  };
  const std::vector<Case> cases = {
      {"X-Token", "a b;c=\"d\"", std::nullopt},
      {"!#$%&'*+-.^_`|~09az", "", std::nullopt},
      {"", "v", QStringLiteral("Invalid header name: \"\"")},
      {"X A", "v", QStringLiteral("Invalid header name: \"X A\"")},
      {"X:A", "v", QStringLiteral("Invalid header name: \"X:A\"")},
      {"X\nA", "v", QStringLiteral("Invalid header name: \"X\\x0aA\"")},
      {"Ü", "v", QStringLiteral("Invalid header name: \"Ü\"")},
      // The place counts characters, so a value in any script says where the break is.
      {"X-A", "1\n2", QStringLiteral("Invalid header value of X-A: a line feed at character 2")},
      {"X-A", "ééé\r\n", QStringLiteral("Invalid header value of X-A: a carriage return at character 4")},
      {"X-A", std::string("ab\0", 3), QStringLiteral("Invalid header value of X-A: a NUL character at character 3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headerFieldProblem(c.name, c.value), c.problem);
  }
  // A long name is cut, and never the value is shown.
  const auto cut = headerFieldProblem(std::string(100, 'x') + " ", "secret\n");
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, QStringLiteral("Invalid header name: \"%1...\"").arg(QString(80, 'x')));
  EXPECT_FALSE(headerFieldProblem("X-A", "secret\n")->contains(QStringLiteral("secret")));

  l10n::setActiveLanguage("zh");
  EXPECT_EQ(headerFieldProblem("X-A", "1\n2"), QStringLiteral("标头 X-A 的值无效：第 2 个字符是换行符 (LF)"));
  EXPECT_EQ(headerFieldProblem("X A", ""), QStringLiteral("无效的标头名称：\"X A\""));
}

TEST_F(RuleChecks, ActionsAsTheEngineWouldRunThem) {
  struct Case {
    const char* what;
    RuleType rule;
    RewriteItem action;
    std::optional<ItemField> field;
    const char* start;  // of the text
  };
  const char* invalid = "Invalid regular expression: /(/";
  const std::vector<Case> cases = {
      {"a body pattern that compiles", RuleType::responseUpdate,
       item(RewriteType::updateBody, {{"key", "\"id\":\\s*(\\d+)"}, {"value", "$1"}}), std::nullopt, ""},
      {"a body pattern that does not", RuleType::responseUpdate, item(RewriteType::updateBody, {{"key", "("}}),
       ItemField::key, invalid},
      {"a body pattern is required", RuleType::requestUpdate, item(RewriteType::updateBody, Json::object()),
       ItemField::key, "Cannot be empty"},
      {"a query pattern", RuleType::requestUpdate, item(RewriteType::updateQueryParam, {{"key", "("}}), ItemField::key,
       invalid},
      {"a removal's value pattern", RuleType::requestUpdate,
       item(RewriteType::removeQueryParam, {{"key", "a"}, {"value", "("}}), ItemField::value, invalid},
      {"a blank removal pattern matches all", RuleType::requestUpdate,
       item(RewriteType::removeHeader, {{"key", "a"}, {"value", " "}}), std::nullopt, ""},
      {"a header removal's value pattern", RuleType::responseUpdate,
       item(RewriteType::removeHeader, {{"key", "a"}, {"value", "("}}), ItemField::value, invalid},
      {"a header update's pattern", RuleType::responseUpdate,
       item(RewriteType::updateHeader, {{"key", "(?<"}, {"value", "x"}}), ItemField::key,
       "Invalid regular expression: /(?</"},
      {"a header update's replacement stays one line", RuleType::responseUpdate,
       item(RewriteType::updateHeader, {{"key", "^A: .*"}, {"value", "A: 1\r\nB: 2"}}), ItemField::value,
       "Invalid header value of Replace: a carriage return at character 5"},
      {"an added header's name", RuleType::requestUpdate,
       item(RewriteType::addHeader, {{"key", "X A"}, {"value", "1"}}), ItemField::key, "Invalid header name: \"X A\""},
      {"an added header's value", RuleType::requestUpdate,
       item(RewriteType::addHeader, {{"key", "X-A"}, {"value", "1\n2"}}), ItemField::value,
       "Invalid header value of X-A: a line feed"},
      {"replaced headers", RuleType::responseReplace,
       item(RewriteType::replaceResponseHeader, {{"headers", {{"X-A", "1"}, {"X-B", "2\n"}}}}), ItemField::headers,
       "Invalid header value of X-B"},
      {"a redirect target is required", RuleType::redirect, item(RewriteType::redirect, {{"redirectUrl", " "}}),
       ItemField::redirectUrl, "Redirect URL Cannot be empty"},
      {"an action of another rule type", RuleType::requestReplace,
       item(RewriteType::replaceResponseBody, {{"body", "x"}}), ItemField::kind,
       "\"ResponseBody\" is not an action of a request replace rule"},
      {"an update action in a replace rule", RuleType::responseReplace, item(RewriteType::addHeader, {{"key", "a"}}),
       ItemField::kind, "\"addHeader\" is not an action"},
      {"a request action in a response update rule", RuleType::responseUpdate,
       item(RewriteType::addQueryParam, {{"key", "a"}}), ItemField::kind, "\"addParam\" is not an action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto problem = itemProblem(c.action, c.rule);
    if (!c.field) {
      EXPECT_EQ(problem ? problem->text.toStdString() : "", "");
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->field, *c.field);
    EXPECT_TRUE(problem->text.startsWith(QString::fromUtf8(c.start))) << problem->text.toStdString();
  }
  // A disabled action is checked too: a switch turns it on later without another check.
  RewriteItem off(RewriteType::updateBody, false, {{"key", "("}});
  EXPECT_TRUE(itemProblem(off, RuleType::responseUpdate));
  // An entry that could not be read does nothing and is no problem here.
  EXPECT_FALSE(itemProblem(RewriteItem::unreadable(Json{{"type", "x"}}), RuleType::responseUpdate));
}

TEST_F(RuleChecks, RulesNameTheirUrlOrTheFailingAction) {
  RequestRewriteRule everything(RuleType::responseReplace, "");
  EXPECT_EQ(ruleProblem(everything, {}), QStringLiteral("URL: Cannot be empty"));
  RequestRewriteRule api(RuleType::responseUpdate, "https://api.test/*");
  EXPECT_EQ(ruleProblem(api, {}), std::nullopt);
  const RewriteItems items = {item(RewriteType::addHeader, {{"key", "X-A"}, {"value", "1"}}),
                              item(RewriteType::updateBody, {{"key", "["}})};
  auto problem = ruleProblem(api, items);
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->startsWith(QStringLiteral("updateBody: Invalid regular expression: /[/")))
      << problem->toStdString();
  l10n::setActiveLanguage("zh");
  problem = ruleProblem(api, items);
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->startsWith(QStringLiteral("修改Body: 正则表达式无效：/[/"))) << problem->toStdString();
  EXPECT_EQ(ruleProblem(everything, {}), QStringLiteral("URL: 不能为空"));
}

}  // namespace
