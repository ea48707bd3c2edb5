#include "network/bin/host_filter.h"

#include <gtest/gtest.h>

#include "network/bin/configuration.h"
#include "network/util/file_util.h"
#include "support/temp_dir.h"

using namespace lumiqo;
using Json = nlohmann::ordered_json;

namespace {

class HostFilterTest : public ::testing::Test {
 protected:
  void lists(const Json& white, const Json& black) {
    filter = HostFilter();
    filter.whitelist.load(&white);
    filter.blacklist.load(&black);
  }
  HostFilter filter;
};

TEST_F(HostFilterTest, Decisions) {
  struct Case {
    const char* name;
    Json white;
    Json black;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"defaults exempt nothing", nullptr, nullptr, "example.com", false},
      {"enabled empty whitelist exempts all",
       {{"list", Json::array()}, {"enabled", true}},
       nullptr,
       "example.com",
       true},
      {"whitelisted host is intercepted", {{"list", {"video"}}, {"enabled", true}}, nullptr, "cdn.video.net", false},
      {"whitelist wins over blacklist",
       {{"list", {"video"}}, {"enabled", true}},
       {{"list", {"video"}}, {"enabled", true}},
       "cdn.video.net",
       false},
      {"host outside the whitelist is exempt", {{"list", {"video"}}, {"enabled", true}}, nullptr, "ads.net", true},
      {"blacklist exempts a match", nullptr, {{"list", {"ads\\."}}, {"enabled", true}}, "x.ads.net", true},
      {"blacklist leaves others", nullptr, {{"list", {"ads\\."}}, {"enabled", true}}, "x.adsnet", false},
      {"disabled blacklist", nullptr, {{"list", {"ads"}}, {"enabled", false}}, "ads.net", false},
      {"patterns are found anywhere", nullptr, {{"list", {"oo"}}, {"enabled", true}}, "www.google.com", true},
      {"dot keeps its meaning", nullptr, {{"list", {"a.c"}}, {"enabled", true}}, "abc", true},
      {"letter case counts", nullptr, {{"list", {"Google"}}, {"enabled", true}}, "google.com", false},
      {"anchors work when written", nullptr, {{"list", {"^api\\."}}, {"enabled", true}}, "x.api.com", false},
  };
  for (const auto& c : cases) {
    lists(c.white, c.black);
    EXPECT_EQ(filter.filter(c.host), c.exempt) << c.name;
  }
  lists({{"list", Json::array()}, {"enabled", true}}, nullptr);
  EXPECT_FALSE(filter.filter(std::nullopt)) << "an absent host is never exempt";
}

TEST_F(HostFilterTest, LoadingAList) {
  Blacks black;
  Json noEnabled = {{"list", {"a", "b"}}};
  black.load(&noEnabled);
  EXPECT_FALSE(black.enabled) << "a missing \"enabled\" turns the list off";
  EXPECT_EQ(black.toJson().dump(), R"({"list":["a","b"],"enabled":false})");

  Json notTrue = {{"list", Json::array()}, {"enabled", "true"}};
  black.load(&notTrue);
  EXPECT_FALSE(black.enabled);
  EXPECT_TRUE(black.list.empty());

  Whites white;
  white.load(nullptr);
  Json null = nullptr;
  white.load(&null);
  EXPECT_FALSE(white.enabled);

  // A failing load changes nothing, not even the patterns before the bad one.
  Json good = {{"list", {"keep"}}, {"enabled", true}};
  white.load(&good);
  for (const Json& bad : {Json{{"list", {"ok", "("}}, {"enabled", false}}, Json{{"list", {"ok", 5}}},
                          Json{{"list", "ok"}}, Json("text")}) {
    EXPECT_ANY_THROW(white.load(&bad)) << bad.dump();
    EXPECT_EQ(white.toJson().dump(), R"({"list":["keep"],"enabled":true})") << bad.dump();
  }
}

TEST_F(HostFilterTest, ConfigurationWithoutBlacklistKeepsItsDefault) {
  TempDir tmp;
  auto file = tmp / "localServerConfig";
  files::writeAtomic(file, R"({"whitelist":{"list":["x"]}})");
  auto config = Configuration::load(file);
  EXPECT_FALSE(config->hostFilter.whitelist.enabled);
  EXPECT_EQ(config->hostFilter.whitelist.list.size(), 1u);
  EXPECT_TRUE(config->hostFilter.blacklist.enabled);
  EXPECT_TRUE(config->hostFilter.blacklist.list.empty());
  EXPECT_FALSE(config->hostFilter.filter("anything"));
}

}  // namespace
