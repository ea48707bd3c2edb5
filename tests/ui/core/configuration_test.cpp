#include "ui/core/configuration.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/ui_support.h"

using namespace lumiqo::ui;
namespace fs = std::filesystem;

namespace {

class UiConfigTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir / "home" / ".Lumiqo" / "UiConfig"; }
  fs::path documents() const { return dir / "home" / "Documents"; }
  std::unique_ptr<AppConfiguration> loadText(const std::optional<std::string>& text) {
    if (text) {
      fs::create_directories(file().parent_path());
      std::ofstream(file(), std::ios::binary) << *text;
    }
    auto config = std::make_unique<AppConfiguration>(file(), documents());
    config->initConfig();
    return config;
  }
  TempDir dir;
};

struct LoadCase {
  const char* name;
  std::optional<std::string> text;
  ThemeMode mode;
  std::string color;
  bool pipEnabled;
  std::optional<QSizeF> size;
  std::optional<QPointF> position;
  double panelRatio;
  std::optional<std::string> language;
};

TEST_F(UiConfigTest, LoadTakesWhatTheFileSaysAndStopsAtTheFirstMistypedValue) {
  const LoadCase cases[] = {
      {"no file", std::nullopt, ThemeMode::dark, "Blue", false, {}, {}, 0.3, {}},
      {"empty file", std::string(""), ThemeMode::dark, "Blue", false, {}, {}, 0.3, {}},
      {"not JSON", std::string("{mode:"), ThemeMode::dark, "Blue", false, {}, {}, 0.3, {}},
      {"a list", std::string("[1]"), ThemeMode::dark, "Blue", false, {}, {}, 0.3, {}},
      {"{}", std::string("{}"), ThemeMode::system, "Blue", true, {}, {}, 0.3, {}},
      {"every key",
       std::string(R"({"mode":"light","themeColor":"Teal","language":"zh","windowSize":{"width":900.5,"height":700.0},)"
                   R"("windowPosition":{"dx":10.0,"dy":-20.0},"panelRatio":0.45,"pipEnabled":false})"),
       ThemeMode::light, "Teal", false, QSizeF(900.5, 700), QPointF(10, -20), 0.45, "zh"},
      {"whole numbers stop at windowSize",
       std::string(R"({"mode":"light","language":"en","windowSize":{"width":1100,"height":650},)"
                   R"("windowPosition":{"dx":10.0,"dy":20.0},"panelRatio":0.5})"),
       ThemeMode::light,
       "Blue",
       true,
       {},
       {},
       0.3,
       "en"},
      {"unknown mode follows the system",
       std::string(R"({"mode":"sepia"})"),
       ThemeMode::system,
       "Blue",
       true,
       {},
       {},
       0.3,
       {}},
      {"a mistyped flag keeps the creation theme",
       std::string(R"({"mode":"light","useMaterial3":"yes"})"),
       ThemeMode::dark,
       "Blue",
       false,
       {},
       {},
       0.3,
       {}},
      {"unknown colour is kept",
       std::string(R"({"themeColor":"Mauve"})"),
       ThemeMode::system,
       "Mauve",
       true,
       {},
       {},
       0.3,
       {}},
      {"null keys take their defaults",
       std::string(R"({"mode":null,"windowSize":null,"panelRatio":null})"),
       ThemeMode::system,
       "Blue",
       true,
       {},
       {},
       0.3,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file());
    auto config = loadText(c.text);
    EXPECT_EQ(config->theme().mode, c.mode);
    EXPECT_EQ(config->theme().themeColor, c.color);
    EXPECT_EQ(config->pipEnabled(), c.pipEnabled);
    EXPECT_EQ(config->windowSize(), c.size);
    EXPECT_EQ(config->windowPosition(), c.position);
    EXPECT_DOUBLE_EQ(config->panelRatio(), c.panelRatio);
    EXPECT_EQ(config->language(), c.language);
    EXPECT_EQ(config->imageFileSavingPath(), documents().string());
  }
}

TEST_F(UiConfigTest, WritesItsKeysInOrderWithRealsAsReals) {
  auto config = loadText(std::string(R"({"themeColor":"Mauve","memoryCleanupThreshold":7,"pipIcon":true})"));
  config->setWindowSize(QSizeF(1100, 650));
  config->setWindowPosition(QPointF(40, 30));
  config->setPanelRatio(0.3);
  config->flushConfig();
  config->finishWrites();
  const std::string expected = R"({"mode":"system","themeColor":"Mauve","useMaterial3":true,"imagePreviewer":false,)"
                               R"("imageFileSavingPath":")" +
                               documents().string() +
                               R"(","language":null,"headerExpanded":true,)"
                               R"("memoryCleanupThreshold":7,"windowSize":{"width":1100.0,"height":650.0},)"
                               R"("windowPosition":{"dx":40.0,"dy":30.0},"panelRatio":0.3,"pipIcon":true})";
  EXPECT_EQ(ui_test::readFile(file()), expected)
      << "read-only keys go back as they came, after the written ones; so does an unknown colour";

  // What was written reads back the same.
  auto again = loadText(std::nullopt);
  EXPECT_EQ(again->windowSize(), QSizeF(1100, 650));
  EXPECT_EQ(again->windowPosition(), QPointF(40, 30));
  EXPECT_EQ(again->toJson(), config->toJson());
}

