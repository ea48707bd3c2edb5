// The capture budget's bookkeeping: which exchanges keep their bodies, what a released one keeps,
// what the count does when exchanges go on their own, and when memory is handed back.
#include "ui/shell_support.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/core/configuration.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/home_page.h"
#include "ui/ui_support.h"
#include "ui/core/scheduler.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A GET with its response of `bytes` body bytes, attached both ways.
std::shared_ptr<HttpRequest> exchange(int n, std::size_t bytes, const std::string& type = "image/png") {
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/item/" + std::to_string(n));
  request->requestId = "id-" + std::to_string(n);
  request->headers.add("Accept", "*/*");
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->requestId = request->requestId;
  response->headers.add("Content-Type", type);
  response->headers.add("Content-Length", std::to_string(bytes));
  response->packageSize = static_cast<std::int64_t>(bytes);
  response->body = Bytes(bytes, 0x5A);
  response->request = request;
  request->response = response;
  return request;
}

void admit(CaptureBudget& budget, const std::shared_ptr<HttpRequest>& request) {
  budget.admitRequest(request);
  budget.admitResponse(request);
}

std::string releasedPattern(const std::vector<std::shared_ptr<HttpRequest>>& list) {
  std::string out;
  for (const auto& r : list) out += CaptureBudget::released(*r) ? 'R' : 'H';
  return out;
}

}  // namespace

TEST(CaptureBudget, TheSettingGivesTheBudget) {
  struct Case {
    std::optional<long long> setting;
    std::size_t bytes;
  };
  const Case cases[] = {
      {std::nullopt, 512 * kMiB}, {64, 64 * kMiB}, {1, kMiB}, {0, 512 * kMiB}, {-3, 512 * kMiB}, {4096, 4096 * kMiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureBudget::limitOf(c.setting), c.bytes) << c.setting.value_or(-999);
  }
}

// The oldest exchanges by arrival lose their bodies first; the count never stays above the
// budget; an exchange's response that arrives after its release loses its body at once.
TEST(CaptureBudget, TheOldestLoseTheirBodiesFirst) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<std::size_t> sizes;  // response bodies, in arrival order
    const char* released;            // R released, H held
  };
  const Case cases[] = {
      {"within", 10 * kMiB, {kMiB, kMiB, kMiB}, "HHH"},
      {"exactly full", 3 * kMiB, {kMiB, kMiB, kMiB}, "HHH"},
      {"one beyond", 3 * kMiB, {kMiB, kMiB, kMiB, kMiB}, "RHHH"},
      {"a large newcomer", 3 * kMiB, {kMiB, kMiB, kMiB, 2 * kMiB}, "RRHH"},
      {"small ones stay behind a large one", 3 * kMiB, {3 * kMiB, 10, 10}, "RHH"},
      {"one larger than the budget", 2 * kMiB, {kMiB, 3 * kMiB}, "RR"},
      {"no budget at all", 0, {1, 1}, "RR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureBudget budget(c.limit);
    std::vector<std::shared_ptr<HttpRequest>> list;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      list.push_back(exchange(int(i), c.sizes[i]));
      admit(budget, list.back());
      EXPECT_LE(budget.held(), c.limit);
    }
    EXPECT_EQ(releasedPattern(list), c.released);
    std::size_t held = 0;
    for (const auto& r : list) held += r->response->body ? r->response->body->size() : 0;
    EXPECT_EQ(budget.held(), held) << "the count is what the bodies hold";
  }
}

TEST(CaptureBudget, AReleasedExchangeKeepsAllButItsBodies) {
  CaptureBudget budget(kMiB);
  auto old = exchange(1, kMiB, "video/mp4");
  old->body = Bytes(100, 1);  // a request body too
  admit(budget, old);
  auto second = exchange(2, kMiB);
  admit(budget, second);
  ASSERT_TRUE(CaptureBudget::released(*old));
  EXPECT_TRUE(CaptureBudget::released(*old->response)) << "through its request";
  EXPECT_FALSE(old->body);
  EXPECT_FALSE(old->response->body);
  EXPECT_EQ(old->requestUrl(), "http://a.test/item/1");
  EXPECT_EQ(old->method, HttpMethod::get);
  EXPECT_EQ(old->headers.get("Accept"), "*/*");
  EXPECT_EQ(old->response->status.code, 200);
  EXPECT_EQ(old->response->contentType(), ContentType::video);
  EXPECT_EQ(old->response->contentLength(), static_cast<std::int64_t>(kMiB));
  EXPECT_EQ(old->response->packageSize, static_cast<std::int64_t>(kMiB));
  EXPECT_EQ(budget.held(), kMiB);

  // A response that comes after the release has no body kept.
  auto late = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/late");
  budget.admitRequest(late);
  auto third = exchange(3, kMiB);
  auto fourth = exchange(4, kMiB);
  admit(budget, third);
  admit(budget, fourth);
  ASSERT_TRUE(CaptureBudget::released(*late));
  late->response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  late->response->body = Bytes(kMiB, 2);
  budget.admitResponse(late);
  EXPECT_FALSE(late->response->body);
  EXPECT_EQ(budget.held(), kMiB);

  // A message the budget never saw was never released.
  EXPECT_FALSE(CaptureBudget::released(*exchange(9, 10)));
  EXPECT_FALSE(CaptureBudget::released(HttpResponse(HttpStatus::valueOf(200))));
}

