#include "ui/theme/fluent_app.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "support/temp_dir.h"
#include "ui/widgets/dialogs.h"
#include "ui/theme/color_scheme.h"
#include "ui/theme/contrast.h"
#include "ui/ui_support.h"

using namespace lumiqo::ui;
using namespace lumiqo::ui::theme;
using namespace lumiqo::ui::widgets;

namespace {

std::unique_ptr<AppConfiguration> settingsWith(const std::string& color, bool material3, TempDir& dir) {
  auto config = std::make_unique<AppConfiguration>(dir / "UiConfig", dir.path());
  std::string text = R"({"themeColor":")" + color + R"(","useMaterial3":)" + (material3 ? "true" : "false") + "}";
  lumiqo::files::writeAtomic(dir / "UiConfig", text);
  config->initConfig();
  return config;
}

TEST(Theme, SeedSecondaryAndSurfacesFollowTheSettings) {
  TempDir dir;
  const QColor blue(0x21, 0x96, 0xF3), yellow(0xF5, 0x7F, 0x17);
  struct Case {
    const char* color;
    bool material3;
    QColor seed;
    std::optional<QColor> secondary;
  };
  const Case cases[] = {
      {"Blue", true, blue, blue},
      {"Yellow", true, yellow, std::nullopt},  // not a full swatch: the scheme makes its own
      {"Yellow", false, yellow, yellow},
      {"Mauve", true, blue, blue},  // a name that is no key gives blue
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.color) + (c.material3 ? " m3" : " m2"));
    auto config = settingsWith(c.color, c.material3, dir);
    for (Brightness b : {Brightness::light, Brightness::dark}) {
      ThemeData theme = FluentApp::theme(b, *config);
      EXPECT_EQ(theme.explicitSecondary, c.secondary);
      EXPECT_EQ(theme.useMaterial3, c.material3);
      const ColorScheme expected = ColorScheme::fromSeed(c.seed, b, {});
      EXPECT_EQ(theme.colorScheme.primary, expected.primary) << "generated from the seed";
      if (c.secondary)
        EXPECT_EQ(theme.colorScheme.secondary, *c.secondary);
      else
        EXPECT_EQ(theme.colorScheme.secondary, expected.secondary);
      if (b == Brightness::dark) {
        EXPECT_EQ(theme.colorScheme.surface, QColor(0x30, 0x30, 0x30));
        EXPECT_EQ(theme.colorScheme.surfaceContainer, QColor(0x42, 0x42, 0x42));
      } else {
        EXPECT_EQ(theme.colorScheme.surface, QColor(Qt::white));
      }
    }
  }
}

TEST(Theme, TonesKeepTheSeedsHueAndContrast) {
  const QColor blue(0x21, 0x96, 0xF3);
  auto light = ColorScheme::fromSeed(blue, Brightness::light, {});
  auto dark = ColorScheme::fromSeed(blue, Brightness::dark, {});
  EXPECT_NEAR(toneOf(light.primary), 40, 1.0);
  EXPECT_NEAR(toneOf(dark.primary), 80, 1.0);
  EXPECT_NEAR(light.primary.hslHue(), blue.hslHue(), 12);
  EXPECT_GT(toneOf(light.onPrimary) - toneOf(light.primary), 50) << "text on the primary colour stays readable";
  EXPECT_GT(toneOf(dark.onSurface) - toneOf(dark.surface), 70);
}

// The rule of every filled control: its text reaches 4.5:1 on the fill and on the hover fill,
// for any fill colour.
TEST(Theme, FilledControlsKeepTheirTextReadableOnAnyFill) {
  for (int r = 0; r < 256; r += 15) {
    for (int g = 0; g < 256; g += 15) {
      for (int b = 0; b < 256; b += 15) {
        const QColor fill(r, g, b);
        const FilledColors c = filledColors(fill);
        ASSERT_EQ(c.fill, fill);
        ASSERT_GE(contrastRatio(c.text, c.fill), kTextContrast) << fill.name().toStdString();
        ASSERT_GE(contrastRatio(c.text, c.hover), kTextContrast) << fill.name().toStdString() << " hovered";
      }
    }
  }
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-6);
  EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  EXPECT_EQ(filledColors(QColor(0x1F, 0x4E, 0x8C)).text, QColor(Qt::white)) << "white where white reads";
}

