// The live capture feed through the real bridge and store, the home page's state and the capture
// list on screen: what one hand-over of the bridge does to the list (its rows in one insert, a response
// updating only its own row), in which order rows appear, and what the memory budget and the
// list's bound do within a batch.
#include <gtest/gtest.h>

#include <QAbstractItemModel>

#include "support/temp_dir.h"
#include "ui/core/configuration.h"
#include "ui/engine/capture_bridge.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"
#include "ui/engine/engine_handle.h"
#include "ui/shell/home_page.h"
#include "ui/shell/capture/capture_view.h"
#include "ui/shell/capture/previewer.h"
#include "ui/shell_support.h"
#include "ui/ui_support.h"
#include "ui/core/scheduler.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// An exchange as the engine reports it: the request, and its response kept apart until reported.
struct Exchange {
  std::shared_ptr<HttpRequest> request;
  std::shared_ptr<HttpResponse> response;
};

Exchange exchange(const std::string& path, int status, const std::string& type, std::size_t bodyBytes = 4) {
  Exchange e;
  e.request = std::make_shared<HttpRequest>(HttpMethod::get, "http://feed.test/" + path);
  e.request->requestId = newRequestId();
  e.response = std::make_shared<HttpResponse>(HttpStatus::valueOf(status));
  e.response->requestId = e.request->requestId;
  e.response->headers.add("Content-Type", type);
  e.response->body = Bytes(bodyBytes, 0x41);
  e.response->request = e.request;
  return e;
}

// What the list on screen was told, signal by signal.
struct ListSignals {
  std::vector<std::pair<int, int>> inserts;  // first, last
  std::vector<std::pair<int, int>> changes;  // top row, bottom row
  int resets = 0;

  explicit ListSignals(QAbstractItemModel& model) {
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) { inserts.emplace_back(first, last); });
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [this](const QModelIndex& top, const QModelIndex& bottom) { changes.emplace_back(top.row(), bottom.row()); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
  }
  void clear() {
    inserts.clear();
    changes.clear();
    resets = 0;
  }
};

// The home page's state fed by a real bridge, with the capture list shown; the view's delayed
// repaint is held back (a manual clock), so only the feed's own updates reach the list.
class CaptureBridgeFeed : public ::testing::Test {
 protected:
  CaptureBridgeFeed()
      : settings(dir.path() / "UiConfig", dir.path()),
        engine(EngineOptions{dir.path() / "settings", dir.path() / "support", 1}),
        store(budget),
        bridge(store),
        home(engine, settings, shell.context(settings), store, clock),
        view(home.ensureSequence()),
        screen(view) {
    QObject::connect(&store, &CaptureStore::batchEnded, [this] { ++batches; });
    screen.resize(900, 500);
    screen.show();
  }

  void filter(std::optional<ContentType> content) {
    SearchModel model = defaultSearchModel();
    model.responseContentType = content;
    home.search(model);
    list.clear();
  }
  // Reports from the engine's side; they reach the UI thread at the next hand-over.
  void reportRequests(const std::vector<Exchange>& exchanges) {
    for (const auto& e : exchanges) bridge.listener()->onRequest(e.request);
  }
  void reportResponses(const std::vector<Exchange>& exchanges) {
    for (const auto& e : exchanges) bridge.listener()->onResponse(e.response);
  }
  bool handOver(int count) {
    return ui_test::waitUntil([&] { return batches >= count; });
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> paths;
    const QAbstractItemModel& model = view.listModel();
    for (int i = 0; i < model.rowCount(); ++i) {
      paths.push_back(view.listModel().requestAt(i)->requestUrl().substr(std::string("http://feed.test/").size()));
    }
    return paths;
  }

  TempDir dir;
  AppConfiguration settings;
  EngineHandle engine;
  ManualScheduler clock;
  ui_test::ShellObjects shell;  // its budget is the default 512 MiB
  CaptureBudget& budget = shell.budget;
  CaptureStore store;
  CaptureBridge bridge;
  HomePageState home;
  CaptureViewState& view;
  CaptureView screen;
  ListSignals list{view.listModel()};
  int batches = 0;
};

std::vector<Exchange> mixed() {
  return {exchange("v0.mp4", 200, "video/mp4"), exchange("i1.png", 200, "image/png"),
          exchange("v2.mp4", 403, "video/mp4"), exchange("p3.html", 200, "text/html"),
          exchange("v4.mp4", 200, "video/mp4"), exchange("i5.png", 206, "image/png")};
}

