#include <QComboBox>
#include <QImage>
#include <gtest/gtest.h>

#include <qrencode.h>

#include "network/util/file_util.h"
#include "support/process.h"
#include "ui/content/qr_code_model.h"
#include "ui/content/qr_code_page.h"
#include "ui/toolbox_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;

namespace {

bool haveTools() { return runProcess({"sh", "-c", "command -v zbarimg && command -v convert"}).exitCode == 0; }

// A text of letters long enough for `modules` modules per side at that level.
QString textOfSize(int modules, QrErrorLevel level) {
  // The size grows with the length: the shortest text that reaches it, by halving.
  auto sizeOf = [level](int length) {
    auto code = qr::encode(QString(length, QLatin1Char('q')), level);
    return code ? code->size : 1000;
  };
  int low = 1, high = 3000;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (sizeOf(middle) >= modules) high = middle;
    else low = middle + 1;
  }
  EXPECT_EQ(sizeOf(low), modules);
  return QString(low, QLatin1Char('q'));
}

// What a phone camera sees: the image flattened on white with a quiet zone and softened a
// little as any optical path softens it, then read by zbarimg. (zbar's scanner reacts to the
// quarter-pixel seams of the pixel-exact image; a blur of 0.6 pixel is enough to hide them.)
std::string readBack(const TempDir& dir, const QByteArray& png) {
  const std::string in = (dir / "code.png").string();
  const std::string flat = (dir / "flat.png").string();
  files::writeAtomic(in, std::string(png.constData(), static_cast<std::size_t>(png.size())));
  auto flattened = runProcess({"convert", in, "-background", "white", "-alpha", "remove", "-alpha", "off",
                               "-bordercolor", "white", "-border", "40", "-blur", "0x0.6", flat});
  EXPECT_EQ(flattened.exitCode, 0) << flattened.output;
  auto read = runProcess({"sh", "-c", "zbarimg --raw -q \"$0\" 2>/dev/null", flat});
  EXPECT_EQ(read.exitCode, 0) << read.output;
  std::string text = read.output;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(QrCodes, LevelsInTheirOrderWithTheStandardsIndicatorsAndTheLibrarysLevels) {
  QStringList names;
  std::vector<int> indicators, library;
  for (QrErrorLevel level : qr::kLevels) {
    names << qr::levelName(level);
    indicators.push_back(static_cast<int>(level));
    library.push_back(qr::libraryLevel(level));
  }
  EXPECT_EQ(names, (QStringList{"Low", "Medium", "Quartile", "High"}));
  EXPECT_EQ(indicators, (std::vector<int>{1, 0, 3, 2}));
  EXPECT_EQ(library, (std::vector<int>{QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H}));
  EXPECT_EQ(QrState().level, QrErrorLevel::medium);
  // More correction needs more room: the smallest version grows with the level.
  const QString text(60, QLatin1Char('x'));
  EXPECT_LT(qr::encode(text, QrErrorLevel::low)->size, qr::encode(text, QrErrorLevel::high)->size);
  EXPECT_FALSE(qr::encode(QString(1300, QLatin1Char('x')), QrErrorLevel::high));
  EXPECT_TRUE(qr::encode(QString(1300, QLatin1Char('x')), QrErrorLevel::low));
}

TEST(QrCodes, ModuleSizesOnScreenAndInTheImage) {
  struct Case {
    int modules;
    double screen;
    double image;
  };
  // Half pixels to the nearest, but never so large that the code leaves its square: 25 and 177
  // modules would round up to 12 (306 px) and 1.5 (309.5 px).
  const Case cases[] = {{21, 13.5, 14.0}, {25, 11.0, 11.5}, {57, 5.0, 5.0}, {177, 1.5, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modules);
    EXPECT_EQ(qr::screenModuleSize(c.modules), c.screen);
    EXPECT_EQ(qr::imageModuleSize(c.modules), c.image);
    EXPECT_LE(c.modules * c.image + (c.modules - 1) * qr::kImageGap, 300.0);
  }
}

TEST(QrCodes, TheSavedImageIsTheCodeCentredOnTransparentGround) {
  for (int modules : {21, 25, 57, 177}) {
    SCOPED_TRACE(modules);
    const QString text = textOfSize(modules, QrErrorLevel::medium);
    auto png = qr::toImageBytes(text, QrErrorLevel::medium);
    ASSERT_TRUE(png);
    QImage image;
    ASSERT_TRUE(image.loadFromData(*png, "PNG"));
    EXPECT_EQ(image.size(), QSize(300, 300));
    EXPECT_TRUE(image.hasAlphaChannel());
    const double module = qr::imageModuleSize(modules);
    const double origin = (300 - (modules * module + (modules - 1) * qr::kImageGap)) / 2;
    // The corners lie outside the code, or on its rounding border: never fully covered.
    for (QPoint corner : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 299), QPoint(299, 299)}) {
      EXPECT_LT(qAlpha(image.pixel(corner)), 255);
      if (origin >= 1) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
      }
    }
    // Inside the top-left finder pattern: its dark ring, and its light ring transparent.
    const auto at = [&](double module_x, double module_y) {
      return image.pixel(static_cast<int>(origin + module_x * (module + qr::kImageGap)),
                         static_cast<int>(origin + module_y * (module + qr::kImageGap)));
    };
    if (module >= 5) {
      EXPECT_EQ(qAlpha(at(0.5, 0.5)), 255);
      EXPECT_EQ(qGray(at(0.5, 0.5)), 0);
      EXPECT_EQ(qAlpha(at(1.5, 1.5)), 0);
      // Between two dark modules of the ring, the 0.25-pixel gap leaves a quarter of a pixel.
      const int seam = static_cast<int>(origin + module + qr::kImageGap / 2);
      EXPECT_EQ(qAlpha(image.pixel(seam, static_cast<int>(origin + module / 2))), 192);
    }
  }
}