// A newer version's keys survive every save, at the top and inside the window's size and place;
// a size this version sets replaces the stored one but keeps the keys it does not know.
TEST_F(UiConfigTest, KeysOfANewerVersionSurviveEverySave) {
  auto config = loadText(std::string(
      R"({"mode":"dark","futureDock":{"side":"left"},"windowSize":{"width":800.0,"height":600.0,"futureDpi":2.0},)"
      R"("futureList":[1,"a"]})"));
  config->setWindowSize(QSizeF(1000, 700));
  config->themeMode(ThemeMode::light);
  config->finishWrites();
  Json saved = Json::parse(ui_test::readFile(file()));
  EXPECT_EQ(saved["mode"], "light");
  EXPECT_EQ(saved["futureDock"], Json::parse(R"({"side":"left"})"));
  EXPECT_EQ(saved["futureList"], Json::parse(R"([1,"a"])"));
  EXPECT_EQ(saved["windowSize"], Json::parse(R"({"width":1000.0,"height":700.0,"futureDpi":2.0})"));
  // And again after a load of what was written.
  auto again = loadText(std::nullopt);
  again->language(std::string("en"));
  again->finishWrites();
  saved = Json::parse(ui_test::readFile(file()));
  EXPECT_EQ(saved["futureDock"], Json::parse(R"({"side":"left"})"));
  EXPECT_EQ(saved["windowSize"]["futureDpi"], 2.0);
}

TEST_F(UiConfigTest, TwoQuickSettersAreBothWritten) {
  auto config = loadText(std::nullopt);
  int flips = 0;
  QObject::connect(config.get(), &AppConfiguration::configChanged, [&flips](bool) { ++flips; });
  config->themeMode(ThemeMode::light);
  EXPECT_TRUE(config->flushing());
  config->language(std::string("zh"));  // asked while the first write runs
  config->finishWrites();
  EXPECT_FALSE(config->flushing());
  EXPECT_EQ(flips, 2);
  auto reread = loadText(std::nullopt);
  EXPECT_EQ(reread->theme().mode, ThemeMode::light);
  EXPECT_EQ(reread->language(), std::optional<std::string>("zh"));

  // The same again, finished by the UI loop instead of finishWrites.
  config->setThemeColor("Green");
  config->themeMode(ThemeMode::dark);
  ASSERT_TRUE(ui_test::waitUntil([&] { return !config->flushing(); }));
  reread = loadText(std::nullopt);
  EXPECT_EQ(reread->theme().themeColor, "Green");
  EXPECT_EQ(reread->theme().mode, ThemeMode::dark);
}

TEST_F(UiConfigTest, AFailedWriteReleasesTheGuard) {
  // The settings folder's place is taken by a file: nothing can be written there.
  fs::create_directories(file().parent_path().parent_path());
  std::ofstream(file().parent_path()) << "in the way";
  auto config = std::make_unique<AppConfiguration>(file(), documents());
  config->initConfig();
  std::vector<bool> outcomes;
  QObject::connect(config.get(), &AppConfiguration::flushFinished, [&outcomes](bool ok) { outcomes.push_back(ok); });
  config->themeMode(ThemeMode::light);
  config->finishWrites();
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_FALSE(config->flushing());

  fs::remove(file().parent_path());
  config->language(std::string("en"));
  config->finishWrites();
  EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
  EXPECT_EQ(loadText(std::nullopt)->theme().mode, ThemeMode::light) << "the later write carries the earlier change";
}

TEST_F(UiConfigTest, SettersActOnlyOnNewValues) {
  auto config = loadText(std::string(R"({"themeColor":"Mauve"})"));
  int flips = 0;
  QObject::connect(config.get(), &AppConfiguration::configChanged, [&flips](bool) { ++flips; });
  config->setThemeColor("Blue");  // the colour shown for an unknown name already
  config->setThemeColor("Magenta");
  config->themeMode(ThemeMode::system);
  config->language(std::nullopt);
  config->setImageFileSavingPath(documents().string());
  EXPECT_EQ(flips, 0);
  EXPECT_FALSE(config->flushing());
  EXPECT_EQ(ui_test::readFile(config->file()), R"({"themeColor":"Mauve"})") << "nothing was written";
  EXPECT_EQ(config->theme().themeColor, "Mauve");
  config->setThemeColor("Yellow");
  EXPECT_EQ(flips, 1);
  EXPECT_TRUE(config->configChange());
  config->finishWrites();
}

TEST(ThemeModel, ColoursAndTheirNames) {
  ThemeModel theme;
  EXPECT_EQ(theme.color(), 0x2196F3u);
  theme.themeColor = "Yellow";
  EXPECT_EQ(theme.color(), 0xF57F17u) << "yellow's shade 900";
  EXPECT_FALSE(theme.isFullSwatch());
  theme.themeColor = "Nope";
  EXPECT_EQ(theme.color(), 0x2196F3u);
  ASSERT_EQ(ThemeModel::colors().size(), 10u);
  EXPECT_EQ(ThemeModel::colors()[3].key, "Purple");
  EXPECT_EQ(AppConfiguration::themeColorName("Cyan", true), "蓝绿色");
  EXPECT_EQ(AppConfiguration::themeColorName("Cyan", false), "Cyan");
  EXPECT_EQ(AppConfiguration::themeColorName("Nope", true), "Nope");
}

}  // namespace
