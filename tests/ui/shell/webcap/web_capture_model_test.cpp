// The web-page capture's model without a browser: collection of the page's videos, thumbnails,
// the grid and its repaint, the selection, the player's box and the weights.
#include <QFile>
#include <QPromise>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/shell_support.h"
#include "ui/shell/webcap/web_capture_model.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"
#include "ui/ui_support.h"
#include "ui/shell/webcap/webcap_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
using ui_test::exchange;
using ui_test::journalLines;

namespace {

struct ThumbnailRuns {
  enum class Outcome { writes, fails, cannotStart };
  Outcome outcome = Outcome::writes;
  std::vector<std::pair<QString, QString>> runs;  // output, url
  std::vector<std::shared_ptr<QPromise<std::optional<QString>>>> held;
  bool hold = false;

  webcap::ThumbnailMaker maker() {
    return [this](const QString& output, const QString& url) {
      runs.emplace_back(output, url);
      auto promise = std::make_shared<QPromise<std::optional<QString>>>();
      promise->start();
      if (outcome == Outcome::writes) {
        QFile file(output);
        file.open(QIODevice::WriteOnly);
        file.write("png");
      }
      auto future = promise->future();
      if (hold) {
        held.push_back(promise);
        return future;
      }
      promise->addResult(outcome == Outcome::writes ? std::optional<QString>(output) : std::nullopt);
      promise->finish();
      return future;
    };
  }
};

class PageModel : public ::testing::Test {
 protected:
  void SetUp() override {
    journal::redirectForTests((dir / "journal").string());
    model.initState("webview");
  }
  void TearDown() override { journal::redirectForTests(""); }
  // Collects and lets the thumbnail's completion arrive.
  void respond(const std::shared_ptr<HttpRequest>& request) {
    model.onResponse(request->response);
    ui_test::settle();
  }

  TempDir dir;
  ManualScheduler clock;
  ThumbnailRuns thumbs;
  QString saveFolder = QString::fromStdString((dir / "save").string());
  Folders folders;  // its documents folder stands in for an empty save folder
  webcap::WebCaptureModel model{thumbs.maker(), [this] { return saveFolder; }, folders, clock};
};

}  // namespace

TEST_F(PageModel, CollectsTheBrowsersVideosOnce) {
  respond(exchange("https://cdn.example.com/v.mp4?_session_id=1", "video/mp4", "webview"));
  respond(exchange("https://cdn.example.com/v.mp4?_session_id=2", "video/mp4", "webview"));  // the same video
  respond(exchange("https://cdn.example.com/v.mp4?testst=5", "video/mp4", "webview"));
  respond(exchange("https://cdn.example.com/other.mp4", "video/mp4", "curl"));     // another program
  respond(exchange("https://cdn.example.com/page.html", "text/html", "webview"));  // not a video
  respond(exchange("https://cdn.example.com/w.mp4", "video/mp4", "webview"));
  ASSERT_EQ(model.pageRequests.size(), 2u);
  EXPECT_EQ(model.pageRequests.elementAt(0)->requestUrl(), "https://cdn.example.com/v.mp4?_session_id=1");
  EXPECT_EQ(model.pageRequests.elementAt(1)->requestUrl(), "https://cdn.example.com/w.mp4");
  EXPECT_EQ(model.gridItems.size(), 2u);
}

TEST_F(PageModel, ThumbnailsAreMadeOnceAndReused) {
  auto first = exchange("https://cdn.example.com/a.mp4", "video/mp4", "webview");
  respond(first);
  const QString expected = saveFolder + "/VideoThumb/" + webcap::urlMd5("https://cdn.example.com/a.mp4") + ".png";
  ASSERT_EQ(thumbs.runs.size(), 1u);
  EXPECT_EQ(thumbs.runs[0].first, expected);
  EXPECT_EQ(thumbs.runs[0].second, "https://cdn.example.com/a.mp4");
  ASSERT_EQ(model.gridItems.size(), 1u);
  EXPECT_EQ(model.gridItems[0].thumb, expected);
  EXPECT_EQ(model.checkedById->count(first->requestId), 1u);
  EXPECT_TRUE(first->attributes.count("checked"));

  // A second visit (a new page, the file already there): no run, the file is used.
  webcap::WebCaptureModel again(
      thumbs.maker(), [this] { return saveFolder; }, folders, clock);
  again.initState("webview");
  again.onResponse(exchange("https://cdn.example.com/a.mp4", "video/mp4", "webview")->response);
  ui_test::settle();
  EXPECT_EQ(thumbs.runs.size(), 1u);
  ASSERT_EQ(again.gridItems.size(), 1u);
  EXPECT_EQ(again.gridItems[0].thumb, expected);
}

TEST_F(PageModel, AFailedOrUnstartableRunLeavesTheCellWithoutAPicture) {
  for (auto outcome : {ThumbnailRuns::Outcome::fails, ThumbnailRuns::Outcome::cannotStart}) {
    thumbs.outcome = outcome;
    const std::string url = "https://cdn.example.com/" + std::to_string(int(outcome)) + ".mp4";
    respond(exchange(url, "video/mp4", "webview"));
    ASSERT_FALSE(model.gridItems.empty());
    EXPECT_EQ(model.gridItems.back().url.toStdString(), url);
    // A failed run may leave a partial file behind; the cell still shows none.
    EXPECT_EQ(model.gridItems.back().thumb, "") << url;
  }
  EXPECT_EQ(model.gridItems.size(), 2u);
}