// Exchanges that go (a cleared list, a deleted row) give their share back, so later ones keep
// their bodies; the order's leftovers stay bounded.
TEST(CaptureBudget, GoneExchangesGiveTheirShareBack) {
  CaptureBudget budget(3 * kMiB);
  std::vector<std::shared_ptr<HttpRequest>> list;
  for (int i = 0; i < 3; ++i) {
    list.push_back(exchange(i, kMiB));
    admit(budget, list.back());
  }
  EXPECT_EQ(budget.alive(), 3u);
  list.erase(list.begin());  // the oldest deleted
  EXPECT_EQ(budget.held(), 2 * kMiB);
  list.push_back(exchange(3, kMiB));
  admit(budget, list.back());
  EXPECT_EQ(releasedPattern(list), "HHH");
  list.clear();
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.alive(), 0u);

  // Exchanges seen and dropped at once, as a request listed twice is, leave no growing queue.
  auto kept = exchange(100, 10);
  admit(budget, kept);
  for (int i = 0; i < 20000; ++i) admit(budget, exchange(200 + i, 10));
  EXPECT_LE(budget.queued(), 2 * budget.alive() + 1030);
  EXPECT_EQ(budget.held(), 10u);
}

TEST(CaptureBudget, MemoryIsHandedBackAfterALargeRelease) {
  CaptureBudget budget(4 * kMiB);
  int handed = 0;
  budget.setGiveBack([&handed] { ++handed; });
  std::vector<std::shared_ptr<HttpRequest>> list;
  // Releases below the mark hand nothing back; reaching it hands back once.
  for (int i = 0; i < 4 + 63; ++i) {
    list.push_back(exchange(i, kMiB));
    admit(budget, list.back());
  }
  EXPECT_EQ(handed, 0);
  list.push_back(exchange(1000, kMiB));
  admit(budget, list.back());
  EXPECT_EQ(handed, 1);
  // A lower budget releases at once.
  budget.setLimit(kMiB);
  EXPECT_EQ(budget.held(), kMiB);
  EXPECT_EQ(handed, 1) << "3 MiB is no large release";

  // Clearing a list of 64 MiB: the next settle hands back.
  CaptureBudget roomy(1024 * kMiB);
  roomy.setGiveBack([&handed] { ++handed; });
  std::vector<std::shared_ptr<HttpRequest>> many;
  for (int i = 0; i < 64; ++i) {
    many.push_back(exchange(i, kMiB));
    admit(roomy, many.back());
  }
  roomy.settle();
  EXPECT_EQ(handed, 1);
  many.clear();
  roomy.settle();
  EXPECT_EQ(handed, 2);
}

// Through the bridge: exchanges reported by the engine are admitted before the screens hear of
// them, the response's body counts once it is attached.
TEST(CaptureBudget, TheBridgeAdmitsWhatItHandsOver) {
  CaptureBudget budget(2 * kMiB);
  CaptureStore store(budget);
  CaptureBridge bridge(store);
  std::vector<std::shared_ptr<HttpRequest>> held;
  QObject::connect(&store, &CaptureStore::added, [&held](const std::shared_ptr<HttpRequest>& r) { held.push_back(r); });
  for (int i = 0; i < 4; ++i) {
    auto request = exchange(i, kMiB);
    auto response = request->response;
    request->response.reset();
    bridge.listener()->onRequest(request);
    bridge.listener()->onResponse(response);
  }
  ASSERT_TRUE(ui_test::waitUntil([&] { return held.size() == 4 && held.back()->response; }));
  EXPECT_EQ(releasedPattern(held), "RRHH");
  EXPECT_EQ(budget.held(), 2 * kMiB);
}

// The store's list keeps at most its bound: the oldest go with their rows, a hundredth at a time
// (here the bound is small, so one at a time), and the count tip follows.
TEST(CaptureBudget, TheMasterListDropsItsOldest) {
  TempDir dir;
  AppConfiguration settings(dir.path() / "UiConfig", dir.path());
  EngineHandle engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1});
  ManualScheduler clock;
  ui_test::ShellObjects shell;
  CaptureStore store(shell.budget);
  HomePageState home(engine, settings, shell.context(settings), store, clock);
  CaptureViewState& view = home.ensureSequence();
  view.model().search(SearchModel());
  struct Case {
    std::size_t bound;
    int fed;
    std::size_t listed;
  };
  const Case cases[] = {{5, 5, 5}, {5, 6, 5}, {5, 12, 5}, {200, 201, 198}, {200, 260, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bound) + " / " + std::to_string(c.fed));
    home.onClearAllRequest();
    store.setMaxCaptured(c.bound);
    std::vector<std::shared_ptr<HttpRequest>> fed;
    for (int i = 0; i < c.fed; ++i) {
      fed.push_back(exchange(i, 10));
      store.report(fed.back());
    }
    ASSERT_EQ(home.capturedRequests().size(), c.listed);
    EXPECT_EQ(view.model().viewCount(), c.listed);
    EXPECT_EQ(home.capturedRequests().back(), fed.back()) << "the newest stay";
    EXPECT_EQ(home.capturedRequests().front(), fed[fed.size() - c.listed]);
    EXPECT_EQ(view.model().viewRequests.front(), fed[fed.size() - c.listed]);
    clock.advance(CaptureList::kRepaintDelay);
    EXPECT_EQ(home.operationTip.value(), QStringLiteral("[%1]").arg(c.listed)) << "the tip tells what is held";
  }
}
