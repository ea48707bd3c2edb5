// The seams as the UI core has them on its own, in a process without a GUI application: the
// desktop's launcher, opener and clipboard belong to the widgets layer, so here every outside
// address is refused and the clipboard keeps its text within the process.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "ui/core/seams.h"

namespace lumiqo::ui {
namespace {

TEST(CoreSeams, RunWithoutAGuiApplication) {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  EXPECT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
  // None of the seams reaches for a GUI here.
  Seams seams;
  EXPECT_FALSE(launchUrl(seams.urlLauncher(), QStringLiteral("https://help.example.test/rules")))
      << "no desktop to open it";
  EXPECT_FALSE(launchUrl(seams.urlLauncher(), QStringLiteral("file:///etc/passwd")));

  EXPECT_EQ(seams.clipboard().text(), QString());
  seams.clipboard().setText(QStringLiteral("複製 copied"));
  EXPECT_EQ(seams.clipboard().text(), QStringLiteral("複製 copied"));
}

}  // namespace
}  // namespace lumiqo::ui