// A burst is one hand-over: its rows enter the list in one insert, in the order in which they
// became visible; a request is offered to the view before its response is attached to it (so a
// 403 whose response came in the same burst is still shown at request time with "All").
TEST_F(CaptureBridgeFeed, ABurstIsOneInsertInTheOrderRowsBecameVisible) {
  struct Case {
    const char* name;
    std::optional<ContentType> content;
    bool responsesLater;  // in a hand-over of their own
    bool reversed;        // the responses in the reverse order
    std::vector<std::string> rows;
    std::vector<std::pair<int, int>> firstInserts, laterInserts, laterChanges;
  };
  const std::vector<std::string> all = {"v0.mp4", "i1.png", "v2.mp4", "p3.html", "v4.mp4", "i5.png"};
  const Case cases[] = {
      {"all, one burst", std::nullopt, false, false, all, {{0, 5}}, {}, {}},
      {"all, responses later: each shown row is updated alone",
       std::nullopt,
       true,
       false,
       all,
       {{0, 5}},
       {},
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
      {"video, one burst: shown at response time",
       ContentType::video,
       false,
       false,
       {"v0.mp4", "v4.mp4"},
       {{0, 1}},
       {},
       {}},
      {"video, responses later", ContentType::video, true, false, {"v0.mp4", "v4.mp4"}, {}, {{0, 1}}, {}},
      {"video, responses later and reversed: their order",
       ContentType::video,
       true,
       true,
       {"v4.mp4", "v0.mp4"},
       {},
       {{0, 1}},
       {}},
      {"image", ContentType::image, false, false, {"i1.png", "i5.png"}, {{0, 1}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.onClearAllRequest();
    filter(c.content);
    std::vector<Exchange> exchanges = mixed();
    std::vector<Exchange> answers = exchanges;
    if (c.reversed) std::reverse(answers.begin(), answers.end());
    const int before = batches;
    reportRequests(exchanges);
    if (!c.responsesLater) reportResponses(answers);
    ASSERT_TRUE(handOver(before + 1));
    EXPECT_EQ(batches, before + 1) << "everything reported before the hand-over is one batch";
    EXPECT_EQ(list.inserts, c.firstInserts);
    EXPECT_TRUE(list.changes.empty()) << "rows inserted with their response need no update";
    if (c.responsesLater) {
      list.clear();
      reportResponses(answers);
      ASSERT_TRUE(handOver(before + 2));
      EXPECT_EQ(list.inserts, c.laterInserts);
      EXPECT_EQ(list.changes, c.laterChanges);
    }
    EXPECT_EQ(list.resets, 0) << "a batch never resets the list";
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(home.capturedRequests().size(), exchanges.size());
    for (int i = 0; i < view.listModel().rowCount(); ++i) {
      const auto request = view.listModel().requestAt(i);
      ASSERT_TRUE(request->response) << i;
      EXPECT_EQ(request->response->request.lock(), request);
    }
  }
}

// The count tip, the selection and the delayed repaint stay as they were: the tip is sent as a
// burst begins and again with the repaint, the selection survives later batches.
TEST_F(CaptureBridgeFeed, TheTipTheSelectionAndTheRepaintFollowTheBatches) {
  filter(std::nullopt);
  std::vector<Exchange> first = mixed();
  reportRequests(first);
  ASSERT_TRUE(handOver(1));
  ASSERT_EQ(view.listModel().rowCount(), 6);
  EXPECT_EQ(home.operationTip.value(), "[1]") << "the count as the burst began";
  list.clear();
  const auto selected = view.listModel().requestAt(1);
  view.model().prepareRow(*selected);
  (*view.model().checkedById)[selected->requestId] = true;
  EXPECT_TRUE(view.rows().state(selected).look().selected);

  std::vector<Exchange> second = {exchange("late7.mp4", 200, "video/mp4"), exchange("late8.mp4", 200, "video/mp4")};
  reportRequests(second);
  reportResponses(first);
  ASSERT_TRUE(handOver(2));
  EXPECT_EQ(list.inserts, (std::vector<std::pair<int, int>>{{6, 7}}));
  EXPECT_EQ(list.changes.size(), 6u);
  EXPECT_EQ(home.operationTip.value(), "[1]") << "a repaint is pending: nothing more is sent";
  EXPECT_TRUE(view.model().checked(selected->requestId));
  EXPECT_TRUE(view.rows().state(selected).look().selected);

  clock.advance(CaptureList::kRepaintDelay);
  EXPECT_EQ(home.operationTip.value(), "[8]");
  EXPECT_TRUE(view.rows().state(view.listModel().requestAt(1)).look().selected) << "a row made anew";
  EXPECT_FALSE(screen.showsIdle());
}

// An idle view's first frame is the idle text alone: the list and the preview pane are built right
// after it, and the pane, hidden, loads no player though the media filter wants one.
TEST_F(CaptureBridgeFeed, TheListAndThePaneAreBuiltAfterTheIdleFirstFrame) {
  filter(ContentType::video);
  CaptureView idle(view);
  EXPECT_EQ(idle.findChild<CaptureListView*>(), nullptr);
  EXPECT_EQ(idle.findChild<PreviewerView*>(), nullptr);
  idle.resize(900, 500);
  idle.show();
  ASSERT_TRUE(ui_test::waitUntil([&] { return idle.findChild<PreviewerView*>() != nullptr; }));
  EXPECT_NE(idle.findChild<CaptureListView*>(), nullptr);
  EXPECT_TRUE(idle.showsIdle());
  ASSERT_NE(view.previewer().state(), nullptr);
  EXPECT_EQ(view.previewer().state()->player(), nullptr);

  // The first row shows the list, and the pane with the idle player under its hint.
  const std::vector<Exchange> video = {exchange("v0.mp4", 200, "video/mp4")};
  reportRequests(video);
  reportResponses(video);
  ASSERT_TRUE(handOver(1));
  clock.advance(CaptureList::kRepaintDelay);
  ASSERT_TRUE(ui_test::waitUntil([&] { return !idle.showsIdle(); }));
  EXPECT_NE(view.previewer().state()->player(), nullptr);
}

// The budget's releases keep working within a batch: the oldest exchanges lose their bodies as
// the newer ones of the same burst are admitted, keep their rows, and a response arriving after
// its exchange was released has no body kept.
TEST_F(CaptureBridgeFeed, TheBudgetReleasesTheOldestWithinABatch) {
  budget.setLimit(2 * kMiB);
  filter(std::nullopt);
  std::vector<Exchange> burst;
  for (int i = 0; i < 4; ++i) burst.push_back(exchange("big" + std::to_string(i), 200, "image/png", kMiB));
  reportRequests(burst);
  reportResponses(burst);
  ASSERT_TRUE(handOver(1));
  auto pattern = [this] {
    std::string out;
    for (const auto& r : home.capturedRequests()) out += CaptureBudget::released(*r) ? 'R' : 'H';
    return out;
  };
  EXPECT_EQ(pattern(), "RRHH");
  EXPECT_EQ(budget.held(), 2 * kMiB);
  EXPECT_EQ(list.inserts, (std::vector<std::pair<int, int>>{{0, 3}})) << "released exchanges keep their rows";

  // Two more whose responses come a batch later: the two held before are released by them, the
  // first of the new ones by its own successor's response.
  std::vector<Exchange> more = {exchange("big4", 200, "image/png", kMiB), exchange("big5", 200, "image/png", kMiB)};
  reportRequests(more);
  ASSERT_TRUE(handOver(2));
  reportResponses(more);
  ASSERT_TRUE(handOver(3));
  EXPECT_EQ(pattern(), "RRRRHH");
  EXPECT_EQ(budget.held(), 2 * kMiB);
  EXPECT_EQ(view.listModel().rowCount(), 6);
  EXPECT_EQ(list.changes, (std::vector<std::pair<int, int>>{{4, 4}, {5, 5}}));

  // A response reported for an exchange already released loses its body at once.
  Exchange early = exchange("early", 200, "image/png", kMiB);
  reportRequests({early});
  ASSERT_TRUE(handOver(4));
  std::vector<Exchange> flood;
  for (int i = 0; i < 3; ++i) flood.push_back(exchange("flood" + std::to_string(i), 200, "image/png", kMiB));
  reportRequests(flood);
  reportResponses(flood);
  reportResponses({early});
  ASSERT_TRUE(handOver(5));
  const auto listed = store.request(early.request->requestId);
  ASSERT_TRUE(listed && listed->response);
  EXPECT_TRUE(CaptureBudget::released(*listed));
  EXPECT_FALSE(listed->response->body);
  EXPECT_LE(budget.held(), 2 * kMiB);
}

// The master list's bound within a batch: the oldest hundredth goes as the bound is passed (the
// list on screen is redrawn for it), and the rest of the batch is inserted after it, so the list
// shows exactly the view.
TEST_F(CaptureBridgeFeed, TheBoundDropsTheOldestWithinABatch) {
  filter(std::nullopt);
  store.setMaxCaptured(200);
  std::vector<Exchange> burst;
  for (int i = 0; i < 250; ++i) burst.push_back(exchange("n" + std::to_string(i), 200, "text/html"));
  reportRequests(burst);
  ASSERT_TRUE(handOver(1));
  // Each time the list holds 201 it keeps its newest 198: 250 leave 199.
  ASSERT_EQ(home.capturedRequests().size(), 199u);
  ASSERT_EQ(view.listModel().rowCount(), 199);
  EXPECT_GE(list.resets, 1);
  ASSERT_FALSE(list.inserts.empty());
  EXPECT_EQ(list.inserts.back().second, 198);
  for (int i = 0; i < 199; ++i) {
    ASSERT_EQ(view.listModel().requestAt(i), view.model().viewRequests[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_EQ(rows().front(), "n51");
  EXPECT_EQ(rows().back(), "n249");

  // Their responses update their own rows, in the view as it is now.
  list.clear();
  reportResponses(std::vector<Exchange>(burst.end() - 3, burst.end()));
  ASSERT_TRUE(handOver(2));
  EXPECT_EQ(list.changes, (std::vector<std::pair<int, int>>{{196, 196}, {197, 197}, {198, 198}}));
  EXPECT_TRUE(list.inserts.empty());
}

}  // namespace
