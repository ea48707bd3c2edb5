// The keyboard and the screen reader on the shared dialogs and controls, through real key and
// mouse events: Esc does what Cancel (or the close button) does, Tab stays within an open dialog,
// the focus ring marks the control the keys go to, and icon-only controls have names in the
// active language.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "l10n/texts.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/titled_dialog.h"
#include "ui/ui_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::widgets;

namespace {

class KeysAndNames : public ::testing::Test {
 protected:
  KeysAndNames() {
    FocusRing::install();
    window.resize(700, 500);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  ~KeysAndNames() override { l10n::setActiveLanguage("en"); }

  ModalDialog* onlyDialog() {
    auto open = ModalDialog::openOn(&window);
    return open.size() == 1 ? open.front() : nullptr;
  }
  // A key pressed where the keyboard focus is, as the window system delivers it.
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "nothing has the keyboard focus";
    QTest::keyClick(focused, key, modifiers);
  }

  QWidget window;
};

// Esc closes a dialog as its Cancel would: the confirmation with false (and its cancel action), a
// titled dialog with no answer as its close button does; a busy indicator stays.
TEST_F(KeysAndNames, EscClosesADialogAsCancelWould) {
  struct Case {
    const char* name;
    std::function<ModalDialog*()> open;
    bool closes;
    std::optional<bool> answer;
  };
  bool cancelled = false;
  const Case cases[] = {
      {"confirmation",
       [&] {
         ConfirmDialogOptions options;
         options.onCancel = [&] { cancelled = true; };
         showConfirmDialog(&window, options);
         return onlyDialog();
       },
       true, false},
      {"notice with Confirm only",
       [&] {
         ConfirmDialogOptions options;
         options.prompt = true;
         showConfirmDialog(&window, options);
         return onlyDialog();
       },
       true, std::nullopt},
      {"titled dialog",
       [&] {
         auto* field = new QLineEdit();
         auto dialog = showTitledDialog(&window, field, TitledDialogOptions{});
         field->setFocus();
         return dialog.data();
       },
       true, std::nullopt},
      {"titled dialog a click outside does not close",
       [&] {
         TitledDialogOptions options;
         options.barrierDismissible = false;
         return showTitledDialog(&window, new QLineEdit(), options).data();
       },
       true, std::nullopt},
      {"busy indicator", [&] { return showLoadingDialog(&window).data(); }, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalDialog* dialog = c.open();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ui_test::waitUntil([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }))
        << "an open dialog has the focus";
    std::vector<std::optional<bool>> answers;
    QObject::connect(dialog, &ModalDialog::closed, [&](std::optional<bool> a) { answers.push_back(a); });
    press(Qt::Key_Escape);
    if (c.closes) {
      EXPECT_TRUE(dialog->finished());
      EXPECT_EQ(answers, std::vector<std::optional<bool>>{c.answer});
    } else {
      EXPECT_FALSE(dialog->finished());
      dialog->finish(std::nullopt);
    }
    ui_test::settle();
  }
  EXPECT_TRUE(cancelled) << "Esc ran the confirmation's cancel action";
}

// Tab and Backtab go round the controls of the open dialog and never reach the window beneath.
TEST_F(KeysAndNames, TabStaysInTheOpenDialog) {
  auto* beneath = new QPushButton(QStringLiteral("beneath"), &window);
  beneath->show();
  showConfirmDialog(&window);
  ModalDialog* dialog = onlyDialog();
  ASSERT_NE(dialog, nullptr);
  auto* cancel = dialog->card()->findChild<QPushButton*>(QStringLiteral("cancel"));
  auto* confirm = dialog->card()->findChild<QPushButton*>(QStringLiteral("confirm"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return QApplication::focusWidget() == confirm; }));
  std::vector<QWidget*> visited;
  for (int i = 0; i < 4; ++i) {
    press(Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(visited, (std::vector<QWidget*>{cancel, confirm, cancel, confirm}));
  press(Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), cancel);
  dialog->finish(std::nullopt);
}

// The ring shows around the control the keyboard moved to, follows it, and goes with a click.
TEST_F(KeysAndNames, TheFocusRingMarksWhereTheKeysGo) {
  auto* first = new QPushButton(QStringLiteral("first"), &window);
  auto* second = new QPushButton(QStringLiteral("second"), &window);
  first->setGeometry(20, 20, 120, 30);
  second->setGeometry(20, 80, 120, 30);
  first->show();
  second->show();
  QTest::mouseClick(first, Qt::LeftButton);
  ui_test::settle();
  ASSERT_EQ(QApplication::focusWidget(), first);
  EXPECT_EQ(FocusRing::target(), nullptr) << "focus given by the pointer shows no ring";

  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), second);
  ASSERT_TRUE(ui_test::waitUntil([] { return FocusRing::target() != nullptr; }));
  EXPECT_EQ(FocusRing::target(), second);
  const int around = FocusRing::kGap + FocusRing::kWidth;
  EXPECT_EQ(FocusRing::mark()->geometry(), second->geometry().adjusted(-around, -around, around, around));
  EXPECT_EQ(FocusRing::mark()->parentWidget(), &window);

  // It goes along when the control moves.
  second->move(200, 200);
  ASSERT_TRUE(ui_test::waitUntil(
      [&] { return FocusRing::mark()->geometry().topLeft() == QPoint(200 - around, 200 - around); }));

  QTest::mouseClick(first, Qt::LeftButton);
  ui_test::settle();
  EXPECT_EQ(FocusRing::target(), nullptr);
  EXPECT_EQ(FocusRing::mark(), nullptr);
}

// An icon-only button says its tooltip, as the tooltip changes and without its trailing colon;
// a name it is given wins; both in the active language.
TEST_F(KeysAndNames, IconButtonsAreNamedInTheActiveLanguage) {
  for (const char* language : {"en", "zh"}) {
    SCOPED_TRACE(language);
    l10n::setActiveLanguage(language);
    QToolButton* tipped = iconButton(&window);
    EXPECT_EQ(tipped->accessibleName(), QString());
    tipped->setToolTip(QStringLiteral("Modify Listening Port: "));
    EXPECT_EQ(tipped->accessibleName(), QStringLiteral("Modify Listening Port"));
    tipped->setToolTip(QStringLiteral("修改监听端口号："));
    EXPECT_EQ(tipped->accessibleName(), QStringLiteral("修改监听端口号"));

    QToolButton* named = iconButton(&window, l10n::tr(l10n::texts::close));
    named->setToolTip(QStringLiteral("a tooltip"));
    EXPECT_EQ(named->accessibleName(),
              QString::fromStdString(std::string(std::string_view(language) == "zh" ? "关闭" : "Close")));

    // A control named later stops following its tooltip; an empty name makes it follow again.
    setControlName(tipped, QStringLiteral("Fixed"));
    tipped->setToolTip(QStringLiteral("other"));
    EXPECT_EQ(tipped->accessibleName(), QStringLiteral("Fixed"));
    setControlName(tipped, QString());
    EXPECT_EQ(tipped->accessibleName(), QStringLiteral("other"));
  }
}

}  // namespace
