#include "network/bin/configuration.h"

#include <gtest/gtest.h>

#include "network/bin/host_filter.h"
#include "network/util/file_util.h"
#include "platform/secret.h"
#include "support/temp_dir.h"

using namespace lumiqo;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultFile =
    R"({"port":9099,"enableSsl":true,"enableCA":false,"startup":false,"enableSystemProxy":true,)"
    R"("proxyPassDomains":"192.168.0.*;10.0.0.*;172.16.0.*;127.0.0.1;localhost;*.local;<local>",)"
    R"("externalProxy":null,"appWhitelist":[],"appWhitelistEnabled":true,"appBlacklist":null,)"
    R"("historyCacheTime":0,"lanConfigAccess":false,"allowPublicClients":false,"requestHeadTimeout":30,)"
    R"("idleClientTimeout":120,"originResponseTimeout":120,"idleUpstreamTimeout":10,"whitelist":{"list":[],"enabled":false},"blacklist":{"list":[],"enabled":true},)"
    R"("scriptMemoryLimit":256})";

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setSecretProtector(std::make_shared<platform::KeyFileSecretProtector>(tmp / "keys" / "secret.key"));
  }
  void TearDown() override { platform::setSecretProtector(nullptr); }
  fs::path file() const { return tmp / ".Lumiqo" / "localServerConfig"; }
  void writeFile(const std::string& text) const { files::writeAtomic(file(), text); }
  std::string readFile() const { return files::readText(file()).value_or("<missing>"); }

  TempDir tmp;
};

TEST_F(ConfigurationTest, MissingFileGivesDefaultsAndWritesNothingUntilSaved) {
  auto config = Configuration::load(file());
  EXPECT_FALSE(fs::exists(file()));
  config->flushConfig();
  EXPECT_EQ(readFile(), kDefaultFile);
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".bak"));
}

