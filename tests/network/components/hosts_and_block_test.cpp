#include <gtest/gtest.h>

#include "network/components/hosts.h"
#include "network/components/manager/hosts_manager.h"
#include "network/components/manager/request_block_manager.h"
#include "network/components/request_block.h"
#include "network/util/file_util.h"
#include "network/services/localizations.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using namespace lumiqo;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& text) { files::writeAtomic(file, text); }

const char* kHosts = R"({"enabled": true, "list": [
  {"id": "c1", "parent": "f1", "enabled": true, "host": "*.video.test", "toAddress": "127.0.0.1"},
  {"id": "f1", "enabled": true, "isFolder": true, "host": ""},
  {"id": "f2", "enabled": false, "isFolder": true, "host": ""},
  {"id": "c2", "parent": "f2", "enabled": true, "host": "hidden.test", "toAddress": "10.0.0.1"},
  {"id": "c3", "parent": "f1", "enabled": false, "host": "off.test", "toAddress": "10.0.0.2"},
  {"id": "c4", "parent": "nofolder", "enabled": true, "host": "orphan.test", "toAddress": "10.0.0.3"},
  {"host": "api.test", "enabled": true},
  {"host": "bad(", "enabled": true, "toAddress": "10.0.0.9"},
  {"host": 5, "enabled": true, "toAddress": "10.0.0.8"},
  {"host": "plain.test", "enabled": true, "toAddress": "10.0.0.4"}
]})";

// A block stage whose file blocks requests under http://a.test/ads and responses under
// http://a.test/video; the store reads the file when the stage first asks.
struct AdsAndVideoBlocked {
  AdsAndVideoBlocked() {
    write(dir / "request_block.json", R"({"enabled": true, "list": [
      {"enabled": true, "url": "http://a.test/ads", "type": "blockRequest"},
      {"enabled": true, "url": "http://a.test/video", "type": "blockResponse"}
    ]})");
  }
  TempDir dir;
  std::unique_ptr<RequestBlockManager> slot;
  RequestBlockInterceptor stage{
      [this]() -> RequestBlockManager& { return RequestBlockManager::instanceIn(slot, dir.path()); }};
};

}  // namespace

TEST(HostsManager, LooksUpMappingsThroughFolders) {
  TempDir dir;
  write(dir / "hosts.json", kHosts);
  HostsManager store(dir.path());
  store.load();

  struct Case {
    const char* host;
    std::optional<std::string> toAddress;  // nothing: no mapping
    bool hit;
  };
  const Case cases[] = {
      {"cdn.video.test", "127.0.0.1", true},          // child listed before its folder
      {"www.video.test.example", "127.0.0.1", true},  // not anchored at either end
      {"hidden.test", std::nullopt, false},           // disabled folder hides its items
      {"off.test", std::nullopt, false},              // disabled item of an enabled folder
      {"orphan.test", std::nullopt, false},           // parent names no folder
      {"api.test", std::nullopt, true},               // mapping without address
      {"bad(", std::nullopt, false},                  // pattern that does not compile never matches
      {"plain.test", "10.0.0.4", true},
      {"PLAIN.test", std::nullopt, false},  // case counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const HostsItem* item = store.getHosts(c.host);
    ASSERT_EQ(item != nullptr, c.hit);
    if (item) {
      EXPECT_EQ(item->toAddress, c.toAddress);
    }
  }
  // Children go to their folder's list in file order; the entry whose "host" is no text was skipped.
  EXPECT_EQ(store.list.size(), 5u);
  ASSERT_EQ(store.folders["f1"].size(), 2u);
  EXPECT_EQ(store.folders["f1"][1].id, "c3");
  const HostsItem* api = store.getHosts("api.test");
  EXPECT_GE(api->id.size(), 5u);
  EXPECT_EQ(api->toJson().dump(),
            R"({"id":")" + api->id +
                R"(","parent":null,"enabled":true,"isFolder":false,"host":"api.test","toAddress":null})");
}

TEST(HostsManager, FileStatesAndFirstLoad) {
  TempDir dir;
  {
    HostsManager store(dir.path());
    store.load();  // a missing file is created empty
    EXPECT_TRUE(fs::exists(dir / "hosts.json"));
    EXPECT_TRUE(store.enabled);
    EXPECT_EQ(store.getHosts("any.test"), nullptr);
  }
  write(dir / "hosts.json", R"({"list": [{"host": "a.test", "enabled": true, "toAddress": "1.2.3.4"}]})");
  {
    HostsManager store(dir.path());
    store.load();
    EXPECT_FALSE(store.enabled);  // no "enabled" turns the store off
    EXPECT_EQ(store.getHosts("a.test"), nullptr);
  }
  // A file that is not JSON fails the first caller only; later callers get the store as it is.
  write(dir / "hosts.json", "{not json");
  std::unique_ptr<HostsManager> slot;
  EXPECT_ANY_THROW(HostsManager::instanceIn(slot, dir.path()));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(&HostsManager::instanceIn(slot, dir.path()), slot.get());
  EXPECT_EQ(slot->getHosts("a.test"), nullptr);
}