TEST_F(PageModel, AdditionsWithinHalfASecondShareOneRepaint) {
  int repaints = 0;
  model.onGridRepaint = [&] { ++repaints; };
  respond(exchange("https://cdn.example.com/1.mp4", "video/mp4", "webview"));
  clock.advance(std::chrono::milliseconds(300));
  thumbs.outcome = ThumbnailRuns::Outcome::fails;
  respond(exchange("https://cdn.example.com/2.mp4", "video/mp4", "webview"));
  EXPECT_EQ(repaints, 0);
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(repaints, 1);
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(repaints, 1);
  auto lines = journalLines(dir / "journal", "grid");
  ASSERT_EQ(lines.size(), 1u);
  const std::string thumb =
      (saveFolder + "/VideoThumb/" + webcap::urlMd5("https://cdn.example.com/1.mp4") + ".png").toStdString();
  EXPECT_EQ(lines[0], "{\"kind\":\"grid\",\"cells\":[{\"url\":\"https://cdn.example.com/1.mp4\",\"thumb\":\"" + thumb +
                          "\"},{\"url\":\"https://cdn.example.com/2.mp4\",\"thumb\":null}]}");
  // A later addition gets a repaint of its own.
  respond(exchange("https://cdn.example.com/3.mp4", "video/mp4", "webview"));
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(repaints, 2);
}

TEST_F(PageModel, CellClicksSelectPlayAndShowThePlayer) {
  const QString key = QString::fromLatin1(QByteArray("s@k1@e").toBase64());
  auto video = exchange(("https://cdn.example.com/media-video-hvc1/v?rc=" + key).toStdString(), "video/mp4", "webview");
  auto audio =
      exchange(("https://cdn.example.com/media-audio-und-mp4a/a?rc=" + key).toStdString(), "video/mp4", "webview");
  respond(video);
  respond(audio);
  std::vector<std::tuple<std::string, QString, QString>> played;
  model.play = [&](const webcap::RequestPtr& r, const QString& v, const QString& a) {
    played.emplace_back(r->requestId, v, a);
  };
  EXPECT_FALSE(model.playerShown());
  EXPECT_TRUE(model.onCellClicked(video));
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(std::get<2>(played[0]).toStdString(), audio->requestUrl());
  EXPECT_EQ(std::get<1>(played[0]), "");
  EXPECT_TRUE(model.playerShown());
  EXPECT_TRUE(model.getSelected(video));
  EXPECT_FALSE(model.getSelected(audio));
  EXPECT_EQ(model.selectedId(), video->requestId);

  EXPECT_FALSE(model.onCellClicked(video));  // already selected: nothing
  EXPECT_EQ(played.size(), 1u);

  model.hidePlyer();  // the records button hides it; the next click shows it again
  EXPECT_FALSE(model.playerShown());
  EXPECT_TRUE(model.onCellClicked(audio));
  EXPECT_EQ(std::get<1>(played[1]).toStdString(), video->requestUrl());
  EXPECT_TRUE(model.playerShown());
  EXPECT_TRUE(model.getSelected(audio));
  EXPECT_FALSE(model.getSelected(video));
}

TEST_F(PageModel, FullScreenCollapsesTheBrowserAndRestoresTheDraggedWeight) {
  int rebuilt = 0;
  model.onWeightChanged = [&] { ++rebuilt; };
  EXPECT_DOUBLE_EQ(model.webViewWeight, 0.5);
  model.setWebViewWindow(true);
  EXPECT_DOUBLE_EQ(model.webViewWeight, 0.0);
  model.setWebViewWindow(true);  // already collapsed: nothing
  EXPECT_EQ(rebuilt, 1);
  model.onDragged(0.3);  // a drag meanwhile changes what is restored
  model.setWebViewWindow(false);
  EXPECT_DOUBLE_EQ(model.webViewWeight, 0.3);
  EXPECT_EQ(rebuilt, 2);
}

TEST_F(PageModel, ClearEmptiesGridAndListButKeepsTheSelection) {
  auto video = exchange("https://cdn.example.com/c.mp4", "video/mp4", "webview");
  respond(video);
  model.onCellClicked(video);
  model.clear();
  EXPECT_TRUE(model.gridItems.empty());
  EXPECT_TRUE(model.pageRequests.isEmpty());
  EXPECT_TRUE(model.checkedById->at(video->requestId));
  // Cleared, the same video is collected again.
  respond(exchange("https://cdn.example.com/c.mp4", "video/mp4", "webview"));
  EXPECT_EQ(model.pageRequests.size(), 1u);
}

TEST_F(PageModel, AfterDisposeNothingIsCollected) {
  thumbs.hold = true;
  respond(exchange("https://cdn.example.com/d.mp4", "video/mp4", "webview"));
  model.dispose();
  // The run ends after the close: its cell is dropped.
  thumbs.held[0]->addResult(std::nullopt);
  thumbs.held[0]->finish();
  ui_test::settle();
  EXPECT_TRUE(model.gridItems.empty());
  model.onResponse(exchange("https://cdn.example.com/e.mp4", "video/mp4", "webview")->response);
  EXPECT_TRUE(model.pageRequests.isEmpty());
}

// ---- the clipboard offer ----
