#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/widgets/json_text.h"
#include "ui/widgets/json_viewer.h"
#include "ui/request_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::widgets;

namespace {

std::vector<std::string> linesOf(const std::string& json) {
  std::vector<std::string> out;
  // As a body comes: the text read into an index.
  auto index = JsonIndex::read(std::make_shared<const std::string>(json));
  for (const JsonLine& line : JsonParser(index, ColorTheme::light).getJsonTree()) out.push_back(lineText(line));
  return out;
}

TEST(JsonParser, FormatsEveryKindOfValue) {
  struct Case {
    std::string json;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {R"({"a":{"b":1}})", {"{", R"(    "a": {)", R"(        "b": 1 )", "    } ", "}"}},
      {R"([1,{"a":true}])", {"[", "    1,", "    {", R"(        "a": true )", "    }", "]"}},
      {R"({"x":[1,[]],"y":null})",
       {"{", R"(    "x": [)", "        1,", "        [", "        ]", "    ], ", R"(    "y": null )", "}"}},
      {"{}", {"{", "}"}},
      {"[]", {"[", "]"}},
      {"5", {"5"}},
      {R"("abc")", {"abc"}},
      {"null", {""}},
      {R"({"q":"say \"hi\"\nnow"})", {"{", "    \"q\": \"say \"hi\"\nnow\" ", "}"}},
      {"[1.0,10,1e2,1.5,-0.25]", {"[", "    1.0,", "    10,", "    100.0,", "    1.5,", "    -0.25", "]"}},
      // Every entry as the body has it, a repeated key too; escapes decoded.
      {R"({"a":1,"a":2})", {"{", R"(    "a": 1, )", R"(    "a": 2 )", "}"}},
      {R"({"\u00e9\t":"\ud83d\ude00"})", {"{", "    \"\u00e9\t\": \"\U0001F600\" ", "}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(linesOf(c.json), c.lines);
  }
}

TEST(JsonParser, ColoursFollowTheSet) {
  auto lines = JsonParser(Json::parse(R"({"k":"v","n":2,"t":true})"), ColorTheme::dark).getJsonTree();
  ASSERT_EQ(lines.size(), 5u);
  // The entry line: prefix, key, ": ", value, separator.
  EXPECT_EQ(lines[1][1], (JsonPiece{"\"k\"", 0xFF9876AAu}));
  EXPECT_EQ(lines[1][3], (JsonPiece{"\"v\"", 0xFF6A8759u}));
  EXPECT_EQ(lines[2][3], (JsonPiece{"2", 0xFF6897BBu}));
  EXPECT_EQ(lines[3][3], (JsonPiece{"true", 0xFFCC7832u}));
  EXPECT_FALSE(lines[1][2].color) << "\": \" keeps the view's own colour";
  auto light = JsonParser(Json::parse(R"({"k":"v"})"), ColorTheme::light).getJsonTree();
  EXPECT_EQ(light[1][1].color, 0xFF871094u);
  EXPECT_EQ(light[1][3].color, 0xFF067D17u);
  EXPECT_EQ(colorsOf(ColorTheme::light).keywordColor, 0xFF0033B3u);
}

class JsonTextView : public request_test::ViewTest {};

TEST_F(JsonTextView, ShortResultsInAColumnLongOnesInTheLazyList) {
  for (int items : {1997, 1998}) {
    SCOPED_TRACE(items);
    Json array = Json::array();
    for (int i = 0; i < items; ++i) array.push_back(i);
    auto* view = place(new JsonText(array, "    ", ColorTheme::light, tools.seams.clipboard()));
    ASSERT_TRUE(ui_test::waitUntil([view] { return view->ready(); }));
    EXPECT_EQ(view->shownLines().size(), items + 2);
    EXPECT_EQ(view->lazy(), items + 2 >= 2000);
    EXPECT_EQ(view->findChild<QWidget*>(items + 2 >= 2000 ? "jsonLazyList" : "jsonColumn") != nullptr, true);
    delete view;
  }
}

TEST_F(JsonTextView, OnlyTheLatestBuildIsShown) {
  Json big = Json::array();
  for (int i = 0; i < 50000; ++i) big.push_back(Json{{"i", i}});
  auto* view = place(new JsonText(big, "    ", ColorTheme::dark, tools.seams.clipboard()));
  int delivered = 0;
  QObject::connect(view, &JsonText::formatted, view, [&delivered] { ++delivered; });
  view->setJson(Json::parse(R"({"second":true})"));
  ASSERT_TRUE(ui_test::waitUntil([view] { return view->ready(); }));
  ui_test::settle();
  QTest::qWait(200);  // the first job's result, should it come late, must not replace the second
  EXPECT_EQ(view->shownLines(), (QStringList{"{", R"(    "second": true )", "}"}));
  EXPECT_EQ(delivered, 1);
}

TEST(JsonTree, LabelsAndCopiedTexts) {
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"[true,1]", "Array<bool>[2]"},
      {"[1.5,1]", "Array<double>[2]"},
      {"[null]", "Array<Object>[1]"},
      {"[]", "Array[0]"},
      {"[1,2,3]", "Array<int>[3]"},
      {R"(["a"])", "Array<String>[1]"},
      {"[[1]]", "Array<List>[1]"},
      {R"([{"a":1}])", "Array<Object>[1]"},
      {R"({"a":1})", "Object"},
      {"null", "null"},
      {"1.0", "1.0"},
      {R"("t")", "\"t\""},
      {"false", "false"},
  };
  for (const auto& [json, label] : labels) EXPECT_EQ(jsonValueLabel(Json::parse(json)), label) << json;
  EXPECT_EQ(jsonCopyText(Json("plain \"text\"")), "plain \"text\"");
  EXPECT_EQ(jsonCopyText(Json::parse("1.0")), "1.0");
  EXPECT_EQ(jsonCopyText(Json::parse(R"({"a": [1, {"b": null}]})")), R"({"a":[1,{"b":null}]})");
  EXPECT_EQ(jsonCopyText(Json()), "null");
}