// The colours the screens compute: every theme colour in both brightnesses, with and without
// material 3, and the status colours that fill controls (the web-page capture's blue, the
// failure toasts' reds, the count badge).
TEST(Theme, TextOnEveryThemesFilledControlsReachesAA) {
  TempDir dir;
  std::vector<std::pair<std::string, QColor>> fills;
  for (const NamedColor& entry : ThemeModel::colors()) {
    for (bool material3 : {true, false}) {
      auto config = settingsWith(entry.key, material3, dir);
      for (Brightness b : {Brightness::light, Brightness::dark}) {
        const ThemeData theme = FluentApp::theme(b, *config);
        const std::string name = entry.key + (b == Brightness::dark ? " dark" : " light") + (material3 ? " m3" : " m2");
        fills.emplace_back(name + " primary", theme.colorScheme.primary);
        // The theme's text on its own primary colour (links, labels on the surface aside).
        EXPECT_GE(contrastRatio(theme.colorScheme.onPrimary, theme.colorScheme.primary), kTextContrast) << name;
        const QString sheet = theme.styleSheet();
        const FilledColors filled = filledColors(theme.colorScheme.primary);
        EXPECT_TRUE(sheet.contains(QStringLiteral("color:rgba(%1,%2,%3,1.000);background:rgba(%4,%5,%6,1.000)")
                                       .arg(filled.text.red())
                                       .arg(filled.text.green())
                                       .arg(filled.text.blue())
                                       .arg(filled.fill.red())
                                       .arg(filled.fill.green())
                                       .arg(filled.fill.blue())))
            << name << ": filled buttons take the filled colours";
      }
    }
  }
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    const StatusColors status = FluentApp::theme(b, *settingsWith("Blue", true, dir)).colorScheme.status;
    fills.emplace_back("web-page capture blue", status.info);
    fills.emplace_back("failure toast red", status.error);
    fills.emplace_back("badge and write-failure toast red", status.alert);
  }
  for (const auto& [name, fill] : fills) {
    const FilledColors c = filledColors(fill);
    EXPECT_GE(contrastRatio(c.text, c.fill), kTextContrast) << name;
    EXPECT_GE(contrastRatio(c.text, c.hover), kTextContrast) << name << " hovered";
  }
}

TEST(Theme, TextCarriesTheFallbackFamiliesWithAChineseOne) {
  EXPECT_EQ(SystemChineseFont::fontFamilyFallback(), (QStringList{"system-font", "sans-serif", "Microsoft YaHei"}));
  const QStringList families = SystemChineseFont::families();
  const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  if (chinese.isEmpty()) GTEST_SKIP() << "no Chinese font on this machine";
  bool covered = false;
  for (const QString& family : families) covered = covered || chinese.contains(family);
  EXPECT_TRUE(covered) << families.join(", ").toStdString();
  EXPECT_TRUE(families.endsWith("Microsoft YaHei"));
}

// A screen that counts how often it was built.
class CountingScreen final : public Screen {
 public:
  std::string name() const override { return "Counting"; }
  QWidget* build(QWidget* parent) override {
    ++builds;
    auto* label = new QLabel(lumiqo::l10n::tr({"中文", "English"}), parent);
    label->setObjectName("screenText");
    return label;
  }
  int builds = 0;
};

TEST(FluentApp, ASetterRebuildsTheRootAndAnOpenDialogStays) {
  TempDir dir;
  AppConfiguration config(dir / "UiConfig", dir.path());
  config.initConfig();
  auto screen = std::make_shared<CountingScreen>();
  FluentApp app(screen, config);
  app.start();
  QWidget* root = app.root();
  root->resize(800, 600);
  root->show();
  EXPECT_EQ(root->windowTitle(), "Lumiqo");
  EXPECT_EQ(screen->builds, 1);
  EXPECT_EQ(app.currentTheme().brightness, Brightness::dark) << "dark without settings";
  EXPECT_EQ(root->findChild<QLabel*>("screenText")->text(), "English");
  // Qt's own dialogs (the folder chooser) take their button texts from here.
  const auto qtCancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
  EXPECT_EQ(qtCancel(), "Cancel");

  auto answer = showConfirmDialog(root);
  ASSERT_EQ(ModalDialog::openOn(root).size(), 1);

  config.themeMode(ThemeMode::light);
  config.language(std::string("zh"));
  ui_test::settle();
  EXPECT_EQ(screen->builds, 3);
  EXPECT_EQ(app.root(), root) << "the root is the same object";
  EXPECT_EQ(app.currentTheme().brightness, Brightness::light);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(Qt::white));
  ASSERT_EQ(ModalDialog::openOn(root).size(), 1) << "the dialog stays open";
  EXPECT_TRUE(ModalDialog::openOn(root).front()->isVisible());
  QLabel* content = nullptr;
  for (auto* label : root->findChildren<QLabel*>("screenText")) {
    if (label->isVisible()) content = label;
  }
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->text(), "中文");
  EXPECT_EQ(qtCancel(), "取消") << "Qt's own texts follow the language";
  ModalDialog::openOn(root).front()->finish(std::nullopt);
  config.language(std::string("en"));
  ui_test::settle();
  EXPECT_EQ(qtCancel(), "Cancel");
  config.finishWrites();
  lumiqo::l10n::setActiveLanguage("en");
}

}  // namespace
