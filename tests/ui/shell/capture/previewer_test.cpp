// The preview pane without a display: what it shows for which exchange, the hint, the image box,
// the question before a running recording is replaced, and the split view's divider.
#include "ui/shell/capture/previewer.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/widgets/dialogs.h"
#include "ui/core/configuration.h"
#include "ui/http_test_server.h"
#include "ui/media_test_support.h"
#include "ui/shell/capture/capture_split_view.h"
#include "ui/shell/player/player_icons.h"
#include "ui/shell/player/video_player_view.h"
#include "ui/player_test_support.h"
#include "ui/theme/contrast.h"
#include "ui/theme/fluent_app.h"
#include "ui/ui_support.h"
#include "ui/testing/test_journal.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::theme;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;
using media_test::text;

namespace {

RequestPtr exchange(const std::string& url, std::optional<std::string> contentType, int status = 200) {
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, url);
  if (contentType) {
    auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(status));
    response->headers.setContentType(*contentType);
    response->request = request;
    request->response = response;
  }
  return request;
}

QByteArray pngBytes() {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class Pane : public ::testing::Test {
 protected:
  Pane() : seams(dir.path()), settings(dir / "settings" / "UiConfig", dir / "documents") {
    journal::redirectForTests((dir / "journal.jsonl").string());
    settings.initConfig();
    settings.setImageFileSavingPath((dir / "save").string());
    window.resize(1000, 700);
    window.show();
  }
  ~Pane() override {
    // Recordings a test left running end with it.
    player.ffmpeg.stopAll(std::chrono::seconds(5));
    view.reset();
    settings.finishWrites();
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
  }
  PreviewerView& show() {
    view = std::make_unique<PreviewerView>(previewer, player.services(), settings, &window);
    view->setGeometry(0, 0, 700, 500);
    view->show();
    ui_test::settle();
    return *view;
  }
  std::vector<journal::Json> journalLines(const std::string& kind) {
    std::vector<journal::Json> lines;
    std::istringstream in(ui_test::readFile(dir / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      auto json = journal::Json::parse(line);
      if (json["kind"] == kind) lines.push_back(json);
    }
    return lines;
  }
  QColor boxColour() { return view->grab().toImage().pixelColor(30, 30); }
  player_test::FakeMediaEngine* engine() { return engines.last(); }
  // The pane's player on screen, or nullptr.
  VideoPlayerView* playerView() const { return view ? qobject_cast<VideoPlayerView*>(view->playerView()) : nullptr; }

  TempDir dir;
  media_test::MediaSeams seams;
  AppConfiguration settings;
  player_test::PlayerObjects player{&seams.seams()};
  player_test::FakeEngines engines;
  QWidget window;
  Previewer previewer;
  std::unique_ptr<PreviewerView> view;
};

TEST_F(Pane, TheHintInEachLanguageWithTheIdlePlayerUnderIt) {
  previewer.setReadyVideo(true);  // before the pane exists: only the holder
  EXPECT_EQ(previewer.state(), nullptr);
  PreviewerView& pane = show();
  EXPECT_EQ(pane.state().content(), PreviewerState::Content::hintWithPlayer);
  EXPECT_NE(pane.playerView(), nullptr) << "the idle player lies under the hint";
  EXPECT_TRUE(pane.hint()->isVisible());
  EXPECT_EQ(text(pane.hint()->text()),
            "Some content may not preview, please try to download, open the file preview, or open the browser\r\n"
            "Good Luck!");
  l10n::setActiveLanguage("zh");
  previewer.setReadyVideo(false);
  EXPECT_EQ(pane.playerView(), nullptr);
  EXPECT_EQ(text(pane.hint()->text()),
            "部分内容可能无法预览，请试着下载后，打开文件预览，又或者用浏览器打开\r\n\r\n祝你好运！");
  EXPECT_EQ(journalLines("pane").front().dump(), R"({"kind":"pane","content":"hint","url":null})");
}

// The hint as drawn on the pane's black box: for every theme colour in both themes, its text
// reaches 4.5:1 (a light theme's dark primary on black never did).
TEST_F(Pane, TheHintReadsOnTheBlackBoxInEveryThemeColour) {
  class Empty final : public Screen {
   public:
    std::string name() const override { return "Main"; }
    QWidget* build(QWidget* parent) override { return new QWidget(parent); }
  };
  FluentApp app(std::make_shared<Empty>(), settings);
  app.start();
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    settings.themeMode(mode);
    for (const NamedColor& entry : ThemeModel::colors()) {
      settings.setThemeColor(entry.key);
      ui_test::settle();
      SCOPED_TRACE(entry.key + (mode == ThemeMode::dark ? " dark" : " light"));
      PreviewerView& pane = show();
      ASSERT_TRUE(pane.hint()->isVisible());
      const QImage drawn = pane.hint()->grab().toImage();
      const QColor box = boxColour();
      EXPECT_EQ(box.name(), QColor(Qt::black).name());
      double best = 1.0;
      for (int y = 0; y < drawn.height(); y += 1) {
        for (int x = 0; x < drawn.width(); x += 1)
          best = std::max(best, theme::contrastRatio(drawn.pixelColor(x, y), box));
      }
      EXPECT_GE(best, theme::kTextContrast);
    }
  }
}

TEST_F(Pane, WhatEachExchangeShows) {
  PreviewerView& pane = show();
  struct Case {
    const char* name;
    RequestPtr request;
    PreviewerState::Content content;
    const char* journaled;
  };
  const Case cases[] = {
      {"json", exchange("http://h.test/api", "application/json"), PreviewerState::Content::hint, "hint"},
      {"html", exchange("http://h.test/page", "text/html"), PreviewerState::Content::hint, "hint"},
      {"failure report", exchange("http://h.test/fail", "text/plain", -4), PreviewerState::Content::hint, "hint"},
      {"no response yet", exchange("http://h.test/wait", std::nullopt), PreviewerState::Content::hint, "hint"},
      {"video", exchange("http://h.test/v.mp4", "video/mp4"), PreviewerState::Content::player, "video"},
      {"audio", exchange("http://h.test/a.m4a", "audio/mp4"), PreviewerState::Content::player, "video"},
      {"image", exchange("http://127.0.0.1:1/p.png", "image/png"), PreviewerState::Content::image, "image"},
  };
  bool mediaSeen = false;
  for (const Case& c : cases) {
    auto done = previewer.change(c.request, QString(), QString());
    ASSERT_TRUE(done.isFinished()) << c.name;
    EXPECT_TRUE(done.result()) << c.name;
    EXPECT_EQ(pane.state().content(), c.content) << c.name;
    EXPECT_EQ(pane.playerView() != nullptr, c.content == PreviewerState::Content::player) << c.name;
    // The player is made with the first media, or a request still waiting (it may turn out to be
    // one), then kept.
    mediaSeen |= c.content == PreviewerState::Content::player || !c.request->response;
    EXPECT_EQ(pane.state().player() != nullptr, mediaSeen) << c.name;
    EXPECT_EQ(pane.imageColumn() != nullptr, c.content == PreviewerState::Content::image) << c.name;
    EXPECT_EQ(pane.hint()->isVisible(), c.content == PreviewerState::Content::hint) << c.name;
    auto last = journalLines("pane").back();
    EXPECT_EQ(last["content"], c.journaled) << c.name;
    EXPECT_EQ(last["url"], c.request->requestUrl()) << c.name;
    // Media is loaded into the pane's player.
    if (c.content == PreviewerState::Content::player) {
      EXPECT_EQ(engine()->opens.back().url.toStdString(), c.request->requestUrl()) << c.name;
    }
  }
}

TEST_F(Pane, ImagesOnADarkOrALightBox) {
  const QByteArray png = pngBytes();
  const QByteArray svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'><rect width='40' height='40' fill='blue'/></svg>";
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest& request) {
    ui_test::TestResponse response;
    if (request.target == "/p.png")
      response.body = png;
    else if (request.target == "/s.svg") {
      response.body = svg;
      response.holdAfter = 0;
    } else
      response.status = 404;
    return response;
  });
  PreviewerView& pane = show();
  previewer.change(exchange(origin.url("/p.png").toStdString(), "image/png"), QString(), QString());
  QWidget* image = pane.imageColumn()->findChild<QWidget*>("networkImage");
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(ui_test::waitUntil([&] { return image->property("phase").toString() == "shown"; }));
  EXPECT_EQ(boxColour(), QColor(Qt::black));
  auto* light = pane.imageColumn()->findChild<QToolButton*>("light");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->toolTip(), "Light");
  light->click();
  EXPECT_EQ(pane.state().background(), 1);
  EXPECT_EQ(boxColour(), QColor(Qt::white));
  EXPECT_EQ(pane.imageColumn()->findChild<QWidget*>("networkImage"), image) << "the picture is not fetched again";

  // A new image keeps the choice; an SVG shows the search icon while it loads.
  previewer.change(exchange(origin.url("/s.svg").toStdString(), "image/svg+xml"), QString(), QString());
  EXPECT_EQ(boxColour(), QColor(Qt::white));
  EXPECT_TRUE(pane.imageColumn()->findChild<QToolButton*>("light")->isChecked());
  image = pane.imageColumn()->findChild<QWidget*>("networkImage");
  ASSERT_TRUE(ui_test::waitUntil([&] { return origin.held() == 1; }));
  ui_test::settle();
  EXPECT_FALSE(image->property("phase").isValid()) << "still loading";
  origin.release();
  ASSERT_TRUE(ui_test::waitUntil([&] { return image->property("phase").toString() == "shown"; }));
  pane.imageColumn()->findChild<QToolButton*>("dark")->click();
  EXPECT_EQ(boxColour(), QColor(Qt::black));

  // A picture that cannot be had shows the error icon.
  previewer.change(exchange(origin.url("/gone.png").toStdString(), "image/png"), QString(), QString());
  image = pane.imageColumn()->findChild<QWidget*>("networkImage");
  ASSERT_TRUE(ui_test::waitUntil([&] { return image->property("phase").toString() == "failed"; }));
}