TEST_F(ConfigurationTest, RoundTripKeepsEveryValueInTheFixedKeyOrder) {
  auto config = Configuration::load(file());
  config->port = 8888;
  config->enableSsl = false;
  config->setEnableCA(true);
  config->startup = true;
  config->enableSystemProxy = false;
  config->proxyPassDomains = "a;b";
  ProxyInfo upstream;
  upstream.enabled = true;
  upstream.capturePacket = false;
  upstream.host = "10.1.2.3";
  upstream.port = 3128;
  upstream.username = "user";
  upstream.password = "p\xC3\xA4ss word";
  config->externalProxy = upstream;
  config->appWhitelist = {"x.exe"};
  config->appWhitelistEnabled = false;
  config->appBlacklist = std::vector<std::string>{"y.exe"};
  config->historyCacheTime = 42;
  config->lanConfigAccess = true;
  config->allowPublicClients = true;
  config->requestHeadTimeout = 5;
  config->idleClientTimeout = 6;
  config->originResponseTimeout = 7;
  config->scriptMemoryLimit = 64;
  config->idleUpstreamTimeout = 8;
  config->hostFilter.whitelist.load(std::make_unique<Json>(Json{{"list", {"good\\.com"}}, {"enabled", true}}).get());
  config->hostFilter.blacklist.load(std::make_unique<Json>(Json{{"list", {"ads", "track"}}, {"enabled", false}}).get());
  config->flushConfig();

  std::string text = readFile();
  EXPECT_EQ(text.find('\n'), std::string::npos) << "written compactly";
  Json stored = Json::parse(text);
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"port",
                                            "enableSsl",
                                            "enableCA",
                                            "startup",
                                            "enableSystemProxy",
                                            "proxyPassDomains",
                                            "externalProxy",
                                            "appWhitelist",
                                            "appWhitelistEnabled",
                                            "appBlacklist",
                                            "historyCacheTime",
                                            "lanConfigAccess",
                                            "allowPublicClients",
                                            "requestHeadTimeout",
                                            "idleClientTimeout",
                                            "originResponseTimeout",
                                            "idleUpstreamTimeout",
                                            "whitelist",
                                            "blacklist",
                                            "scriptMemoryLimit"}));
  std::vector<std::string> proxyKeys;
  for (auto it = stored["externalProxy"].begin(); it != stored["externalProxy"].end(); ++it)
    proxyKeys.push_back(it.key());
  EXPECT_EQ(proxyKeys, (std::vector<std::string>{"enabled", "capturePacket", "host", "port", "username", "password"}));
  std::string storedPassword = stored["externalProxy"]["password"];
  EXPECT_EQ(storedPassword.find("ss word"), std::string::npos);
  EXPECT_TRUE(platform::isProtectedSecret(storedPassword));
  EXPECT_EQ(stored["whitelist"].dump(), R"({"list":["good\\.com"],"enabled":true})");

  auto back = Configuration::load(file());
  EXPECT_EQ(back->port, 8888);
  EXPECT_FALSE(back->enableSsl);
  EXPECT_TRUE(back->enableCA());
  EXPECT_TRUE(back->startup);
  EXPECT_FALSE(back->enableSystemProxy);
  EXPECT_EQ(back->proxyPassDomains, "a;b");
  ASSERT_TRUE(back->externalProxy);
  EXPECT_TRUE(back->externalProxy->enabled);
  EXPECT_FALSE(back->externalProxy->capturePacket);
  EXPECT_EQ(back->externalProxy->host, "10.1.2.3");
  EXPECT_EQ(back->externalProxy->port, 3128);
  EXPECT_EQ(back->externalProxy->username, "user");
  EXPECT_EQ(back->externalProxy->password, "p\xC3\xA4ss word");
  EXPECT_EQ(back->appWhitelist, std::vector<std::string>{"x.exe"});
  EXPECT_FALSE(back->appWhitelistEnabled);
  EXPECT_EQ(back->appBlacklist, std::vector<std::string>{"y.exe"});
  EXPECT_EQ(back->historyCacheTime, 42);
  EXPECT_TRUE(back->lanConfigAccess);
  EXPECT_TRUE(back->allowPublicClients);
  EXPECT_EQ(back->requestHeadTimeout, 5);
  EXPECT_EQ(back->idleClientTimeout, 6);
  EXPECT_EQ(back->originResponseTimeout, 7);
  EXPECT_EQ(back->scriptMemoryLimit, 64);
  EXPECT_EQ(back->idleUpstreamTimeout, 8);
  EXPECT_EQ(back->hostFilter.whitelist.toJson(), stored["whitelist"]);
  EXPECT_EQ(back->hostFilter.blacklist.toJson(), stored["blacklist"]);
}

TEST_F(ConfigurationTest, LegacyDesktopKeyFeedsTheSystemProxyFlag) {
  writeFile(R"({"enableDesktop":false})");
  auto config = Configuration::load(file());
  EXPECT_FALSE(config->enableSystemProxy);
  config->flushConfig();
  EXPECT_NE(readFile().find(R"("enableSystemProxy":false)"), std::string::npos);
  EXPECT_EQ(readFile().find("enableDesktop"), std::string::npos);

  writeFile(R"({"enableSystemProxy":true,"enableDesktop":false})");
  EXPECT_TRUE(Configuration::load(file())->enableSystemProxy);
  writeFile(R"({"enableSystemProxy":null,"enableDesktop":null})");
  EXPECT_TRUE(Configuration::load(file())->enableSystemProxy);
}

