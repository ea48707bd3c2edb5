#include <QAbstractButton>
#include <QLabel>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/widgets/json_text.h"
#include "ui/widgets/json_viewer.h"
#include "ui/tools/http_body_model.h"
#include "ui/tools/http_body_widget.h"
#include "ui/engine/capture_budget.h"
#include "ui/request_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;
using request_test::response;

namespace {

QStringList titles(const Tabs& tabs) { return tabs.tabList(); }

TEST(BodyTabs, FollowTheContentTypeAndTheBodysLook) {
  struct Case {
    ContentType type;
    QStringList plain, jsonLooking;
  };
  const QStringList j{"JSON Text", "JSON"};
  const std::vector<Case> cases = {
      {ContentType::json, {"JSON Text", "JSON", "Text", "Hex"}, {"JSON Text", "JSON", "Text", "Hex"}},
      {ContentType::video, {"Video", "Hex"}, {"Video", "Hex"}},
      {ContentType::formUrl, {"URL Decode", "Text", "Hex"}, {"URL Decode", "JSON Text", "JSON", "Text", "Hex"}},
      {ContentType::image, {"Image", "Hex"}, {"Image", "JSON Text", "JSON", "Hex"}},
      {ContentType::html, {"HTML", "Hex"}, {"HTML", "JSON Text", "JSON", "Hex"}},
      {ContentType::css, {"CSS", "Hex"}, {"CSS", "JSON Text", "JSON", "Hex"}},
      {ContentType::js, {"JavaScript", "Hex"}, {"JavaScript", "JSON Text", "JSON", "Hex"}},
      {ContentType::text, {"Text", "Hex"}, {"Text", "JSON Text", "JSON", "Hex"}},
      {ContentType::font, {"Text", "Hex"}, {"Text", "JSON Text", "JSON", "Hex"}},
      {ContentType::formData, {"Text", "Hex"}, {"Text", "JSON Text", "JSON", "Hex"}},
      {ContentType::audio, {"Text", "Hex"}, {"Text", "JSON Text", "JSON", "Hex"}},
      {ContentType::http, {"Text", "Hex"}, {"Text", "JSON Text", "JSON", "Hex"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(contentTypeName(c.type)));
    EXPECT_EQ(titles(Tabs::of(c.type, false)), c.plain);
    EXPECT_EQ(titles(Tabs::of(c.type, true)), c.jsonLooking);
  }
  // What looks like JSON: the first and last characters, untrimmed.
  EXPECT_EQ(titles(HttpBodyState::tabsOf(*response("text/plain", "[1,2]"))), (QStringList{"Text", "JSON Text", "JSON", "Hex"}));
  EXPECT_EQ(titles(HttpBodyState::tabsOf(*response("text/plain", " [1,2]"))), (QStringList{"Text", "Hex"}));
  EXPECT_EQ(titles(HttpBodyState::tabsOf(*response("", "{}"))), (QStringList{"Text", "JSON Text", "JSON", "Hex"}));
  EXPECT_FALSE(HttpBodyState::isJsonText(""));
  EXPECT_FALSE(HttpBodyState::isJsonText("{]"));
}

TEST(BodyTexts, WhatCopyTakesPerView) {
  auto json = response("application/json", R"({"a":[1]})");
  EXPECT_EQ(bodyViewText(json.get(), ViewType::json), "{\n  \"a\": [\n    1\n  ]\n}");
  EXPECT_EQ(bodyViewText(json.get(), ViewType::jsonText), "{\n  \"a\": [\n    1\n  ]\n}");
  EXPECT_EQ(bodyViewText(json.get(), ViewType::text), R"({"a":[1]})");
  auto form = response("application/x-www-form-urlencoded", "a%20b%26c+d=%E4%B8%AD");
  EXPECT_EQ(bodyViewText(form.get(), ViewType::formUrl), "a b&c+d=中");
  auto broken = response("application/x-www-form-urlencoded", "50%zz {not json");
  EXPECT_EQ(bodyViewText(broken.get(), ViewType::formUrl), "50%zz {not json") << "falls back to the body text";
  EXPECT_EQ(bodyViewText(broken.get(), ViewType::json), "50%zz {not json");
  auto bytes = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  bytes->body = Bytes{0x0A, 0x00, 0xFF};
  EXPECT_EQ(bodyViewText(bytes.get(), ViewType::hex), "A 0 FF");
  auto none = std::make_shared<HttpResponse>(HttpStatus::valueOf(204));
  EXPECT_FALSE(bodyViewText(none.get(), ViewType::text));
}

std::shared_ptr<HttpResponse> webSocket() {
  auto message = std::make_shared<HttpResponse>(HttpStatus::valueOf(101));
  message->headers.set("Upgrade", "websocket");
  message->frames.emplace_back(1, toBytes("hello"));
  message->frames.emplace_back(2, toBytes("\x01\x02"));
  message->frames.emplace_back(8, Bytes{});
  return message;
}

class BodyViewer : public request_test::ViewTest {
 protected:
  // The options of a viewer in a tool window over the fixture's bus and keyboard.
  HttpBodyOptions inTool(HttpBodyOptions options = {}) {
    options.tools = &context;
    return options;
  }
  ToolContext context = tools.context();
};

TEST_F(BodyViewer, CopiesTheShownViewsText) {
  auto* viewer = place(new HttpBodyWidget(response("application/json", R"({"a":[1]})"), context.seams.clipboard(), inTool()));
  EXPECT_EQ(viewer->tabs().tabList(), (QStringList{"JSON Text", "JSON", "Text", "Hex"}));
  EXPECT_EQ(viewer->selectedIndex(), 0);
  ASSERT_TRUE(viewer->bodyView()->content()->inherits("lumiqo::ui::widgets::JsonText"));
  viewer->copy();
  EXPECT_EQ(*clipboard, "{\n  \"a\": [\n    1\n  ]\n}");
  EXPECT_EQ(toastText(), "Copied to clipboard");
  viewer->selectTab(1);
  EXPECT_TRUE(viewer->bodyView()->content()->inherits("lumiqo::ui::widgets::JsonViewer"));
  viewer->selectTab(2);
  viewer->copy();
  EXPECT_EQ(*clipboard, R"({"a":[1]})");
  // Each change of view journals the text Copy would take.
  std::vector<Json> outputs = journal("output");
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0]["text"], "{\n  \"a\": [\n    1\n  ]\n}");
  EXPECT_EQ(outputs[2]["text"], R"({"a":[1]})");
  EXPECT_EQ(viewer->button("New Window") != nullptr, true);
  EXPECT_EQ(viewer->button("Request Rewrite"), nullptr) << "hidden by every user";
}