TEST_F(Pane, AHeldBodyIsThePictureAndTheAddressIsFetchedOnlyWithoutIt) {
  const QByteArray png = pngBytes();
  int fetched = 0;
  ui_test::TestHttpServer origin([&](const ui_test::TestRequest&) {
    ++fetched;
    ui_test::TestResponse response;
    response.status = 404;  // the origin does not give the picture a second time
    return response;
  });
  PreviewerView& pane = show();
  RequestPtr held = exchange(origin.url("/held.png").toStdString(), "image/png");
  held->response->body = Bytes(png.begin(), png.end());
  previewer.change(held, QString(), QString());
  QWidget* image = pane.imageColumn()->findChild<QWidget*>("networkImage");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->property("phase").toString(), "shown");
  EXPECT_EQ(image->property("source").toString(), "body");
  ui_test::settle();
  EXPECT_EQ(fetched, 0);
  // Seen on screen: the red picture in the middle of the pane.
  const QImage shot = pane.grab().toImage();
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2 - 20), QColor(Qt::red));

  // Without a body the address is fetched (and here fails).
  previewer.change(exchange(origin.url("/released.png").toStdString(), "image/png"), QString(), QString());
  image = pane.imageColumn()->findChild<QWidget*>("networkImage");
  EXPECT_EQ(image->property("source").toString(), "network");
  ASSERT_TRUE(ui_test::waitUntil([&] { return image->property("phase").toString() == "failed"; }));
  EXPECT_EQ(fetched, 1);
}

