#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <qrencode.h>

#include "network/util/file_util.h"
#include "support/process.h"
#include "ui/toolbox/qr_code_model.h"
#include "ui/toolbox/qr_code_page.h"
#include "ui/toolbox_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::toolbox;

namespace {

bool haveTools() { return runProcess({"sh", "-c", "command -v zbarimg"}).exitCode == 0; }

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
    if (sizeOf(middle) >= modules)
      high = middle;
    else
      low = middle + 1;
  }
  EXPECT_EQ(sizeOf(low), modules);
  return QString(low, QLatin1Char('q'));
}

// A standard reader on the file exactly as saved.
std::string readBack(const TempDir& dir, const QByteArray& png) {
  const std::string in = (dir / "code.png").string();
  files::writeAtomic(in, std::string(png.constData(), static_cast<std::size_t>(png.size())));
  auto read = runProcess({"sh", "-c", "zbarimg --raw -q \"$0\" 2>/dev/null", in});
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
  EXPECT_EQ(QrCodeModel().level, QrErrorLevel::medium);
  // More correction needs more room: the smallest version grows with the level.
  const QString text(60, QLatin1Char('x'));
  EXPECT_LT(qr::encode(text, QrErrorLevel::low)->size, qr::encode(text, QrErrorLevel::high)->size);
  EXPECT_FALSE(qr::encode(QString(1300, QLatin1Char('x')), QrErrorLevel::high));
  EXPECT_TRUE(qr::encode(QString(1300, QLatin1Char('x')), QrErrorLevel::low));
}

TEST(QrCodes, ModulesAreWholePixelsOfAtLeastThreeWithRoomForTheQuietZone) {
  // A code too large for the 300 square at three pixels a module gets a larger square.
  const std::tuple<int, int, int> cases[] = {{21, 10, 300}, {25, 9, 300},  {57, 4, 300}, {89, 3, 300},
                                             {93, 3, 303},  {157, 3, 495}, {177, 3, 555}};
  for (const auto& [modules, pixels, side] : cases) {
    SCOPED_TRACE(modules);
    EXPECT_EQ(qr::moduleSize(modules), pixels);
    EXPECT_EQ(qr::sideFor(modules), side);
    EXPECT_LE((modules + 2 * qr::kQuietModules) * pixels, side);
  }
}