TEST(RequestBlockManager, RulesAreAnchoredAtTheStartAndTyped) {
  TempDir dir;
  write(dir / "request_block.json", R"({"enabled": true, "list": [
    {"enabled": true, "url": "https://a.test/x", "type": "blockRequest"},
    {"enabled": true, "url": "*://b.test/*.mp4", "type": "blockResponse"},
    {"enabled": false, "url": "https://off.test", "type": "blockRequest"},
    {"enabled": true, "url": "https://bad(", "type": "blockRequest"},
    {"enabled": true, "url": "https://c.test", "type": "blockEverything"},
    {"enabled": true, "url": "https://d.test", "type": "blockRequest"}
  ]})");
  auto file = RequestBlockManager::configFile(dir.path());
  RequestBlockManager store(file);
  store.load();
  struct Case {
    const char* domainPath;
    bool request;
    bool response;
  };
  const Case cases[] = {
      {"https://a.test/x", true, false},
      {"https://a.test/x/longer/path", true, false},  // no "*" needed for longer paths
      {"http://a.test/x", false, false},              // anchored: another scheme never matches
      {"https://evil.test/https://a.test/x", false, false},
      {"http://b.test/v/1.mp4", false, true},
      {"https://off.test/", false, false},
      {"https://bad(", false, false},
      {"https://c.test/", false, false},  // the rule with an unknown type was skipped
      {"https://d.test/", true, false},   // rules after the bad ones still load
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domainPath);
    EXPECT_EQ(store.enableBlockRequest(c.domainPath), c.request);
    EXPECT_EQ(store.enableBlockResponse(c.domainPath), c.response);
  }
  EXPECT_EQ(store.list[0].toString(), R"({"enabled":true,"url":"https://a.test/x","type":"blockRequest"})");
  store.enabled = false;
  EXPECT_FALSE(store.enableBlockRequest("https://a.test/x"));
}

TEST(RequestBlockManager, MissingFileAndUnusableFolder) {
  TempDir dir;
  std::unique_ptr<RequestBlockManager> slot;
  // The folder cannot be made (a file is in its way): no store is kept and the next call retries.
  write(dir / "support", "");
  EXPECT_ANY_THROW(RequestBlockManager::instanceIn(slot, dir / "support"));
  EXPECT_EQ(slot, nullptr);
  fs::remove(dir / "support");
  auto& store = RequestBlockManager::instanceIn(slot, dir / "support");
  EXPECT_TRUE(fs::exists(dir / "support" / "request_block.json"));
  EXPECT_TRUE(store.enabled);
  EXPECT_FALSE(store.enableBlockRequest("https://a.test/"));
}

TEST(Stages, HostsMappingChangesOnlyTheAddress) {
  TempDir dir;
  write(dir / "hosts.json", R"({"enabled": true, "list": [
    {"host": "media.test", "enabled": true, "toAddress": "127.0.0.1"},
    {"host": "keep.test", "enabled": true}
  ]})");
  std::unique_ptr<HostsManager> slot;
  Hosts stage([&]() -> HostsManager& { return HostsManager::instanceIn(slot, dir.path()); });
  EXPECT_EQ(stage.priority(), -1000);
  EXPECT_EQ(TestLoop().run(stage.preConnect(HostAndPort("https://", "media.test", 8443))),
            HostAndPort("https://", "127.0.0.1", 8443));
  EXPECT_EQ(TestLoop().run(stage.preConnect(HostAndPort("http://", "keep.test", 80))),
            HostAndPort("http://", "keep.test", 80));
  EXPECT_EQ(TestLoop().run(stage.preConnect(HostAndPort("http://", "other.test", 80))),
            HostAndPort("http://", "other.test", 80));
}

TEST(Stages, BlockStageDropsWhatItsRulesName) {
  AdsAndVideoBlocked blocked;
  auto& stage = blocked.stage;
  EXPECT_EQ(stage.priority(), 1000);
  auto ads = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/ads/1.js?x=1");
  auto video = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/video/1.mp4");
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  EXPECT_EQ(TestLoop().run(stage.onRequest(ads)), nullptr);
  EXPECT_EQ(TestLoop().run(stage.onRequest(video)), video);
  EXPECT_EQ(TestLoop().run(stage.onResponse(video, response)), nullptr);
  EXPECT_EQ(TestLoop().run(stage.onResponse(ads, response)), response);
}

TEST(Stages, WhatTheBlockStageStopsIsReportedAsBlocked) {
  AdsAndVideoBlocked blocked;
  auto& stage = blocked.stage;
  Localizations::setChosenLanguage([] { return std::optional<std::string>("en"); });

  // A blocked request never goes out: its report is its response, tied to it.
  auto ads = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/ads/1.js");
  ASSERT_EQ(TestLoop().run(stage.onRequest(ads)), nullptr);
  ASSERT_NE(ads->response, nullptr);
  EXPECT_EQ(ads->response->status, (HttpStatus{kBlockedStatus, "Blocked"}));
  EXPECT_EQ(ads->response->failureReason, "Request stopped by a block rule; it was not sent");
  EXPECT_EQ(ads->response->requestId, ads->requestId);
  EXPECT_EQ(ads->response->request.lock(), ads);

  // A blocked response says what the server had answered.
  auto video = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/video/1.mp4");
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(206));
  EXPECT_EQ(TestLoop().run(stage.onRequest(video)), video);
  EXPECT_EQ(video->response, nullptr);
  EXPECT_EQ(TestLoop().run(stage.onResponse(video, response)), nullptr);
  EXPECT_EQ(response->status.code, kBlockedStatus);
  EXPECT_EQ(response->failureReason, "Response stopped by a block rule (the server answered 206)");
  // The snapshot a capture keeps is the report.
  EXPECT_EQ(response->detachedCopy()->status.code, kBlockedStatus);

  Localizations::setChosenLanguage([] { return std::optional<std::string>("zh"); });
  auto more = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/ads/2.js");
  TestLoop().run(stage.onRequest(more));
  EXPECT_EQ(more->response->status.reasonPhrase, "已拦截");
  EXPECT_EQ(more->response->failureReason, "请求已被拦截规则拦截，没有发出");
  Localizations::setChosenLanguage(nullptr);
}
