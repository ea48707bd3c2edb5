// The capture store on its own: what it lists and holds, what it tells its subscribers and in
// which order, its bound and its owner's admission.
#include "ui/engine/capture_store.h"

#include <gtest/gtest.h>

#include "ui/engine/capture_budget.h"

using namespace lumiqo;
using namespace lumiqo::ui;

namespace {

std::shared_ptr<HttpRequest> request(const std::string& path) {
  auto r = std::make_shared<HttpRequest>(HttpMethod::get, "http://store.test/" + path);
  r->requestId = newRequestId();
  return r;
}

std::shared_ptr<HttpResponse> responseOf(const std::shared_ptr<HttpRequest>& r, int status = 200) {
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(status));
  response->requestId = r->requestId;
  return response;
}

// The engine's report of an exchange's event, as the bridge hands it over.
EngineEvent event(const std::shared_ptr<HttpMessage>& message) {
  EngineEvent e;
  e.kind = message->isRequest() ? EngineEvent::Kind::request : EngineEvent::Kind::response;
  e.requestId = message->requestId;
  e.message = message;
  return e;
}

// What a subscriber hears, one word per signal: "+path", "~path" (reported again), "=path"
// (answered), "-path" for each removed, "reset", "end".
struct Heard {
  std::vector<std::string> said;
  explicit Heard(CaptureStore& store) {
    auto path = [](const std::shared_ptr<HttpRequest>& r) { return r->requestUrl().substr(18); };
    QObject::connect(&store, &CaptureStore::added, [this, path](const auto& r) { said.push_back("+" + path(r)); });
    QObject::connect(&store, &CaptureStore::updated, [this, path](const auto& r, CaptureStore::Change change) {
      said.push_back((change == CaptureStore::Change::answered ? "=" : "~") + path(r));
    });
    QObject::connect(&store, &CaptureStore::removed, [this, path](const RequestList& rs) {
      for (const auto& r : rs) said.push_back("-" + path(r));
    });
    QObject::connect(&store, &CaptureStore::reset, [this] { said.push_back("reset"); });
    QObject::connect(&store, &CaptureStore::batchEnded, [this] { said.push_back("end"); });
  }
};

// One hand-over: each report told in order, a response attached to the request object told
// before it, a report again of a request the same object; the batch ends once.
TEST(CaptureStore, AHandOverIsToldInOrderAndAttachesToTheRequestsTold) {
  CaptureBudget budget;
  CaptureStore store(budget);
  Heard heard(store);
  auto a = request("a");
  auto b = request("b");
  auto unknown = request("unknown");
  std::vector<EngineEvent> batch = {event(a->detachedCopy()), event(b->detachedCopy()),   event(responseOf(b)),
                                    event(a->detachedCopy()), event(responseOf(unknown)), event(responseOf(a, -2))};
  store.take(batch);
  EXPECT_EQ(heard.said, (std::vector<std::string>{"+a", "+b", "=b", "~a", "=a", "end"}))
      << "a response nobody reported a request for is told to no one";
  ASSERT_EQ(store.size(), 2u);
  const auto listedA = store.requests()[0];
  EXPECT_EQ(store.request(a->requestId), listedA);
  ASSERT_NE(listedA->response, nullptr);
  EXPECT_EQ(listedA->response->status.code, -2);
  EXPECT_EQ(listedA->response->request.lock(), listedA);
  EXPECT_EQ(budget.alive(), 2u) << "both admitted, once each";
}

// The owner's admission decides what is listed; a request it declines is still held until its
// response, told when answered (a view may show it then), and offered again when reported again.
TEST(CaptureStore, ADeclinedRequestIsHeldUntilItsResponseAndOfferedAgain) {
  CaptureBudget budget;
  CaptureStore store(budget);
  Heard heard(store);
  bool admit = false;
  store.setAdmission([&admit](const HttpRequest&) { return admit; });
  std::weak_ptr<HttpRequest> declined;
  {
    auto r = request("declined");
    declined = r;
    std::vector<EngineEvent> first = {event(r)};
    store.take(first);
  }
  EXPECT_EQ(store.size(), 0u);
  ASSERT_FALSE(declined.expired()) << "held while its response is to come";
  auto held = declined.lock();
  EXPECT_FALSE(store.listed(*held));
  admit = true;
  std::vector<EngineEvent> again = {event(held->detachedCopy()), event(responseOf(held))};
  store.take(again);
  EXPECT_EQ(heard.said, (std::vector<std::string>{"end", "+declined", "=declined", "end"}));
  EXPECT_TRUE(store.listed(*held));
  EXPECT_EQ(store.requests().front(), held) << "the same object";

  admit = false;
  std::vector<EngineEvent> answeredLater = {event(request("late")), event(responseOf(store.requests().front()))};
  store.take(answeredLater);
  held.reset();
  store.clear();
  EXPECT_TRUE(declined.expired()) << "answered and no longer listed: let go";
}

// Beyond its bound the store lets its oldest hundredth go, told as removed (oldest first) before
// the next report; removal and clearing are told too, and only what it listed.
TEST(CaptureStore, TheBoundRemovalAndClearingAreTold) {
  struct Case {
    std::size_t bound;
    int reported;
    std::size_t listed;
    std::size_t removed;
  };
  const Case cases[] = {{1, 3, 1, 2}, {5, 6, 5, 1}, {200, 201, 198, 3}, {200, 250, 199, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bound) + " / " + std::to_string(c.reported));
    CaptureBudget budget;
    CaptureStore store(budget);
    store.setMaxCaptured(c.bound);
    std::vector<std::string> removed;
    QObject::connect(&store, &CaptureStore::removed, [&removed](const RequestList& rs) {
      for (const auto& r : rs) removed.push_back(r->requestUrl());
    });
    std::vector<std::shared_ptr<HttpRequest>> all;
    for (int i = 0; i < c.reported; ++i) {
      all.push_back(request(std::to_string(i)));
      store.report(all.back());
    }
    ASSERT_EQ(store.size(), c.listed);
    ASSERT_EQ(removed.size(), c.removed);
    for (std::size_t i = 0; i < removed.size(); ++i) EXPECT_EQ(removed[i], all[i]->requestUrl()) << i;
    EXPECT_EQ(store.requests().back(), all.back());
  }

  CaptureBudget budget;
  CaptureStore store(budget);
  auto a = request("a");
  auto b = request("b");
  store.report(a);
  store.report(b);
  Heard heard(store);
  EXPECT_EQ(store.remove({request("never"), b}), 1u);
  EXPECT_EQ(store.remove({b}), 0u) << "no longer listed";
  store.clear();
  EXPECT_EQ(heard.said, (std::vector<std::string>{"-b", "reset"}));
  EXPECT_FALSE(store.listed(*a));
}

}  // namespace
