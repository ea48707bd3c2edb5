// The application icon: the renderings of desktop/lumiqo.svg built into the app library, at every
// size the desktop asks for, and the About page showing it.
#include <algorithm>

#include <QLabel>
#include <QPixmap>
#include <gtest/gtest.h>

#include "ui/shell/settings/about.h"
#include "ui/shell/home_icons.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::shell {
namespace {

TEST(AppIcon, EverySizeIsARenderingOfTheTile) {
  const QIcon icon = applicationIcon();
  ASSERT_FALSE(icon.isNull()) << "the icon's images are not in the app library";
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
    ASSERT_EQ(image.size(), QSize(size, size)) << "an image of its own size, not a scaled one";
    // The tile's rounded corner is see-through; its edge, left of the ring, is the tile's blue.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    const QColor edge = image.pixelColor(std::max(1, size / 10), size / 2);
    EXPECT_GT(edge.blue(), 150);
    EXPECT_LT(edge.red(), 100);
  }
}

TEST(AppIcon, TheAboutPageShowsIt) {
  // No picture address: the page asks nothing of the network.
  Seams seams;
  seams.setEndpoints(Endpoints{});
  About about(true, seams, [] {});
  auto* mark = about.findChild<QLabel*>("aboutIcon");
  ASSERT_NE(mark, nullptr);
  const QPixmap shown = mark->pixmap();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.toImage(), applicationIcon().pixmap(QSize(50, 50), mark->devicePixelRatioF()).toImage());
}

}  // namespace
}  // namespace lumiqo::ui::shell