TEST_F(Pane, OnlyVideoAndAudioReachThePlayer) {
  PreviewerView& pane = show();
  // An image is selected, then the content filter becomes video (as the capture view does it:
  // ready-video on, the selection cleared): the idle player comes up and plays nothing.
  previewer.change(exchange("http://127.0.0.1:1/huge.png", "image/png"), QString(), QString());
  EXPECT_EQ(pane.state().content(), PreviewerState::Content::image);
  previewer.setReadyVideo(true);
  previewer.currentRequest->value.reset();
  pane.state().changeState();
  ui_test::settle();
  ASSERT_NE(pane.playerView(), nullptr);
  EXPECT_EQ(pane.state().content(), PreviewerState::Content::hintWithPlayer);
  EXPECT_EQ(engine(), nullptr) << "the idle player plays nothing: no media player is made for it";
  EXPECT_FALSE(playerView()->downloadButton()->isVisible()) << "nothing is held to download";

  // The same with a page: nothing reaches the player; a video does.
  previewer.change(exchange("http://h.test/page", "text/html"), QString(), QString());
  EXPECT_EQ(engine(), nullptr);
  previewer.change(exchange("http://h.test/v.mp4", "video/mp4"), QString(), QString());
  ui_test::settle();
  ASSERT_FALSE(engine()->opens.empty());
  EXPECT_EQ(engine()->opens.back().url.toStdString(), "http://h.test/v.mp4");
  for (const auto& open : engine()->opens) EXPECT_NE(open.url.toStdString(), "http://h.test/page");

  // A request still waiting for its answer plays once the answer is a video.
  RequestPtr pending = exchange("http://h.test/late.mp4", std::nullopt);
  previewer.change(pending, QString(), QString());
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->headers.setContentType("video/mp4");
  response->request = pending;
  pending->response = response;
  pane.state().changeState();
  ASSERT_TRUE(ui_test::waitUntil(
      [&] { return engine() && !engine()->opens.empty() && engine()->opens.back().url == "http://h.test/late.mp4"; }));
}