class JsonTreeView : public request_test::ViewTest {};

TEST_F(JsonTreeView, OpensTheTopLevelsContainersOnly) {
  auto* viewer = place(
      new JsonViewer(Json::parse(R"({"a":{"b":{"c":1}},"d":[1,2]})"), ColorTheme::light, tools.seams.clipboard()));
  EXPECT_EQ(viewer->visibleRows(),
            (QStringList{"▼ a: Object", "  ▶ b: Object", "▼ d: Array<int>[2]", "    [0]: 1", "    [1]: 2"}));

  viewer->setJson(Json::parse(R"([{"a":1}])"));
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▶ [0]: Object"}));
  QTest::mouseClick(viewer->tree()->viewport(), Qt::LeftButton, {}, viewer->keyPoint({0}));
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▼ [0]: Object", "    a: 1"}));

  viewer->setJson(Json::array());
  EXPECT_TRUE(viewer->visibleRows().isEmpty());
  viewer->setJson(Json("abc"));
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"abc"}));
}

TEST_F(JsonTreeView, ObjectLevelsForgetTheirFlagsWhenTheirParentRebuilds) {
  auto* viewer = place(new JsonViewer(Json::parse(R"({"a":{"b":{"c":1}},"l":[[1]],"z":{"y":1}})"), ColorTheme::dark,
                                      tools.seams.clipboard()));
  QWidget* rows = viewer->tree()->viewport();
  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->keyPoint({0, 0}));  // b opens under a
  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->keyPoint({1, 0}));  // [0] opens under l
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▼ a: Object", "  ▼ b: Object", "      c: 1", "▼ l: Array<List>[1]",
                                                "  ▼ [0]: Array<int>[1]", "      [0]: 1", "▼ z: Object", "    y: 1"}));
  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->keyPoint({2}));  // z closes: the top level rebuilds its rows
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▼ a: Object", "  ▶ b: Object", "▼ l: Array<List>[1]",
                                                "  ▼ [0]: Array<int>[1]", "      [0]: 1", "▶ z: Object"}))
      << "the object level under a starts afresh, the array level under l keeps its flags";
  // What the tree draws follows the flags.
  EXPECT_FALSE(viewer->tree()->isExpanded(viewer->tree()->model()->index(0, 0, viewer->tree()->model()->index(0, 0))));
  EXPECT_TRUE(viewer->tree()->isExpanded(viewer->tree()->model()->index(0, 0, viewer->tree()->model()->index(1, 0))));
  viewer->setJson(Json::parse(R"({"a":{"b":{"c":1}},"l":[[1]],"z":{"y":1}})"));
  EXPECT_EQ(viewer->visibleRows()[4], "▼ z: Object") << "a new value starts with the defaults";
}

