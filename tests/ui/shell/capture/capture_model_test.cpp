#include <gtest/gtest.h>

#include <functional>

#include "ui/shell/search_model.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/capture_store.h"
#include "ui/shell/capture/capture_list_model.h"
#include "ui/core/listenable_list.h"
#include "ui/core/scheduler.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;

namespace {

std::shared_ptr<HttpRequest> request(HttpMethod method, const std::string& url, std::string body = "",
                                     std::vector<std::pair<std::string, std::string>> headers = {},
                                     std::optional<std::string> process = {}) {
  auto r = std::make_shared<HttpRequest>(method, url);
  for (auto& [n, v] : headers) r->headers.add(n, v);
  if (!body.empty()) r->body = Bytes(body.begin(), body.end());
  if (process) r->processInfo = std::make_shared<ProcessInfo>(*process + ".exe", *process, "/x/" + *process);
  r->requestId = newRequestId();
  return r;
}

std::shared_ptr<HttpResponse> respond(const std::shared_ptr<HttpRequest>& r, int status, const std::string& type,
                                      std::string body = "") {
  auto resp = std::make_shared<HttpResponse>(HttpStatus::valueOf(status));
  if (!type.empty()) resp->headers.add("Content-Type", type);
  if (!body.empty()) resp->body = Bytes(body.begin(), body.end());
  resp->request = r;
  r->response = resp;
  return resp;
}

TEST(SearchModel, FilterFollowsItsCriteriaInOrder) {
  auto video =
      request(HttpMethod::get, "https://Cdn.Example.com/Clip.mp4?x=1", "", {{"X-Token", "Abc"}}, "WeChatAppEx");
  respond(video, 200, "video/mp4", "payload");
  auto forbidden = request(HttpMethod::get, "https://cdn.example.com/f.mp4");
  respond(forbidden, 403, "video/mp4");
  auto pending =
      request(HttpMethod::post, "https://api.example.com/up", "Hello Body", {{"Content-Type", "application/json"}});

  struct Case {
    const char* name;
    std::function<void(SearchModel&)> set;
    std::shared_ptr<HttpRequest> exchange;
    bool passes;
  };
  const Case cases[] = {
      {"empty model", [](SearchModel&) {}, pending, true},
      {"a blank keyword alone is empty", [](SearchModel& m) { m.keyword = "   "; }, pending, true},
      {"a blank keyword with a criterion is searched with its blanks",
       [](SearchModel& m) {
         m.keyword = "  ";
         m.requestMethod = HttpMethod::post;
       },
       pending, false},
      {"default model: no response yet", [](SearchModel& m) { m = defaultSearchModel(); }, pending, false},
      {"default model: video 403", [](SearchModel& m) { m = defaultSearchModel(); }, forbidden, false},
      {"default model: video 200", [](SearchModel& m) { m = defaultSearchModel(); }, video, true},
      {"exceptStatusCode alone lets a pending request pass", [](SearchModel& m) { m.exceptStatusCode = 403; }, pending,
       true},
      {"status code needs a response", [](SearchModel& m) { m.statusCode = 200; }, pending, false},
      {"process name without a process", [](SearchModel& m) { m.processInfoName = "WeChatAppEx"; }, pending, false},
      {"process name matches", [](SearchModel& m) { m.processInfoName = "WeChatAppEx"; }, video, true},
      {"request content type", [](SearchModel& m) { m.requestContentType = ContentType::json; }, pending, true},
      {"keyword with no options does not restrict",
       [](SearchModel& m) {
         m.keyword = "zzz";
         m.searchOptions.clear();
       },
       video, true},
      {"url ignores case", [](SearchModel& m) { m.keyword = "CLIP.MP4"; }, video, true},
      {"url misses", [](SearchModel& m) { m.keyword = "nothing"; }, video, false},
      {"method matches whole",
       [](SearchModel& m) {
         m.keyword = "get";
         m.searchOptions = {Option::method};
       },
       video, true},
      {"method prefix does not",
       [](SearchModel& m) {
         m.keyword = "ge";
         m.searchOptions = {Option::method};
       },
       video, false},
      {"request body keeps case",
       [](SearchModel& m) {
         m.keyword = "hello";
         m.searchOptions = {Option::requestBody};
       },
       pending, false},
      {"request body",
       [](SearchModel& m) {
         m.keyword = "Body";
         m.searchOptions = {Option::requestBody};
       },
       pending, true},
      {"response body without response",
       [](SearchModel& m) {
         m.keyword = "a";
         m.searchOptions = {Option::responseBody};
       },
       pending, false},
      {"response body",
       [](SearchModel& m) {
         m.keyword = "pay";
         m.searchOptions = {Option::responseBody};
       },
       video, true},
      {"response content type keeps case",
       [](SearchModel& m) {
         m.keyword = "VIDEO";
         m.searchOptions = {Option::responseContentType};
       },
       video, false},
      {"header name in any case",
       [](SearchModel& m) {
         m.keyword = "x-token";
         m.searchOptions = {Option::requestHeader};
       },
       video, true},
      {"header name must match whole",
       [](SearchModel& m) {
         m.keyword = "x-tok";
         m.searchOptions = {Option::requestHeader};
       },
       video, false},
      {"header value keeps case",
       [](SearchModel& m) {
         m.keyword = "abc";
         m.searchOptions = {Option::requestHeader};
       },
       video, false},
      {"header value",
       [](SearchModel& m) {
         m.keyword = "Ab";
         m.searchOptions = {Option::requestHeader};
       },
       video, true},
      {"response header without response",
       [](SearchModel& m) {
         m.keyword = "content-type";
         m.searchOptions = {Option::responseHeader};
       },
       pending, false},
      {"second option matches",
       [](SearchModel& m) {
         m.keyword = "pay";
         m.searchOptions = {Option::url, Option::responseBody};
       },
       video, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchModel model;
    c.set(model);
    EXPECT_EQ(model.filter(*c.exchange, c.exchange->response.get()), c.passes);
  }
}

TEST(SearchModel, TextForm) {
  SearchModel model = defaultSearchModel();
  EXPECT_EQ(model.toString(),
            "SearchModel{processInfoName:null,keyword: null, searchOptions: {Option.url}, responseContentType: "
            "ContentType.video, requestMethod: null, requestContentType: null, statusCode: null,exceptStatusCode:403}");
  model.addOption(Option::method);
  model.addOption(Option::url);
  model.requestMethod = HttpMethod::post;
  EXPECT_NE(model.toString().find("searchOptions: {Option.url, Option.method}, "), std::string::npos);
  EXPECT_NE(model.toString().find("requestMethod: HttpMethod.post,"), std::string::npos);
}

// Records what a listener is told.
struct Recorder : ListenerListEvent<std::shared_ptr<HttpRequest>> {
  std::vector<std::string> events;
  void sourceAware(const std::vector<std::shared_ptr<HttpRequest>>& s) override {
    events.push_back("aware " + std::to_string(s.size()));
  }
  void onAdd(const std::shared_ptr<HttpRequest>& r) override { events.push_back("add " + (r ? r->uri() : "null")); }
  void onRemove(const std::shared_ptr<HttpRequest>& r) override { events.push_back("remove " + r->uri()); }
  void onClear() override { events.push_back("clear"); }
  void onRemoveAll(const std::vector<std::shared_ptr<HttpRequest>>& items) override {
    events.push_back("removeAll " + std::to_string(items.size()));
  }
};

TEST(ListenableList, TellsItsListenersInOrder) {
  ListenableList<std::shared_ptr<HttpRequest>> list;
  list.add(request(HttpMethod::get, "http://a/1"));
  Recorder first, second;
  list.addListener(&first);
  list.addListener(&second);
  list.addListener(&first);  // registered already: ignored
  list.add(request(HttpMethod::get, "http://a/2"));
  list.add(nullptr);
  EXPECT_EQ(list.removeAt(2), nullptr);  // an absent element is not told
  list.removeAt(0);
  list.removeWhere([](const auto&) { return false; });  // nothing removed, nothing told
  list.add(request(HttpMethod::get, "http://a/3"));
  list.removeWhere([](const auto& r) { return r->uri() != "http://a/3"; });
  list.clear();
  EXPECT_THROW(list.removeAt(0), std::out_of_range);
  EXPECT_EQ(first.events, (std::vector<std::string>{"aware 1", "add http://a/2", "add null", "remove http://a/1",
                                                    "add http://a/3", "removeAll 1", "clear"}));
  EXPECT_EQ(second.events, first.events);
  list.removeListener(&first);
  list.add(request(HttpMethod::get, "http://a/4"));
  EXPECT_EQ(first.events.size(), 7u);
}

TEST(ListenableList, ChangingListenersDuringANotificationThrows) {
  ListenableList<std::shared_ptr<HttpRequest>> list;
  Recorder other;
  struct Meddler : ListenerListEvent<std::shared_ptr<HttpRequest>> {
    ListenableList<std::shared_ptr<HttpRequest>>* list;
    Recorder* other;
    bool add = true;
    void onAdd(const std::shared_ptr<HttpRequest>&) override {
      if (add)
        list->addListener(other);
      else
        list->removeListener(this);
    }
  } meddler;
  meddler.list = &list;
  meddler.other = &other;
  list.addListener(&meddler);
  EXPECT_THROW(list.add(request(HttpMethod::get, "http://a/1")), ConcurrentModificationError);
  meddler.add = false;
  EXPECT_THROW(list.add(request(HttpMethod::get, "http://a/2")), ConcurrentModificationError);
  EXPECT_EQ(list.listeners().size(), 1u) << "neither change was made";
  EXPECT_EQ(list.size(), 2u);
  list.addListener(&other);  // after the notification it works
  EXPECT_EQ(list.listeners().size(), 2u);
}

struct FakePreviewer : PreviewerHooks {
  std::vector<bool> ready;
  int cleared = 0;
  void setReadyVideo(bool r) override { ready.push_back(r); }
  void clearCurrentRequest() override { ++cleared; }
};

TEST(CaptureList, ChangeStateSendsOneTipAndRepaintsOncePerBurst) {
  CaptureBudget budget;
  CaptureStore store(budget);
  ManualScheduler clock;
  std::vector<QString> tips;
  CaptureList model(
      store, [&](const QString& t) { tips.push_back(t); }, clock);
  int repaints = 0;
  model.repaint = [&] { ++repaints; };
  model.viewRequests.push_back(request(HttpMethod::get, "http://a/1"));
  for (int i = 0; i < 10; ++i) {
    model.changeState();
    clock.advance(std::chrono::milliseconds(140));
    model.viewRequests.push_back(request(HttpMethod::get, "http://a/" + std::to_string(i + 2)));
  }
  EXPECT_EQ(tips, std::vector<QString>{"[1]"}) << "the count as the burst began";
  EXPECT_EQ(repaints, 0);
  clock.advance(std::chrono::milliseconds(100));  // 1500 ms after the first call
  EXPECT_EQ(repaints, 1);
  EXPECT_FALSE(model.repaintPending);
  model.changeState();
  EXPECT_EQ(tips.back(), "[11]");
  EXPECT_EQ(clock.pending(), 1u);
}

TEST(CaptureList, ARepaintAfterTheViewHasGoneIsDropped) {
  CaptureBudget budget;
  CaptureStore store(budget);
  ManualScheduler clock;
  int repaints = 0;
  {
    CaptureList model(store, {}, clock);
    model.repaint = [&] { ++repaints; };
    model.changeState();
  }
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(repaints, 0);
}

TEST(CaptureList, SearchRebuildsTheViewAndCleanEmptiesEverything) {
  CaptureBudget budget;
  CaptureStore store(budget);
  auto video = request(HttpMethod::get, "http://a/v.mp4");
  respond(video, 200, "video/mp4");
  auto image = request(HttpMethod::get, "http://a/i.png");
  respond(image, 200, "image/png");
  auto pending = request(HttpMethod::get, "http://a/p");
  for (auto& r : {video, image, pending}) store.report(r);
  int resets = 0;
  QObject::connect(&store, &CaptureStore::reset, [&resets] { ++resets; });
  std::vector<QString> tips;
  ManualScheduler clock;
  CaptureList model(
      store, [&](const QString& t) { tips.push_back(t); }, clock);
  FakePreviewer previewer;
  model.previewer = &previewer;
  int repaints = 0;
  model.repaint = [&] { ++repaints; };

  model.initState();
  ASSERT_EQ(model.viewCount(), 1u) << "the default filter: video";
  EXPECT_EQ(model.viewRequests.front(), video);
  SearchModel images;
  images.responseContentType = ContentType::image;
  model.search(images);
  EXPECT_EQ(model.viewRequests.front(), image);
  model.search(SearchModel());
  EXPECT_EQ(model.viewCount(), 3u);
  EXPECT_EQ(previewer.ready, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(previewer.cleared, 3);
  EXPECT_EQ(tips, (std::vector<QString>{"[1]", "[1]", "[3]"}));
  EXPECT_EQ(repaints, 3);

  model.clean();
  EXPECT_EQ(model.viewCount(), 0u);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(tips.back(), "[0]");
  EXPECT_EQ(resets, 1) << "the store's list was cleared";
  EXPECT_EQ(repaints, 4);
}

// The rows point at the master list's requests: whatever takes a request out of the list takes
// its row out of the view first, so no row outlives its request; a request the view shows that the
// list does not hold (the feed may show one it dropped as a duplicate) is kept by the view.
TEST(CaptureList, NoRowOutlivesItsRequest) {
  struct Case {
    const char* name;
    std::function<void(CaptureStore&, CaptureList&, const std::shared_ptr<HttpRequest>&)> drop;
  };
  const Case cases[] = {
      {"the model's removal", [](CaptureStore&, CaptureList& m, const auto& r) { m.remove({r}); }},
      {"the store's own removal", [](CaptureStore& store, CaptureList&, const auto& r) { store.remove({r}); }},
      {"clearing the list", [](CaptureStore& store, CaptureList&, const auto&) { store.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureBudget budget;
    CaptureStore store(budget);
    ManualScheduler clock;
    CaptureList model(store, {}, clock);
    auto kept = request(HttpMethod::get, "http://a/kept.mp4");
    respond(kept, 200, "video/mp4");
    store.report(kept);
    std::weak_ptr<HttpRequest> gone;
    {
      auto dropped = request(HttpMethod::get, "http://a/dropped.mp4");
      respond(dropped, 200, "video/mp4");
      store.report(dropped);
      gone = dropped;
      // Videos: a request without a response (below) is listed, not shown.
      model.search(defaultSearchModel());
      ASSERT_EQ(model.viewCount(), 2u);
      c.drop(store, model, dropped);
    }
    EXPECT_TRUE(gone.expired()) << "neither the list nor the view holds it";
    for (std::size_t i = 0; i < model.viewCount(); ++i) EXPECT_EQ(model.viewRequests[i], kept);
    EXPECT_FALSE(model.hasRequest(*request(HttpMethod::get, "http://a/dropped.mp4"))) << "its key left with it";
    auto later = request(HttpMethod::get, "http://a/later.mp4");
    store.report(later);  // listed, not shown
    ASSERT_TRUE(store.listed(*later));
    EXPECT_FALSE(model.hasRequest(*later)) << "a key listed later is not taken for the one that left";
    EXPECT_EQ(model.hasRequest(*kept), model.viewCount() == 1) << "the row left shows its key";
  }

  CaptureBudget budget;
  CaptureStore store(budget);
  ManualScheduler clock;
  CaptureList model(store, {}, clock);
  model.search(SearchModel());
  std::weak_ptr<HttpRequest> outsider;
  {
    auto unlisted = request(HttpMethod::get, "http://a/unlisted.mp4");
    outsider = unlisted;
    model.addResponse(respond(unlisted, 200, "video/mp4"));
    model.addRequest(unlisted);
  }
  ASSERT_FALSE(outsider.expired()) << "the view keeps what the list does not hold";
  EXPECT_EQ(model.viewRequests[0]->requestUrl(), "http://a/unlisted.mp4");
  model.search(SearchModel());
  EXPECT_TRUE(outsider.expired()) << "and lets it go with its row";
}

// A filter change fills the view's tables anew in the storage of the last one: a key or a row of
// an earlier filter is never found in a later one, and the answered rows are those of the view as
// it is.
TEST(CaptureList, EachFilterFindsOnlyItsOwnRowsAndKeys) {
  CaptureBudget budget;
  CaptureStore store(budget);
  ManualScheduler clock;
  CaptureList model(store, {}, clock);
  std::vector<std::shared_ptr<HttpRequest>> videos, images;
  for (int i = 0; i < 300; ++i) {
    auto r = request(HttpMethod::get, "http://a/" + std::to_string(i) + (i % 3 == 0 ? ".png" : ".mp4"));
    store.report(r);
    model.noteResponse(*respond(r, 200, i % 3 == 0 ? "image/png" : "video/mp4"));
    (i % 3 == 0 ? images : videos).push_back(r);
  }
  SearchModel video = defaultSearchModel();
  SearchModel image = defaultSearchModel();
  image.responseContentType = ContentType::image;
  for (const SearchModel& m : {video, SearchModel(), image, video, image}) {
    model.search(m);
    const bool all = m.isEmpty();
    const bool showsImages = all || m.responseContentType == ContentType::image;
    const bool showsVideos = all || m.responseContentType == ContentType::video;
    ASSERT_EQ(model.viewCount(), (showsImages ? images.size() : 0) + (showsVideos ? videos.size() : 0));
    for (const auto& r : images) EXPECT_EQ(model.hasRequest(*r), showsImages) << r->requestUrl();
    for (const auto& r : videos) EXPECT_EQ(model.hasRequest(*r), showsVideos) << r->requestUrl();
    for (std::size_t i = 0; i < model.viewCount(); i += 37) {
      EXPECT_EQ(model.rowOf(*model.viewRequests[i]), i);
    }
    model.noteAnswered(*images.back());
    model.noteAnswered(*videos.front());
    std::vector<std::size_t> answered;
    if (showsImages) answered.push_back(model.rowOf(*images.back()));
    if (showsVideos) answered.push_back(model.rowOf(*videos.front()));
    EXPECT_EQ(model.takeAnswered(), answered);
  }
}

}  // namespace