TEST_F(Pane, GetImageWithoutAPicture) {
  struct Case {
    RequestPtr request;
    PlayerIcon icon;
  };
  const Case cases[] = {
      {exchange("http://h.test/x", std::nullopt), PlayerIcon::questionMark},
      {exchange("http://h.test/x", "text/plain", -2), PlayerIcon::error},
      {exchange("http://h.test/x", "application/json"), PlayerIcon::dataObject},
      {exchange("http://h.test/x", "text/html"), PlayerIcon::html},
      {exchange("http://h.test/x", "video/mp4"), PlayerIcon::videoCall},
      {exchange("http://h.test/x", "application/octet-stream"), PlayerIcon::web},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QWidget> widget(PreviewerState::getImage(c.request));
    EXPECT_EQ(widget->property("icon").toInt(), static_cast<int>(c.icon)) << c.request->headerContentType();
  }
}

class Question : public Pane {
 protected:
  void SetUp() override {
    seams->setProgramVerifier(std::make_unique<player_test::Verdicts>(true));
    player.ffmpeg.setProgramFile(player_test::writeWaitingFfmpeg(dir.path()));
    show();
    previewer.change(live, QString(), QString());
    playerView()->state().recVideoClick();
    ASSERT_TRUE(ui_test::waitUntil([&] {
      auto session = previewer.state()->player()->session();
      return session && session->running() && fs::exists(recording());
    }));
  }
  // The file the recording writes, once its program has started ("<output>.args").
  fs::path recording() {
    for (const auto& entry : fs::directory_iterator(dir / "save" / "Rec", ec)) {
      if (entry.path().extension() == ".args") return entry.path();
    }
    return dir / "none";
  }
  QFuture<bool> changeTo(const RequestPtr& request) {
    auto answer = previewer.change(request, QString(), QString());
    EXPECT_TRUE(ui_test::waitUntil([&] { return !ModalDialog::openOn(&window).isEmpty(); }));
    return answer;
  }
  void press(const char* name) {
    ModalDialog* dialog = ModalDialog::openOn(&window).value(0);
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QString::fromLatin1(name))->click();
  }

  std::error_code ec;
  RequestPtr live = exchange("http://pull-flv.test/stage/stream/a.flv", "video/x-flv");
  RequestPtr next = exchange("http://cdn.test/next.mp4", "video/mp4");
  RequestPtr picture = exchange("http://127.0.0.1:1/p.png", "image/png");
};

TEST_F(Question, CancelKeepsTheRecordingAndTheMedia) {
  auto answer = changeTo(next);
  bool asked = false;
  for (const auto& line : journalLines("dialog")) asked |= line["text"] == "We're recording. Do you want to stop?";
  EXPECT_TRUE(asked);
  press("cancel");
  ASSERT_TRUE(ui_test::waitUntil([&] { return answer.isFinished(); }));
  EXPECT_TRUE(answer.result());
  EXPECT_EQ(engine()->opens.back().url.toStdString(), live->requestUrl()) << "the player keeps its media";
  EXPECT_TRUE(previewer.state()->player()->recVideoRunning().value_or(false));
  EXPECT_TRUE(previewer.state()->player()->session()->running());
  EXPECT_EQ(journalLines("pane").back()["url"], next->requestUrl()) << "the pane shows the new selection";
}

