// Big and odd bodies in every view of the body viewer: each view appears while the window goes on
// answering (a probe of the UI loop runs throughout), and shows the whole of what it should.
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include "support/sample_bodies.h"
#include "ui/stall_probe.h"
#include "ui/tools/http_body_widget.h"
#include "ui/widgets/json_text.h"
#include "ui/widgets/json_viewer.h"
#include "ui/widgets/large_text_view.h"
#include "ui/request_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;
using request_test::response;

namespace {

using sample_bodies::bigJson;
using sample_bodies::deepArrays;
using sample_bodies::oneLongLine;

class BigBodies : public request_test::ViewTest {
 protected:
  // Clicks the tab of `view` and waits until the view is in place; the longest stand-still of the
  // UI loop from the click on.
  std::chrono::milliseconds open(HttpBodyWidget* viewer, ViewType view) {
    const auto& views = viewer->tabs().views;
    const int tab = static_cast<int>(std::find(views.begin(), views.end(), view) - views.begin());
    EXPECT_LT(tab, viewer->tabs().size()) << viewTypeName(view);
    ui_test::StallProbe probe;
    QTest::mouseClick(viewer->tabBar(), Qt::LeftButton, {}, viewer->tabBar()->tabRect(tab).center());
    EXPECT_TRUE(ui_test::waitUntil([viewer] { return viewer->bodyView()->ready(); }, std::chrono::seconds(60)))
        << viewTypeName(view);
    EXPECT_EQ(viewer->bodyView()->viewType(), view);
    return probe.longest();
  }
  ToolContext context = tools.context();
};

TEST_F(BigBodies, EveryViewOpensWithoutFreezingTheWindow) {
  struct Case {
    const char* name;
    const char* contentType;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"3 MB line", "text/plain", oneLongLine(3 << 20)},
      {"5 MB JSON", "application/json", bigJson(5 << 20)},
      {"10,000-deep arrays", "application/json", deepArrays(10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool json = std::string(c.contentType) == "application/json";
    HttpBodyOptions options;
    options.tools = &context;
    auto* viewer = place(new HttpBodyWidget(response(c.contentType, c.body), context.seams.clipboard(), options));
    std::vector<ViewType> views{ViewType::text, ViewType::hex};
    if (json) views.insert(views.begin(), {ViewType::jsonText, ViewType::json});
    for (ViewType view : views) {
      SCOPED_TRACE(viewTypeName(view));
      EXPECT_LE(open(viewer, view), ui_test::kFreezeBound);
      QWidget* content = viewer->bodyView()->content();
      ASSERT_NE(content, nullptr);
      switch (view) {
        case ViewType::text: {
          auto* text = qobject_cast<LargeTextView*>(content);
          ASSERT_NE(text, nullptr);
          ASSERT_NE(text->rows(), nullptr);
          EXPECT_EQ(text->rows()->endPosition(), static_cast<qint64>(c.body.size())) << "the whole body";
          EXPECT_EQ(text->rows()->row(0).text,
                    QString::fromStdString(c.body.substr(0, text->rows()->row(0).text.size())));
          EXPECT_GT(text->rows()->rowCount(), 1) << "a long line is wrapped into rows";
          break;
        }
        case ViewType::hex: {
          auto* hex = qobject_cast<LargeTextView*>(content);
          ASSERT_NE(hex, nullptr);
          ASSERT_NE(hex->rows(), nullptr);
          EXPECT_EQ(hex->rows()->endPosition(), static_cast<qint64>(c.body.size()));
          EXPECT_TRUE(hex->rows()->row(0).text.startsWith(hexText(toBytes(c.body.substr(0, 2))).c_str()));
          break;
        }
        case ViewType::jsonText: {
          auto* text = qobject_cast<JsonText*>(content);
          ASSERT_NE(text, nullptr);
          EXPECT_TRUE(text->lazy());
          auto* list = text->findChild<LargeTextView*>();
          ASSERT_NE(list, nullptr);
          ASSERT_NE(list->rows(), nullptr);
          EXPECT_EQ(list->rows()->row(0).text, "[");
          break;
        }
        case ViewType::json: {
          auto* tree = qobject_cast<JsonViewer*>(content);
          ASSERT_NE(tree, nullptr);
          ASSERT_NE(tree->tree(), nullptr);
          // A long level shows ranges of a thousand items; one opens at once to its items.
          const auto items = static_cast<int>(Json::parse(c.body).size());
          EXPECT_EQ(tree->tree()->model()->rowCount(), items <= 1000 ? items : (items + 999) / 1000);
          if (items > 1000) {
            ui_test::StallProbe probe;
            QTest::mouseClick(tree->tree()->viewport(), Qt::LeftButton, {}, tree->keyPoint({1}));
            EXPECT_LE(probe.longest(), ui_test::kFreezeBound);
            const QStringList rows = tree->visibleRows();
            ASSERT_GT(rows.size(), 1002);
            EXPECT_EQ(rows[1], "▼ [1000 … 1999]");
            EXPECT_EQ(rows[2], "  ▶ [1000]: Object");
            EXPECT_EQ(rows[1001], "  ▶ [1999]: Object");
          }
          break;
        }
        default: break;
      }
    }
    delete viewer;
  }
}

// The tree of a value nested 10,000 deep opens level by level, each click answered at once; the
// JSON text of it keeps the depth without making each line thousands of blanks long.
TEST_F(BigBodies, TenThousandLevelsOpenOneByOne) {
  HttpBodyOptions options;
  options.tools = &context;
  auto* viewer =
      place(new HttpBodyWidget(response("application/json", deepArrays(10000)), context.seams.clipboard(), options));
  EXPECT_LE(open(viewer, ViewType::json), ui_test::kFreezeBound);
  auto* tree = qobject_cast<JsonViewer*>(viewer->bodyView()->content());
  ASSERT_NE(tree, nullptr);
  ui_test::StallProbe probe;
  std::vector<int> path{0};
  for (int level = 0; level < 40; ++level, path.push_back(0)) {
    QTest::mouseClick(tree->tree()->viewport(), Qt::LeftButton, {}, tree->keyPoint(path));
  }
  EXPECT_LE(probe.longest(), ui_test::kFreezeBound);
  const QStringList rows = tree->visibleRows();
  ASSERT_EQ(rows.size(), 41);
  EXPECT_EQ(rows[39], QString(78, QLatin1Char(' ')) + "▼ [0]: Array<List>[1]");
  EXPECT_EQ(rows[40], QString(80, QLatin1Char(' ')) + "▶ [0]: Array<List>[1]");

  EXPECT_LE(open(viewer, ViewType::jsonText), ui_test::kFreezeBound);
  auto* text = qobject_cast<JsonText*>(viewer->bodyView()->content());
  ASSERT_NE(text, nullptr);
  auto* list = text->findChild<LargeTextView*>();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->rows(), nullptr);
  EXPECT_EQ(list->rows()->rowCount(), 20000);
  const RowContent deepest = list->rows()->row(9999);
  EXPECT_EQ(deepest.text, "[");
  EXPECT_LE(deepest.indentColumns, list->rows()->columns() / 2) << "the indentation stays within the view";
  // Copied, the indentation of a line stops at a bound.
  const QString copied =
      list->rows()->textBetween(list->rows()->positionOf(9999, 0), list->rows()->positionOf(9999, 1));
  EXPECT_EQ(copied, QString(kCopiedIndentLimit, QLatin1Char(' ')) + "[");
}

// While a big body is being made into a view, the user picks another tab: only the last one
// picked shows, and the window answered throughout.
TEST_F(BigBodies, OnlyTheLastPickedViewShows) {
  HttpBodyOptions options;
  options.tools = &context;
  auto* viewer =
      place(new HttpBodyWidget(response("application/json", bigJson(5 << 20)), context.seams.clipboard(), options));
  ASSERT_TRUE(ui_test::waitUntil([viewer] { return viewer->bodyView()->ready(); }, std::chrono::seconds(60)));
  ui_test::StallProbe probe;
  QTabBar* tabs = viewer->tabBar();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());  // JSON
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());  // Text
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());  // JSON Text
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());  // Hex
  ASSERT_TRUE(ui_test::waitUntil([viewer] { return viewer->bodyView()->ready(); }, std::chrono::seconds(60)));
  QTest::qWait(300);  // a late result of an earlier pick must not replace the last one
  EXPECT_LE(probe.longest(), ui_test::kFreezeBound);
  EXPECT_EQ(viewer->bodyView()->viewType(), ViewType::hex);
  EXPECT_EQ(viewer->bodyView()->content()->objectName(), "bodyHex");
  EXPECT_EQ(viewer->findChildren<LargeTextView*>().size(), 1);
}

// A click on a big value copies it without holding the window: its text is written on a worker.
TEST_F(BigBodies, ABigValueCopiesWithoutFreezingTheWindow) {
  const std::string list = bigJson(3 << 20);
  auto* viewer = place(new JsonViewer(JsonIndex::read(std::make_shared<const std::string>(R"({"list":)" + list + "}")),
                                      ColorTheme::light, tools.seams.clipboard()));
  ui_test::StallProbe probe;
  QTest::mouseClick(viewer->tree()->viewport(), Qt::LeftButton, {}, viewer->valuePoint({0}));
  ASSERT_TRUE(ui_test::waitUntil([&] { return clipboard->size() == static_cast<qsizetype>(list.size()); },
                                 std::chrono::seconds(60)));
  EXPECT_LE(probe.longest(), ui_test::kFreezeBound);
  EXPECT_EQ(clipboard->toStdString(), list);
  EXPECT_EQ(toastText(), "Copied to clipboard");
}

}  // namespace