TEST_F(ConfigurationTest, BadFileGivesDefaultsKeepsHostListsAndIsBackedUpBeforeTheFirstSave) {
  const std::vector<std::string> badFiles = {
      R"({"port":"9099"})",
      R"({"port":9099.5})",
      R"({"port":70000})",
      R"({"enableSsl":"yes"})",
      R"({"proxyPassDomains":1})",
      R"({"appWhitelist":["a",1]})",
      R"({"externalProxy":{"port":8080}})",
      R"({"externalProxy":{"host":"h","port":"8080"}})",
      R"({"externalProxy":{"host":"h","password":5}})",
      R"({"whitelist":{"list":["("],"enabled":true}})",
      // A good whitelist before a bad blacklist must not be taken either.
      R"({"whitelist":{"list":["w"],"enabled":true},"blacklist":{"list":"x"}})",
      R"({"blacklist":{"list":[1]}})",
      R"([1,2])",
      R"({"port":)",
      "\xFF\xFE not text",
  };
  for (const auto& bad : badFiles) {
    SCOPED_TRACE(bad);
    fs::remove(fs::path(file()) += ".bak");
    writeFile(bad);

    auto config = Configuration::load(file());
    EXPECT_EQ(config->port, 9099);
    EXPECT_TRUE(config->enableSsl);
    EXPECT_FALSE(config->externalProxy);
    EXPECT_EQ(config->hostFilter.whitelist.toJson().dump(), R"({"list":[],"enabled":false})");
    EXPECT_EQ(config->hostFilter.blacklist.toJson().dump(), R"({"list":[],"enabled":true})");
    EXPECT_EQ(readFile(), bad) << "nothing is written before a save";

    config->flushConfig();
    EXPECT_EQ(files::readText(fs::path(file()) += ".bak"), bad);
    EXPECT_EQ(Json::parse(readFile())["port"], 9099);
    config->port = 1234;
    config->flushConfig();
    EXPECT_EQ(files::readText(fs::path(file()) += ".bak"), bad) << "the backup is made once";
  }
}

TEST_F(ConfigurationTest, UpstreamProxyFlags) {
  writeFile(R"({"externalProxy":{"enabled":"yes","host":"h","port":null,"username":null,"password":null}})");
  auto config = Configuration::load(file());
  ASSERT_TRUE(config->externalProxy);
  EXPECT_FALSE(config->externalProxy->enabled);
  EXPECT_TRUE(config->externalProxy->capturePacket);
  EXPECT_FALSE(config->externalProxy->port);
  EXPECT_FALSE(config->externalProxy->password);

  ProxyInfo info;
  EXPECT_FALSE(info.isAuthenticated());
  info.username = "";
  EXPECT_FALSE(info.isAuthenticated());
  info.username = "u";
  EXPECT_TRUE(info.isAuthenticated());
  info.password = "hunter2";
  EXPECT_EQ(info.toString().find("hunter2"), std::string::npos);
  EXPECT_NE(info.toString().find("username: u"), std::string::npos);
}

TEST_F(ConfigurationTest, ClearTextPasswordsMigrateEvenWhenTheyLookLikeBase64) {
  // "secret12" is valid Base64; it must still be read as clear text.
  for (const std::string clear : {"secret12", "plain pass", "AAAA"}) {
    SCOPED_TRACE(clear);
    writeFile(R"({"externalProxy":{"enabled":true,"host":"h","port":1,"username":"u","password":")" + clear + R"("}})");
    auto config = Configuration::load(file());
    ASSERT_TRUE(config->externalProxy);
    EXPECT_EQ(config->externalProxy->password, clear);
    config->flushConfig();
    std::string stored = Json::parse(readFile())["externalProxy"]["password"];
    EXPECT_NE(stored, clear);
    EXPECT_TRUE(platform::isProtectedSecret(stored));
    EXPECT_EQ(Configuration::load(file())->externalProxy->password, clear);
  }
}

TEST_F(ConfigurationTest, ProtectedPasswordOfAnotherAccountIsKeptButNeverUsed) {
  platform::KeyFileSecretProtector otherAccount(tmp / "other" / "secret.key");
  std::string foreign = otherAccount.protect("their secret");
  writeFile(R"({"externalProxy":{"enabled":true,"host":"h","port":1,"username":"u","password":")" + foreign + R"("}})");

  auto config = Configuration::load(file());
  ASSERT_TRUE(config->externalProxy);
  EXPECT_FALSE(config->externalProxy->password);
  config->flushConfig();
  EXPECT_EQ(Json::parse(readFile())["externalProxy"]["password"], foreign) << "written back unchanged";

  config->externalProxy->setPassword("mine");
  config->flushConfig();
  EXPECT_EQ(Configuration::load(file())->externalProxy->password, "mine");
}

// A newer version's keys survive a save by this one, at the top and inside the upstream proxy and
// the host lists; a value this version knows is its own, and the older name of a key it writes
// under another name is not carried on.
TEST_F(ConfigurationTest, KeysOfANewerVersionSurviveEverySave) {
  writeFile(R"({"port":8123,"futureFlag":true,"enableDesktop":false,)"
            R"("externalProxy":{"enabled":true,"host":"10.9.9.9","port":3128,"futureAuth":{"kind":"ntlm"}},)"
            R"("whitelist":{"list":[],"enabled":false,"futureMode":2},"futurePlan":[1,2]})");
  auto config = Configuration::load(file());
  config->port = 9200;
  config->externalProxy->port = 8080;
  config->flushConfig();
  Json saved = Json::parse(readFile());
  EXPECT_EQ(saved["port"], 9200);
  EXPECT_EQ(saved["enableSystemProxy"], false);
  EXPECT_FALSE(saved.contains("enableDesktop"));
  EXPECT_EQ(saved["futureFlag"], true);
  EXPECT_EQ(saved["futurePlan"], Json::parse("[1,2]"));
  EXPECT_EQ(saved["externalProxy"]["port"], 8080);
  EXPECT_EQ(saved["externalProxy"]["futureAuth"], Json::parse(R"({"kind":"ntlm"})"));
  EXPECT_EQ(saved["whitelist"]["futureMode"], 2);
  // The known keys keep their fixed order, the others follow.
  std::vector<std::string> keys;
  for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"port",
                                            "enableSsl",
                                            "enableCA",
                                            "startup",
                                            "enableSystemProxy",
                                            "proxyPassDomains",
                                            "externalProxy",
                                            "appWhitelist",
                                            "appWhitelistEnabled",
                                            "appBlacklist",
                                            "historyCacheTime",
                                            "lanConfigAccess",
                                            "allowPublicClients",
                                            "requestHeadTimeout",
                                            "idleClientTimeout",
                                            "originResponseTimeout",
                                            "idleUpstreamTimeout",
                                            "whitelist",
                                            "blacklist",
                                            "scriptMemoryLimit",
                                            "futureFlag",
                                            "futurePlan"}));

  // A second load and save keeps them still; a proxy the user removed takes its keys along.
  auto again = Configuration::load(file());
  again->externalProxy.reset();
  again->flushConfig();
  saved = Json::parse(readFile());
  EXPECT_EQ(saved["futureFlag"], true);
  EXPECT_TRUE(saved["externalProxy"].is_null());
  EXPECT_EQ(saved["whitelist"]["futureMode"], 2);
}

TEST_F(ConfigurationTest, EnableCaSavesOnlyOnChange) {
  auto config = Configuration::load(file());
  config->setEnableCA(false);
  EXPECT_FALSE(fs::exists(file()));
  config->setEnableCA(true);
  EXPECT_EQ(Json::parse(readFile())["enableCA"], true);
}

TEST(FileRead, SettingsFolderUsesThePlatformSeparator) {
  fs::path dir = FileRead::homeDir();
  EXPECT_EQ(dir.filename(), ".Lumiqo");
  EXPECT_EQ(dir.string().find('\\'), std::string::npos);
}

TEST(FileRead, AssetsStayInsideTheirRoot) {
  TempDir tmp;
  files::writeAtomic(tmp / "assets" / "a.txt", "asset");
  files::writeAtomic(tmp / "outside.txt", "no");
  FileRead::setAssetRoot(tmp / "assets");
  EXPECT_EQ(FileRead::read("a.txt"), toBytes("asset"));
  EXPECT_EQ(FileRead::read("../outside.txt"), std::nullopt);
  EXPECT_EQ(FileRead::read("missing"), std::nullopt);
}

}  // namespace