TEST(QrCodes, TheSavedImageIsTheCodeInWholePixelsOnOpaqueWhiteWithAQuietZone) {
  for (int modules : {21, 25, 57, 177}) {
    SCOPED_TRACE(modules);
    const QString text = textOfSize(modules, QrErrorLevel::medium);
    auto png = qr::toImageBytes(text, QrErrorLevel::medium);
    ASSERT_TRUE(png);
    QImage image;
    ASSERT_TRUE(image.loadFromData(*png, "PNG"));
    const int side = qr::sideFor(modules);
    EXPECT_EQ(image.size(), QSize(side, side));
    const auto code = qr::encode(text, QrErrorLevel::medium);
    const int module = qr::moduleSize(modules);
    const int origin = (side - modules * module) / 2;
    EXPECT_GE(origin, 4 * module) << "a quiet zone of four modules";
    // Every pixel is opaque black or white: the module it lies in, or white outside the code.
    int wrong = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const QRgb pixel = image.pixel(x, y);
        const bool inside =
            x >= origin && y >= origin && x < origin + modules * module && y < origin + modules * module;
        const bool dark = inside && code->at((x - origin) / module, (y - origin) / module);
        wrong += qAlpha(pixel) != 255 || pixel != (dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(QrCodes, ThePngReadsBackAsTheExactTextAtEveryLevel) {
  ASSERT_TRUE(haveTools()) << "needs zbarimg";
  TempDir dir;
  const QString texts[] = {QStringLiteral("https://example.test/a?b=1&c=2"),
                           QString::fromUtf8("二维码 Lumiqo ✓ é"),
                           QString::fromUtf8("Größe 😀 中文"),
                           QString(300, QLatin1Char('w')),
                           QStringLiteral("0123456789"),
                           QStringLiteral("HELLO WORLD 42")};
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
  QrCodePage page(3, tools.context());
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

  // On screen the same picture as in the file: dark modules on a light square, whatever the theme.
  const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown, qr::paint(*view->code(), qr::kSide, qr::moduleSize(view->code()->size)));

  // A 1,963-byte text at Medium: its modules are drawn at three pixels each, in a larger square.
  act(page, {{"do", "input"}, {"text", std::string(1963, 'a')}});
  levels->setCurrentIndex(1);
  act(page, {{"do", "press"}, {"button", "Generate"}});
  ASSERT_TRUE(view->code());
  const int large = view->code()->size;
  EXPECT_GT(large, 150);
  EXPECT_EQ(view->size(), QSize((large + 8) * 3, (large + 8) * 3));
  EXPECT_EQ(view->grab().toImage().convertToFormat(QImage::Format_RGB32), qr::paint(*view->code(), (large + 8) * 3, 3));
  act(page, {{"do", "input"}, {"text", "hello"}});
  levels->setCurrentIndex(3);
  act(page, {{"do", "press"}, {"button", "Generate"}});

  // Save Image writes exactly the code shown and says so.
  const auto saved = dir / "qrcode.png";
  act(page, {{"do", "file"}, {"path", saved.string()}});
  act(page, {{"do", "press"}, {"button", "Save Image"}});
  EXPECT_EQ(ui_test::readFile(saved), qr::toImageBytes("hello", QrErrorLevel::high)->toStdString());
  EXPECT_EQ(journal("toast").back(), (Json{{"kind", "toast"}, {"text", "Saved successfully"}, {"ms", 2000}}));
  EXPECT_EQ(readBack(dir, QByteArray::fromStdString(ui_test::readFile(saved))), "hello");
  // A text beyond ASCII reads back from the file as saved, too.
  act(page, {{"do", "input"}, {"text", "Größe 😀 中文"}});
  act(page, {{"do", "press"}, {"button", "Generate"}});
  act(page, {{"do", "file"}, {"path", saved.string()}});
  act(page, {{"do", "press"}, {"button", "Save Image"}});
  EXPECT_EQ(readBack(dir, QByteArray::fromStdString(ui_test::readFile(saved))), "Größe 😀 中文");
}

TEST_F(QrPage, ATextTooLongForItsLevelSaysSoAndCannotBeSaved) {
  QrCodePage page(3, tools.context());
  show(page);
  act(page, {{"do", "input"}, {"text", std::string(1300, 'x')}});
  child<QComboBox>("level")->setCurrentIndex(3);
  act(page, {{"do", "press"}, {"button", "Generate"}});
  EXPECT_TRUE(child<QWidget>("codeSection")->isVisible());
  EXPECT_FALSE(child<QrView>("qrView")->code());
  auto* told = child<QLabel>("tooLong");
  EXPECT_TRUE(told->isVisible());
  EXPECT_EQ(told->text(), "Too long for a QR code: at level High at most 1273 bytes fit, the text has 1300.");
  auto* save = child<QPushButton>("saveImage");
  EXPECT_FALSE(save->isEnabled());
  const auto target = dir / "long.png";
  act(page, {{"do", "file"}, {"path", target.string()}});
  page.saveImage();
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(journal("toast").empty());
  // A lower level holds it: the code is back and can be saved.
  child<QComboBox>("level")->setCurrentIndex(0);
  ui_test::settle();
  EXPECT_FALSE(told->isVisible());
  EXPECT_TRUE(save->isEnabled());
  ASSERT_TRUE(child<QrView>("qrView")->code());
  act(page, {{"do", "press"}, {"button", "Save Image"}});
  EXPECT_TRUE(std::filesystem::exists(target));
  // The message is in the user's language.
  l10n::setActiveLanguage("zh");
  child<QComboBox>("level")->setCurrentIndex(3);
  ui_test::settle();
  EXPECT_EQ(told->text(),
            QString::fromUtf8("文本太长，无法生成二维码：纠错等级“高 (H)”最多可容纳 1273 字节，此文本有 1300 字节。"));
  l10n::setActiveLanguage("en");
}

TEST_F(QrPage, LevelNamesInBothLanguages) {
  for (const char* language : {"zh", "en"}) {
    l10n::setActiveLanguage(language);
    QrCodePage page(3, tools.context());
    QWidget* content = show(page);
    auto* levels = content->findChild<QComboBox*>("level");
    QStringList names;
    for (int i = 0; i < levels->count(); ++i) names << levels->itemText(i);
    const QStringList expected = std::string(language) == "zh" ? QStringList{"低 (L)", "中 (M)", "较高 (Q)", "高 (H)"}
                                                               : QStringList{"Low", "Medium", "Quartile", "High"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(levels->currentIndex(), 1);
    content->deleteLater();
    ui_test::settle();
  }
  l10n::setActiveLanguage("en");
}

}  // namespace
