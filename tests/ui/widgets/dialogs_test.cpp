#include "ui/widgets/dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/core/configuration.h"
#include "ui/theme/fluent_app.h"
#include "ui/ui_support.h"

using namespace lumiqo::ui;
using namespace lumiqo::ui::theme;
using namespace lumiqo::ui::widgets;

namespace {

class EmptyScreen final : public Screen {
 public:
  std::string name() const override { return "Empty"; }
  QWidget* build(QWidget* parent) override { return new QWidget(parent); }
};

// A paragraph that wraps to several lines at the card's widest.
QString paragraph(const QString& sentence, int times) {
  QStringList parts;
  for (int i = 0; i < times; ++i) parts << sentence;
  return parts.join(' ');
}

// Over the program's own root, in its theme's fonts.
TEST(ConfirmDialog, WrappedTextIsShownWholeAboveTheButtons) {
  TempDir dir;
  AppConfiguration config(dir / "UiConfig", dir.path());
  config.initConfig();
  FluentApp app(std::make_shared<EmptyScreen>(), config);
  app.start();
  QWidget* root = app.root();
  root->resize(1100, 650);
  root->show();
  struct Case {
    const char* name;
    QString text;
  };
  const Case cases[] = {
      {"one line", QStringLiteral("Are you sure?")},
      {"two lines", QStringLiteral("The built-in browser cannot run as the administrator (root). Start it as a normal "
                                   "user, or start it again with QTWEBENGINE_DISABLE_SANDBOX=1 in its environment.")},
      {"a paragraph",
       paragraph(QStringLiteral("The embedded browser cannot run as root without its sandbox flag."), 6)},
      {"Chinese without spaces",
       paragraph(QStringLiteral("以根用户身份运行时内置浏览器无法在没有沙盒的情况下启动"), 5).remove(' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfirmDialogOptions options;
    options.title = QStringLiteral("Title");
    options.content = c.text;
    options.prompt = true;
    showConfirmDialog(root, options);
    ui_test::settle();
    ASSERT_EQ(ModalDialog::openOn(root).size(), 1);
    ModalDialog* dialog = ModalDialog::openOn(root).front();
    auto* content = dialog->card()->findChild<QLabel*>("content");
    auto* confirm = dialog->card()->findChild<QPushButton*>("confirm");
    ASSERT_NE(content, nullptr);
    ASSERT_NE(confirm, nullptr);
    // Every line the text wraps to at the label's width fits in the label, and the button below
    // lies inside the card.
    EXPECT_GE(content->height(), content->heightForWidth(content->width()));
    EXPECT_LE(content->geometry().bottom(), confirm->geometry().top());
    EXPECT_TRUE(dialog->card()->rect().contains(confirm->geometry())) << "the button is inside the card";
    dialog->finish(std::nullopt);
    ui_test::settle();
  }
  config.finishWrites();
}

}  // namespace