// A level of more than a thousand rows shows ranges of a thousand (ranges of ranges beyond a
// million); a range opens to its items, which copy and open as any row does.
TEST_F(JsonTreeView, LongLevelsShowRangesOfItems) {
  Json items = Json::array();
  for (int i = 0; i < 2500; ++i) items.push_back(i);
  auto* viewer = place(new JsonViewer(items, ColorTheme::light, tools.seams.clipboard()));
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▶ [0 … 999]", "▶ [1000 … 1999]", "▶ [2000 … 2499]"}));
  QWidget* rows = viewer->tree()->viewport();
  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->keyPoint({2}));
  QStringList shown = viewer->visibleRows();
  ASSERT_EQ(shown.size(), 3 + 500);
  EXPECT_EQ(shown[3], "    [2000]: 2000");
  EXPECT_EQ(shown[502], "    [2499]: 2499");
  EXPECT_TRUE(viewer->tree()->isExpanded(viewer->tree()->model()->index(2, 0)));
  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->valuePoint({2, 499}));
  EXPECT_EQ(*clipboard, "2499");

  Json million = Json::array();
  for (int i = 0; i < 1000001; ++i) million.push_back(i);
  viewer->setJson(million);
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▶ [0 … 999999]", "▶ [1000000 … 1000000]"}));
  viewer->toggle({0});
  viewer->toggle({0, 999});
  shown = viewer->visibleRows();
  ASSERT_EQ(shown.size(), 2 + 1000 + 1000);
  EXPECT_EQ(shown[1], "  ▶ [0 … 999]");
  EXPECT_EQ(shown[1000], "  ▼ [999000 … 999999]");
  EXPECT_EQ(shown[1001], "      [999000]: 999000");
  EXPECT_EQ(shown.last(), "▶ [1000000 … 1000000]");
}

// Ranges only group: closing one keeps what is open in it; closing the level that holds them
// closes them with everything else in it.
TEST_F(JsonTreeView, RangesKeepTheirRowsFlagsTheirLevelDoesNot) {
  Json list = Json::array();
  for (int i = 0; i < 1500; ++i) list.push_back(Json{{"i", i}});
  auto* viewer = place(new JsonViewer(Json{{"list", list}}, ColorTheme::dark, tools.seams.clipboard()));
  QWidget* rows = viewer->tree()->viewport();
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▼ list: Array<Object>[1500]", "  ▶ [0 … 999]", "  ▶ [1000 … 1499]"}));
  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->keyPoint({0, 1}));     // the second range opens
  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->keyPoint({0, 1, 3}));  // [1003] opens
  const QStringList open = viewer->visibleRows();
  ASSERT_EQ(open.size(), 3 + 500 + 1);
  EXPECT_EQ(open[3], "    ▶ [1000]: Object");
  EXPECT_EQ(open[6], "    ▼ [1003]: Object");
  EXPECT_EQ(open[7], "        i: 1003");

  viewer->toggle({0, 1});  // the range closes and opens again: [1003] is still open
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▼ list: Array<Object>[1500]", "  ▶ [0 … 999]", "  ▶ [1000 … 1499]"}));
  viewer->toggle({0, 1});
  EXPECT_EQ(viewer->visibleRows(), open);

  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->keyPoint({0}));  // list closes and opens again
  QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->keyPoint({0}));
  EXPECT_EQ(viewer->visibleRows(), (QStringList{"▼ list: Array<Object>[1500]", "  ▶ [0 … 999]", "  ▶ [1000 … 1499]"}));
  EXPECT_FALSE(viewer->tree()->isExpanded(viewer->tree()->model()->index(1, 0, viewer->tree()->model()->index(0, 0))));
}

TEST_F(JsonTreeView, AClickOnAValueCopiesIt) {
  auto* viewer = place(
      new JsonViewer(Json::parse(R"({"s":"x y","n":1.0,"o":{"k":[1]}})"), ColorTheme::light, tools.seams.clipboard()));
  QWidget* rows = viewer->tree()->viewport();
  struct Click {
    std::vector<int> row;
    const char* copied;
  };
  const Click clicks[] = {{{0}, "x y"}, {{1}, "1.0"}, {{2}, R"({"k":[1]})"}, {{2, 0}, "[1]"}};
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.copied);
    QTest::mouseClick(rows, Qt::LeftButton, {}, viewer->valuePoint(c.row));
    EXPECT_EQ(*clipboard, c.copied);
    EXPECT_EQ(toastText(), "Copied to clipboard");
  }
  EXPECT_EQ(viewer->visibleRows()[2], "▼ o: Object") << "a click on a value opens nothing";
}

}  // namespace