TEST_F(BodyViewer, NotJsonShowsTheParseErrorInTheJsonViews) {
  auto* viewer = place(new HttpBodyWidget(response("application/json", "{oops}"), context.seams.clipboard(), inTool()));
  auto* line = qobject_cast<QLabel*>(viewer->bodyView()->content());
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().contains("parse error")) << line->text().toStdString();
  viewer->selectTab(1);
  EXPECT_TRUE(qobject_cast<QLabel*>(viewer->bodyView()->content()));
}

TEST_F(BodyViewer, WebSocketFramesUnderEveryTab) {
  auto* viewer = place(new HttpBodyWidget(webSocket(), context.seams.clipboard(), inTool()));
  for (int i = 0; i < viewer->tabs().size(); ++i) {
    viewer->selectTab(i);
    EXPECT_EQ(viewer->bodyView()->content()->objectName(), "bodyFrames") << i;
    viewer->copy();
    EXPECT_EQ(*clipboard, "hello\n[二进制数据]\n[连接关闭]");
  }
}

TEST_F(BodyViewer, KeepsTheTabPositionAndClampsIt) {
  auto* viewer = place(new HttpBodyWidget(response("application/json", "[1]"), context.seams.clipboard(), inTool()));
  viewer->selectTab(3);
  viewer->setMessage(response("video/mp4", "[1]"));
  EXPECT_EQ(viewer->tabs().tabList(), (QStringList{"Video", "Hex"}));
  EXPECT_EQ(viewer->selectedIndex(), 1);
  EXPECT_EQ(viewer->tabBar()->currentIndex(), 1);
  EXPECT_EQ(viewer->bodyView()->viewType(), ViewType::hex);
  viewer->setMessage(response("application/json", "[1]"));
  EXPECT_EQ(viewer->selectedIndex(), 1) << "the same position, whatever view it holds now";
  EXPECT_EQ(viewer->bodyView()->viewType(), ViewType::json);
}

TEST_F(BodyViewer, AnEmptyBodyShowsNothing) {
  auto* viewer = place(new HttpBodyWidget(response("text/plain", ""), context.seams.clipboard(), inTool()));
  EXPECT_TRUE(viewer->showsNothing());
  EXPECT_FALSE(viewer->findChild<QWidget*>("bodyTitleRow")->isVisible());
  EXPECT_FALSE(viewer->tabBar()->isVisible());
  viewer->setMessage(response("text/plain", "x"));
  EXPECT_TRUE(viewer->tabBar()->isVisible());
}