TEST_F(Question, AClickBesideTheQuestionChangesNothing) {
  const std::size_t paneLines = journalLines("pane").size();
  auto answer = changeTo(picture);
  ModalDialog::openOn(&window).value(0)->finish(std::nullopt);
  ASSERT_TRUE(ui_test::waitUntil([&] { return answer.isFinished(); }));
  EXPECT_FALSE(answer.result());
  EXPECT_EQ(journalLines("pane").size(), paneLines);
  EXPECT_EQ(previewer.currentRequest->value.value_or(nullptr), live);
  EXPECT_NE(view->playerView(), nullptr);
  EXPECT_TRUE(previewer.state()->player()->session()->running());
  EXPECT_EQ(engine()->opens.size(), 1u);
}

TEST_F(Question, ConfirmStopsTheRecordingAndLoads) {
  const fs::path args = recording();
  const std::string output = args.string().substr(0, args.string().size() - 5);
  auto answer = changeTo(next);
  press("confirm");
  ASSERT_TRUE(ui_test::waitUntil([&] { return answer.isFinished(); }));
  EXPECT_TRUE(answer.result());
  EXPECT_EQ(engine()->opens.back().url.toStdString(), next->requestUrl());
  ASSERT_TRUE(ui_test::waitUntil([&] { return fs::exists(output + ".input"); }));
  EXPECT_EQ(ui_test::readFile(output + ".input"), "q");
  EXPECT_FALSE(previewer.state()->player()->recVideoRunning().value_or(true));
  // No question for the next change.
  auto again = previewer.change(live, QString(), QString());
  EXPECT_TRUE(again.isFinished());
}

TEST(SplitView, TheDividerClampsAndTheRatioIsStoredAtTheEnd) {
  TempDir dir;
  AppConfiguration settings(dir / "UiConfig", dir / "documents");
  settings.initConfig();
  QWidget window;
  window.resize(1260, 400);
  auto* left = new QWidget();
  auto* right = new QWidget();
  auto* split = new component::SplitView(
      left, right, shell::captureSplitOptions(settings.panelRatio(), shell::storePanelRatio(settings)), &window);
  split->setGeometry(0, 0, 1260, 400);
  window.show();
  ui_test::settle();
  EXPECT_EQ(left->width(), 375);
  EXPECT_EQ(split->divider()->width(), 10);
  EXPECT_EQ(right->width(), 875);
  auto mark = [&] { return split->divider()->findChild<QLabel*>("dividerMark"); };
  EXPECT_EQ(text(mark()->text()), "||");

  // Drag with the mouse: 57 px of 1250 make 0.3456; nothing is stored before the release.
  QWidget* divider = split->divider();
  const QPoint at(5, 200);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), divider->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, {});
  QCoreApplication::sendEvent(divider, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(at) + QPointF(57, 0), divider->mapToGlobal(QPointF(at) + QPointF(57, 0)),
                   Qt::NoButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(divider, &move);
  EXPECT_NEAR(split->ratio(), 0.3456, 1e-9);
  EXPECT_DOUBLE_EQ(settings.panelRatio(), 0.3);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at) + QPointF(57, 0),
                      divider->mapToGlobal(QPointF(at) + QPointF(57, 0)), Qt::LeftButton, Qt::NoButton, {});
  QCoreApplication::sendEvent(divider, &release);
  EXPECT_DOUBLE_EQ(settings.panelRatio(), 0.35);
  settings.finishWrites();
  EXPECT_NE(ui_test::readFile(dir / "UiConfig").find("\"panelRatio\":0.35"), std::string::npos);

  // Past either end the ratio stops at 0 or 1 and the divider shows the handle.
  split->dragBy(-5000);
  EXPECT_EQ(split->ratio(), 0.0);
  EXPECT_TRUE(mark()->text().isEmpty());
  EXPECT_FALSE(mark()->pixmap().isNull());
  EXPECT_FALSE(left->isVisible());
  split->dragBy(20000);
  EXPECT_EQ(split->ratio(), 1.0);
  EXPECT_FALSE(right->isVisible());
  split->dragBy(-125);
  EXPECT_NEAR(split->ratio(), 0.9, 1e-9);
  EXPECT_EQ(text(mark()->text()), "||");
  split->endDrag();
  EXPECT_DOUBLE_EQ(settings.panelRatio(), 0.9);
  settings.finishWrites();
}

}  // namespace
