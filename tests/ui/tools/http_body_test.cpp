#include <QAbstractButton>
#include <QLabel>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/widgets/json_text.h"
#include "ui/widgets/json_viewer.h"
#include "ui/widgets/large_text_view.h"
#include "ui/tools/http_body_model.h"
#include "ui/tools/http_body_widget.h"
#include "ui/engine/capture_budget.h"
#include "ui/request_support.h"
#include "support/brotli_encode.h"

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
  EXPECT_EQ(titles(HttpBodyModel::tabsOf(*response("text/plain", "[1,2]"))),
            (QStringList{"Text", "JSON Text", "JSON", "Hex"}));
  EXPECT_EQ(titles(HttpBodyModel::tabsOf(*response("text/plain", " [1,2]"))), (QStringList{"Text", "Hex"}));
  EXPECT_EQ(titles(HttpBodyModel::tabsOf(*response("", "{}"))), (QStringList{"Text", "JSON Text", "JSON", "Hex"}));
  EXPECT_FALSE(HttpBodyModel::isJsonText(""));
  EXPECT_FALSE(HttpBodyModel::isJsonText("{]"));
}

TEST(BodyLooks, BinaryBodiesAndJsonEnds) {
  struct Case {
    const char* what;
    std::string body;
    bool binary;
    bool jsonEnds;
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\0\0\0\rIHDR\0\0\x01\0", 13);
  std::string mostlyText(1000, 'a');
  mostlyText[10] = '\x01';  // one control byte in a thousand: still text
  std::string noisy(100, 'a');
  noisy[10] = noisy[20] = '\x02';
  const std::vector<Case> cases = {
      {"UTF-8 text", "{\"名\":\"值\"}", false, true},
      {"Latin-1 text", "caf\xe9 cr\xe8me", false, false},
      {"terminal colours", "\x1b[31mred\x1b[0m\r\n\t\f", false, false},
      {"a NUL byte", std::string("[a\0b]", 5), true, true},
      {"a picture", png, true, false},
      {"a control in a thousand", mostlyText, false, false},
      {"two controls in a hundred", noisy, true, false},
      {"nothing", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BodyLook look = lookOf(*response("", c.body));
    EXPECT_EQ(look.binary, c.binary);
    EXPECT_EQ(look.jsonEnds, c.jsonEnds);
  }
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

// The JSON views read the body text: the bytes as they are when they are UTF-8, Latin-1 bytes as
// the text view shows them, a Brotli body decoded, a cut body only up to the cut.
TEST(BodyTexts, TheJsonViewsReadTheBodyText) {
  struct Case {
    const char* name;
    std::shared_ptr<HttpResponse> message;
    std::size_t limit;
    std::optional<std::string> string;  // the first string value read, when the body reads as JSON
    std::optional<std::size_t> failedAt;
  };
  auto brotli = response("application/json", "");
  brotli->headers.set("Content-Encoding", "br");
  brotli->body = brotliEncodeForTest(R"({"k":"br"})");
  const Case cases[] = {
      {"UTF-8", response("application/json", "{\"k\":\"caf\xC3\xA9\"}"), kDefaultBodyLimit, "caf\xC3\xA9", {}},
      {"Latin-1", response("application/json", "{\"k\":\"caf\xE9\"}"), kDefaultBodyLimit, "caf\xC3\xA9", {}},
      {"Brotli", brotli, kDefaultBodyLimit, "br", {}},
      {"cut", response("application/json", R"(["abc","def"])"), 8, {}, 8},
      {"Latin-1, not JSON", response("application/json", "[\xFF]"), kDefaultBodyLimit, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PreparedView view = prepareView(BodySnapshot::of(*c.message, c.limit), ViewType::json);
    if (c.string) {
      ASSERT_NE(view.json, nullptr);
      EXPECT_EQ(view.json->stringOf(1), *c.string);
      EXPECT_FALSE(view.jsonFailedAt);
    } else {
      EXPECT_EQ(view.json, nullptr);
      EXPECT_EQ(view.jsonFailedAt, c.failedAt);
      ASSERT_NE(view.text, nullptr);
      EXPECT_EQ(view.text->text.toStdString(), BodySnapshot::of(*c.message, c.limit).text()) << "the text view's text";
    }
  }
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
  // Copy is done on a worker: the clipboard takes its text a moment later.
  bool copied(const QString& text) {
    return ui_test::waitUntil([&] { return *clipboard == text; });
  }
  // The options of a viewer in a tool window over the fixture's bus and keyboard.
  HttpBodyOptions inTool(HttpBodyOptions options = {}) {
    options.tools = &context;
    return options;
  }
  // The title of the view shown.
  static QString viewViewName(HttpBodyWidget* viewer) { return viewTypeTitle(viewer->bodyView()->viewType()); }
  ToolContext context = tools.context();
};

TEST_F(BodyViewer, CopiesTheShownViewsText) {
  auto* viewer =
      place(new HttpBodyWidget(response("application/json", R"({"a":[1]})"), context.seams.clipboard(), inTool()));
  EXPECT_EQ(viewer->tabs().tabList(), (QStringList{"JSON Text", "JSON", "Text", "Hex"}));
  EXPECT_EQ(viewer->selectedIndex(), 0);
  ASSERT_TRUE(viewer->bodyView()->content()->inherits("lumiqo::ui::widgets::JsonText"));
  viewer->copy();
  ASSERT_TRUE(copied("{\n  \"a\": [\n    1\n  ]\n}"));
  EXPECT_EQ(toastText(), "Copied to clipboard");
  viewer->selectTab(1);
  EXPECT_TRUE(viewer->bodyView()->content()->inherits("lumiqo::ui::widgets::JsonViewer"));
  viewer->selectTab(2);
  viewer->copy();
  ASSERT_TRUE(copied(R"({"a":[1]})"));
  // Each change of view journals the text Copy would take, in order.
  std::vector<Json> outputs;
  ASSERT_TRUE(ui_test::waitUntil([&] { return (outputs = journal("output")).size() == 3; }));
  EXPECT_EQ(outputs[0]["text"], "{\n  \"a\": [\n    1\n  ]\n}");
  EXPECT_EQ(outputs[2]["text"], R"({"a":[1]})");
  EXPECT_EQ(viewer->button("New Window") != nullptr, true);
  EXPECT_EQ(viewer->button("Request Rewrite"), nullptr) << "hidden by every user";
}

// A body that is not JSON shows as text in the JSON views, under a note that says where it
// stops being JSON; Copy takes the body text.
TEST_F(BodyViewer, NotJsonFallsBackToTheTextWithANote) {
  struct Case {
    const char* contentType;
    const char* body;
    int jsonTab;
    const char* language;
    const char* note;
  };
  const Case cases[] = {
      {"application/json", "{oops}", 0, "en", "Not valid JSON from byte 1 on; shown as text."},
      {"application/json", "[1,2,]", 1, "en", "Not valid JSON from byte 5 on; shown as text."},
      {"text/plain", "[1,2]]", 0, "zh", "从第 5 个字节起不是有效的 JSON，以文本显示。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    l10n::setActiveLanguage(c.language);
    auto* viewer = place(new HttpBodyWidget(response(c.contentType, c.body), context.seams.clipboard(), inTool()));
    const int tab = static_cast<int>(std::find(viewer->tabs().views.begin(), viewer->tabs().views.end(),
                                               c.jsonTab == 0 ? ViewType::jsonText : ViewType::json) -
                                     viewer->tabs().views.begin());
    ASSERT_LT(tab, viewer->tabs().size());
    QTest::mouseClick(viewer->tabBar(), Qt::LeftButton, {}, viewer->tabBar()->tabRect(tab).center());
    ASSERT_TRUE(ui_test::waitUntil([viewer] { return viewer->bodyView()->ready(); }));
    ASSERT_NE(viewer->bodyView()->note(), nullptr);
    EXPECT_EQ(viewer->bodyView()->note()->text(), QString::fromUtf8(c.note));
    auto* text = qobject_cast<LargeTextView*>(viewer->bodyView()->content());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->wholeText(), c.body);
    viewer->copy();
    EXPECT_TRUE(copied(c.body));
    delete viewer;
  }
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

// A body that is no text opens on Hex, not on a view that would show it as garbled text; a tab
// the user picks stays picked for the next body.
TEST_F(BodyViewer, ABinaryBodyOpensOnHexUntilATabIsPicked) {
  const std::string binary("\x1f\x8b\x08\0\x01\x02\x03", 7);
  struct Case {
    const char* contentType;
    std::string body;
    const char* opensOn;
  };
  const Case cases[] = {
      {"application/octet-stream", binary, "Hex"},
      {"text/plain", binary, "Hex"},
      {"application/json", binary, "Hex"},
      {"image/png", binary, "Image"},
      {"video/mp4", binary, "Video"},
      {"text/plain", "plain text", "Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contentType) + " " + c.opensOn);
    auto* viewer = place(new HttpBodyWidget(response(c.contentType, c.body), context.seams.clipboard(), inTool()));
    EXPECT_EQ(viewer->tabBar()->tabText(viewer->tabBar()->currentIndex()), c.opensOn);
    EXPECT_EQ(viewViewName(viewer), c.opensOn);
    delete viewer;
  }
  // The editor's viewer showing one response after another.
  auto* viewer = place(new HttpBodyWidget(response("text/plain", binary), context.seams.clipboard(), inTool()));
  EXPECT_EQ(viewer->selectedIndex(), 1);
  viewer->setMessage(response("text/plain", "text"));
  EXPECT_EQ(viewer->selectedIndex(), 0) << "nothing picked yet: each body opens on its own tab";
  QTest::mouseClick(viewer->tabBar(), Qt::LeftButton, {}, viewer->tabBar()->tabRect(1).center());
  viewer->setMessage(response("text/plain", "more text"));
  EXPECT_EQ(viewer->selectedIndex(), 1) << "the picked tab stays";
  viewer->setMessage(response("text/plain", binary));
  EXPECT_EQ(viewer->selectedIndex(), 1);
}

// Beyond the viewer's limit a body shows its first part, cut before a character that does not
// fit, under a note; Copy takes what is shown.
TEST_F(BodyViewer, ABodyBeyondTheLimitShowsItsFirstPartWithANote) {
  HttpBodyOptions options = inTool();
  options.bodyLimit = 10;
  struct Case {
    const char* language;
    std::string body;
    const char* shown;
    const char* note;
  };
  const Case cases[] = {
      {"en", "0123456789abcdef", "0123456789", "Showing the first 10 B of 16 B."},
      {"zh", "012345678中文", "012345678", "只显示了前 10 B，共 15 B。"},
      {"en", "0123456789", "0123456789", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    l10n::setActiveLanguage(c.language);
    auto* viewer = place(new HttpBodyWidget(response("text/plain", c.body), context.seams.clipboard(), options));
    ASSERT_TRUE(ui_test::waitUntil([viewer] { return viewer->bodyView()->ready(); }));
    auto* text = qobject_cast<LargeTextView*>(viewer->bodyView()->content());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->wholeText(), QString::fromUtf8(c.shown));
    if (c.note) {
      ASSERT_NE(viewer->bodyView()->note(), nullptr);
      EXPECT_EQ(viewer->bodyView()->note()->text(), QString::fromUtf8(c.note));
    } else {
      EXPECT_EQ(viewer->bodyView()->note(), nullptr);
    }
    viewer->copy();
    EXPECT_TRUE(copied(QString::fromUtf8(c.shown)));
    delete viewer;
  }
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
  ASSERT_TRUE(ui_test::waitUntil([this] { return bus.started.size() == 3u; }));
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
  auto* viewer =
      place(new HttpBodyWidget(response("application/json", "{}"), context.seams.clipboard(), inTool(options)));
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
  auto* viewer =
      place(new HttpBodyWidget(response("image/png", png.toStdString()), context.seams.clipboard(), inTool()));
  EXPECT_EQ(viewer->tabs().tabList(), (QStringList{"Image", "Hex"}));
  QWidget* shown = viewer->bodyView()->content();
  ASSERT_EQ(shown->objectName(), "bodyImage");
  EXPECT_EQ(shown->heightForWidth(200), 100) << "halved to fit";
  EXPECT_EQ(shown->heightForWidth(800), 200) << "never enlarged";
  viewer->setMessage(response("image/png", "not an image"));
  EXPECT_EQ(viewer->bodyView()->content()->objectName(), "bodyImageFailed");
}

}  // namespace