TEST_F(BodyViewer, NewWindowAndEncodeOpenTheirWindows) {
  auto message = response("application/json", R"({"a":1})");
  auto* viewer = place(new HttpBodyWidget(message, context.seams.clipboard(), inTool()));
  const double r = viewer->window()->devicePixelRatioF();
  const int h = viewer->window()->height();
  l10n::setActiveLanguage("zh");
  viewer->openNew();
  ASSERT_EQ(bus.started.size(), 1u);
  EXPECT_EQ(bus.started[0]["name"], "HttpBodyWidget");
  EXPECT_EQ(bus.started[0]["inNewWindow"], true);
  EXPECT_EQ(bus.started[0]["httpMessage"], message->toJson());
  bus.exist();
  EXPECT_EQ(bus.controls[0], (Json{{"op", "setTitle"}, {"title", "响应体"}}));
  EXPECT_EQ(bus.controls[1],
            (Json{{"op", "setFrame"}, {"left", 100.0}, {"top", 100.0}, {"width", 800 * r}, {"height", h * r}}));
  l10n::setActiveLanguage("en");
  bus.controls.clear();
  viewer->openNew();
  bus.exist();
  EXPECT_EQ(bus.controls[0], (Json{{"op", "setTitle"}, {"title", "Response Body"}}));

  viewer->encode();
  ASSERT_EQ(bus.started.size(), 3u);
  EXPECT_EQ(bus.started[2].dump(), R"({"name":"EncoderWidget","type":"base64","text":"{\n  \"a\": 1\n}"})");
  // A viewer closed before its encoder window exists: nobody titles or shows that window.
  bus.controls.clear();
  delete viewer;
  bus.exist();
  EXPECT_EQ(bus.controls, (std::vector<Json>{Json{{"op", "close"}}}));
}

// A captured body let go by the budget: the viewer says so in place of the body and on Encode
// and New Window, in the active language, and opens no window.
TEST_F(BodyViewer, AReleasedBodyIsToldAsSuch) {
  CaptureBudget budget(0);
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/big.json");
  auto message = response("application/json", R"({"a":1})");
  message->request = request;
  request->response = message;
  budget.admitRequest(request);
  ASSERT_TRUE(CaptureBudget::released(*message));
  auto* viewer = place(new HttpBodyWidget(message, context.seams.clipboard(), inTool()));
  EXPECT_FALSE(viewer->showsNothing());
  EXPECT_TRUE(viewer->tabBar()->isVisible());
  auto* note = qobject_cast<QLabel*>(viewer->bodyView()->content());
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->objectName(), "bodyReleased");
  EXPECT_EQ(note->text(), "The body was released to save memory");
  std::vector<Json> outputs = journal("output");
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].dump(), R"({"kind":"output","text":null,"released":true})");

  struct Press {
    const char* button;
    const char* language;
    const char* toast;
  };
  const Press presses[] = {{"Encode", "en", "The body was released to save memory"},
                           {"New Window", "en", "The body was released to save memory"},
                           {"Encode", "zh", "内容已释放以节省内存"},
                           {"New Window", "zh", "内容已释放以节省内存"}};
  for (const Press& p : presses) {
    SCOPED_TRACE(std::string(p.button) + " " + p.language);
    l10n::setActiveLanguage(p.language);
    auto* button = qobject_cast<QAbstractButton*>(viewer->button(p.button));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(toastText(), QString::fromUtf8(p.toast));
  }
  EXPECT_TRUE(bus.started.empty()) << "nothing to open";
  // A body still held shows as before.
  viewer->setMessage(response("application/json", R"({"a":1})"));
  EXPECT_TRUE(viewer->bodyView()->content()->inherits("lumiqo::ui::widgets::JsonText"));
}

TEST_F(BodyViewer, InAWindowOfItsOwnThereIsNoNewWindow) {
  HttpBodyOptions options;
  options.inNewWindow = true;
  options.windowController = WindowController(20, &bus);
  auto* viewer = place(new HttpBodyWidget(response("application/json", "{}"), context.seams.clipboard(), inTool(options)));
  EXPECT_NE(viewer->button("Copy"), nullptr);
  EXPECT_NE(viewer->button("Encode"), nullptr);
  EXPECT_EQ(viewer->button("New Window"), nullptr);
  QTest::keyClick(viewer->tabBar(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(bus.controls, (std::vector<Json>{Json{{"op", "close"}}}));
}

TEST_F(BodyViewer, TheRuleShortcutShowsWhenNotHidden) {
  HttpBodyOptions options;
  options.hideRequestRewrite = false;
  auto* viewer = place(new HttpBodyWidget(response("text/plain", "x"), context.seams.clipboard(), inTool(options)));
  ASSERT_NE(viewer->button("Request Rewrite"), nullptr);
  EXPECT_TRUE(viewer->button("Request Rewrite")->isVisible());
}

}  // namespace

#include <QBuffer>
#include <QImage>

namespace {

TEST_F(BodyViewer, ImagesAreScaledDownNeverUp) {
  QImage image(400, 200, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  auto* viewer = place(new HttpBodyWidget(response("image/png", png.toStdString()), context.seams.clipboard(), inTool()));
  EXPECT_EQ(viewer->tabs().tabList(), (QStringList{"Image", "Hex"}));
  QWidget* shown = viewer->bodyView()->content();
  ASSERT_EQ(shown->objectName(), "bodyImage");
  EXPECT_EQ(shown->heightForWidth(200), 100) << "halved to fit";
  EXPECT_EQ(shown->heightForWidth(800), 200) << "never enlarged";
  viewer->setMessage(response("image/png", "not an image"));
  EXPECT_EQ(viewer->bodyView()->content()->objectName(), "bodyImageFailed");
}

}  // namespace
