#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "support/temp_dir.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/toast.h"
#include "ui/ui_support.h"
#include "ui/testing/test_journal.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;

namespace {

class SharedControls : public ::testing::Test {
 protected:
  SharedControls() {
    window.resize(700, 500);
    window.show();
    journal::redirectForTests((dir / "journal").string());
  }
  ~SharedControls() override {
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
  }
  ModalDialog* onlyDialog() {
    auto open = ModalDialog::openOn(&window);
    return open.size() == 1 ? open.front() : nullptr;
  }
  QStringList buttons(ModalDialog* dialog) {
    QStringList texts;
    for (auto* b : dialog->card()->findChildren<QPushButton*>()) texts << b->text();
    return texts;
  }
  TempDir dir;
  QWidget window;
};

TEST_F(SharedControls, ConfirmDialogSpeaksTheActiveLanguage) {
  struct Case {
    const char* language;
    const char* title;
    const char* content;
    QStringList buttons;
  };
  const Case cases[] = {
      {"en", "Confirm operation", "Are you sure about this operation?", {"Cancel", "Confirm"}},
      {"zh", "确认操作", "是否确认此操作?", {"取消", "确认"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    l10n::setActiveLanguage(c.language);
    auto answer = showConfirmDialog(&window);
    ModalDialog* dialog = onlyDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->card()->findChild<QLabel*>("title")->text(), QString::fromUtf8(c.title));
    EXPECT_TRUE(dialog->card()->findChild<QLabel*>("title")->font().bold());
    EXPECT_EQ(dialog->card()->findChild<QLabel*>("content")->text(), QString::fromUtf8(c.content));
    EXPECT_EQ(buttons(dialog), c.buttons);
    QTest::mouseClick(dialog->card()->findChild<QPushButton*>("confirm"), Qt::LeftButton);
    ASSERT_TRUE(answer.isFinished());
    EXPECT_EQ(answer.result(), std::optional<bool>(true));
    ui_test::settle();
    EXPECT_EQ(ModalDialog::openOn(&window).size(), 0);
  }
  // Each dialog told the journal once when it opened and once when it closed.
  EXPECT_EQ(
      ui_test::readFile(dir / "journal"),
      "{\"kind\":\"dialog\",\"title\":\"Confirm operation\",\"text\":\"Are you sure about this operation?\",\"open\":true}\n"
      "{\"kind\":\"dialog\",\"title\":\"Confirm operation\",\"text\":\"Are you sure about this operation?\",\"open\":false}\n"
      "{\"kind\":\"dialog\",\"title\":\"确认操作\",\"text\":\"是否确认此操作?\",\"open\":true}\n"
      "{\"kind\":\"dialog\",\"title\":\"确认操作\",\"text\":\"是否确认此操作?\",\"open\":false}\n");
}

TEST_F(SharedControls, ConfirmDialogAnswersAndCallsBack) {
  int confirmed = 0, cancelled = 0;
  auto options = [&](bool dismissible) {
    ConfirmDialogOptions o;
    o.title = QStringLiteral("<b>Delete</b>");
    o.content = QStringLiteral("Really?");
    o.onConfirm = [&] { ++confirmed; };
    o.onCancel = [&] { ++cancelled; };
    o.barrierDismissible = dismissible;
    return o;
  };
  // A click on the barrier of a dialog that may not be dismissed so does nothing.
  auto fixed = showConfirmDialog(&window, options(false));
  ModalDialog* dialog = onlyDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->card()->findChild<QLabel*>("title")->textFormat(), Qt::PlainText) << "outside text stays plain";
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
  ui_test::settle();
  EXPECT_FALSE(fixed.isFinished());
  EXPECT_EQ(onlyDialog(), dialog);
  QTest::mouseClick(dialog->card()->findChild<QPushButton*>("cancel"), Qt::LeftButton);
  EXPECT_EQ(fixed.result(), std::optional<bool>(false));
  EXPECT_EQ(cancelled, 1);

  // Dismissed from outside: no answer, no callback.
  ui_test::settle();
  auto dismissed = showConfirmDialog(&window, options(true));
  dialog = onlyDialog();
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(dismissed.isFinished());
  EXPECT_EQ(dismissed.result(), std::nullopt);
  EXPECT_EQ(confirmed + cancelled, 1);

  // A prompt has only Confirm.
  ui_test::settle();
  ConfirmDialogOptions prompt;
  prompt.prompt = true;
  auto notice = showConfirmDialog(&window, prompt);
  dialog = onlyDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(buttons(dialog), QStringList{"Confirm"});
  dialog->finish(true);
}

TEST_F(SharedControls, SwitchStoresTheValueBeforeItsCallback) {
  auto holder = std::make_shared<ValueWrap<bool>>();
  std::vector<std::pair<bool, std::optional<bool>>> calls;  // (argument, holder seen by the callback)
  SwitchWidget plain(
      std::nullopt, holder, [&](bool on) { calls.emplace_back(on, holder->value); }, 0.8, &window);
  SwitchWidget titled(QStringLiteral("Enabled"), holder, {}, 1.0, &window);
  plain.show();
  titled.show();
  EXPECT_FALSE(plain.isOn()) << "an empty holder shows off";
  EXPECT_EQ(plain.button()->size(), QSize(42, 26)) << "scaled as a whole";
  EXPECT_EQ(titled.findChild<QLabel*>("title")->text(), "Enabled");

  QTest::mouseClick(plain.button(), Qt::LeftButton);
  QTest::mouseClick(plain.button(), Qt::LeftButton);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_pair(true, std::optional<bool>(true)));
  EXPECT_EQ(calls[1], std::make_pair(false, std::optional<bool>(false)));
  QTest::mouseClick(titled.button(), Qt::LeftButton);
  EXPECT_TRUE(plain.isOn()) << "controls sharing the holder read the new value";
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(SharedControls, OneToastAtATimeTheNewReplacingTheOld) {
  Toast* first = Toast::show(&window, QStringLiteral("first"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->durationMs(), 1000);
  EXPECT_EQ(first->textFormat(), Qt::PlainText);
  QPointer<Toast> old(first);
  Toast* second = Toast::show(&window, QStringLiteral("second"), 300);
  EXPECT_EQ(Toast::shownOn(&window), second);
  ui_test::settle();
  EXPECT_TRUE(old.isNull());
  EXPECT_GT(second->y(), window.height() / 2) << "near the bottom of the window";
  EXPECT_EQ(
      ui_test::readFile(dir / "journal"),
      "{\"kind\":\"toast\",\"text\":\"first\",\"ms\":1000}\n{\"kind\":\"toast\",\"text\":\"second\",\"ms\":300}\n");
  ASSERT_TRUE(ui_test::waitUntil([&] { return Toast::shownOn(&window) == nullptr; }));
}

TEST_F(SharedControls, FutureWidgetShowsTheBuiltControlOnceTheValueArrives) {
  QPromise<int> promise;
  promise.start();
  QWidget* quiet = futureWidget<int>(
      promise.future(), [](const int& v) { return new QLabel(QString::number(v)); }, false, &window);
  QWidget* busy = futureWidget<int>(
      promise.future(), [](const int& v) { return new QLabel(QString::number(v)); }, true, &window);
  ui_test::settle();
  EXPECT_TRUE(quiet->findChildren<QWidget*>().isEmpty()) << "nothing at all until the value arrives";
  EXPECT_NE(busy->findChild<LoadingIndicator*>(), nullptr);
  promise.addResult(42);
  promise.finish();
  ASSERT_TRUE(ui_test::waitUntil([&] { return quiet->findChild<QLabel*>() != nullptr; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return busy->findChild<QLabel*>() != nullptr; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return busy->findChild<LoadingIndicator*>() == nullptr; }))
      << busy->findChildren<QWidget*>().size();
  EXPECT_EQ(quiet->findChild<QLabel*>()->text(), "42");

  QPromise<int> failing;
  failing.start();
  failing.setException(std::make_exception_ptr(std::runtime_error("no value for you")));
  failing.finish();
  QWidget* failed = futureWidget<int>(
      failing.future(), [](const int&) { return new QLabel("never"); }, false, &window);
  ASSERT_TRUE(ui_test::waitUntil([&] { return failed->findChild<QLabel*>("failure") != nullptr; }));
  EXPECT_EQ(failed->findChild<QLabel*>("failure")->text(), "no value for you");
}

TEST_F(SharedControls, DotIsAFilledCircleOfItsDiameter) {
  Dot dot(QColor(Qt::green), 15, &window);
  dot.show();
  EXPECT_EQ(dot.size(), QSize(15, 15));
  QImage image = dot.grab().toImage();
  EXPECT_EQ(image.pixelColor(7, 7), QColor(Qt::green));
  EXPECT_EQ(image.pixelColor(0, 0).alpha() < 255 || image.pixelColor(0, 0) != QColor(Qt::green), true)
      << "the corners lie outside the circle";
}

}  // namespace