TEST(QrCodes, ThePngReadsBackAsTheExactTextAtEveryLevel) {
  if (!haveTools()) GTEST_SKIP() << "needs zbarimg and ImageMagick";
  TempDir dir;
  const QString texts[] = {QStringLiteral("https://example.test/a?b=1&c=2"), QString::fromUtf8("二维码 Lumiqo ✓ é"),
                           QStringLiteral("0123456789"), QStringLiteral("HELLO WORLD 42")};
  for (QrErrorLevel level : qr::kLevels) {
    for (const QString& text : texts) {
      SCOPED_TRACE(qr::levelName(level).toStdString() + " " + text.toStdString());
      auto png = qr::toImageBytes(text, level);
      ASSERT_TRUE(png);
      EXPECT_EQ(readBack(dir, *png), text.toStdString());
    }
  }
}

class QrPage : public toolbox_test::PageTest {};

TEST_F(QrPage, GeneratesShowsAndSavesTheCodeOfTheGeneratedText) {
  QrCodePage page(3);
  show(page);
  auto* section = child<QWidget>("codeSection");
  auto* view = child<QrView>("qrView");
  auto* levels = child<QComboBox>("level");
  EXPECT_EQ(levels->currentText(), "Medium");
  EXPECT_EQ(levels->count(), 4);

  act(page, {{"do", "press"}, {"button", "Generate"}});
  EXPECT_FALSE(section->isVisible());
  act(page, {{"do", "input"}, {"text", "hello"}});
  act(page, {{"do", "press"}, {"button", "Generate"}});
  EXPECT_TRUE(section->isVisible());
  ASSERT_TRUE(view->code());
  EXPECT_EQ(view->code()->size, 21);

  // Typing after Generate changes nothing until the level changes: then the generated text is
  // drawn at the new level.
  act(page, {{"do", "input"}, {"text", QString(200, QLatin1Char('z')).toStdString()}});
  EXPECT_EQ(view->code()->size, 21);
  levels->setCurrentIndex(3);  // High
  ui_test::settle();
  EXPECT_EQ(page.state().level, QrErrorLevel::high);
  EXPECT_EQ(view->code()->size, qr::encode("hello", QrErrorLevel::high)->size);

  // Save Image writes exactly the code shown and says so.
  const auto saved = dir / "qrcode.png";
  act(page, {{"do", "file"}, {"path", saved.string()}});
  act(page, {{"do", "press"}, {"button", "Save Image"}});
  EXPECT_EQ(ui_test::readFile(saved), qr::toImageBytes("hello", QrErrorLevel::high)->toStdString());
  EXPECT_EQ(journal("toast").back(), (Json{{"kind", "toast"}, {"text", "Saved successfully"}, {"ms", 2000}}));
  if (haveTools()) {
    EXPECT_EQ(readBack(dir, QByteArray::fromStdString(ui_test::readFile(saved))), "hello");
  }
}

TEST_F(QrPage, ATextTooLongForItsLevelShowsNothingAndSavesNothing) {
  QrCodePage page(3);
  show(page);
  act(page, {{"do", "input"}, {"text", std::string(1300, 'x')}});
  child<QComboBox>("level")->setCurrentIndex(3);
  act(page, {{"do", "press"}, {"button", "Generate"}});
  EXPECT_TRUE(child<QWidget>("codeSection")->isVisible());
  EXPECT_FALSE(child<QrView>("qrView")->code());
  const auto target = dir / "long.png";
  act(page, {{"do", "file"}, {"path", target.string()}});
  act(page, {{"do", "press"}, {"button", "Save Image"}});
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(journal("toast").empty());
  // Cancelled: nothing either.
  child<QComboBox>("level")->setCurrentIndex(0);
  act(page, {{"do", "file"}});
  act(page, {{"do", "press"}, {"button", "Save Image"}});
  EXPECT_TRUE(journal("toast").empty());
}

}  // namespace
