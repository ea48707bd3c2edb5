// The tool windows' shared controls and their keyboard.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/key_handlers.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/tool_controls.h"
#include "ui/widgets/split_view.h"
#include "ui/ui_support.h"
#include "ui/core/seams.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;

namespace {

class RecordingClipboard : public Clipboard {
 public:
  QString text() override { return text_; }
  void setText(const QString& text) override { text_ = text; }

 private:
  QString text_;
};

TEST(SplitView, WidthsFollowTheRatioAndDragsStopAtBothEdges) {
  struct Case {
    double ratio;
    double inset;
    double left, right;
    bool handle;
  };
  const Case cases[] = {
      {0.53, 5, 525, 470, false},  // W 1010: C 1000
      {0.5, 5, 495, 500, false},
      {0, 5, 0, 1000, true},  // -5 limited to 0
      {1, 5, 995, 0, true},
      // The capture view's panes: no inset, the two share all of C.
      {0.3, 0, 300, 700, false},
      {0, 0, 0, 1000, true},
      {1, 0, 1000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " inset " << c.inset);
    auto g = component::SplitModel(c.ratio, 0, 1, c.inset).layout(1010);
    EXPECT_DOUBLE_EQ(g.left, c.left);
    EXPECT_DOUBLE_EQ(g.divider, 10);
    EXPECT_DOUBLE_EQ(g.right, c.right);
    EXPECT_EQ(g.handle, c.handle);
  }
  component::SplitModel bounded(0.5, 0.2, 0.7);
  bounded.drag(-1000, 1010);
  EXPECT_DOUBLE_EQ(bounded.ratio(), 0.2);
  bounded.drag(100, 1010);  // + 100 / 1000
  EXPECT_NEAR(bounded.ratio(), 0.3, 1e-9);
  bounded.drag(5000, 1010);
  EXPECT_DOUBLE_EQ(bounded.ratio(), 0.7);

  // The widget: a drag with the mouse past the left edge, then past the right one.
  auto* leftPane = new QWidget;
  auto* rightPane = new QWidget;
  component::SplitView view(leftPane, rightPane, 0.53);
  QWidget& left = *leftPane;
  QWidget& right = *rightPane;
  view.resize(1010, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(left.geometry(), QRect(0, 0, 525, 300));
  EXPECT_EQ(view.divider()->geometry(), QRect(525, 0, 10, 300));
  EXPECT_EQ(right.geometry(), QRect(535, 0, 470, 300));
  EXPECT_EQ(view.divider()->cursor().shape(), Qt::SplitHCursor);
  const QImage line = view.divider()->grab().toImage();

  QWidget* divider = view.divider();
  QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(5, 150));
  QTest::mouseMove(divider, QPoint(-700, 150));
  QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(-700, 150));
  EXPECT_DOUBLE_EQ(view.model().ratio(), 0);
  EXPECT_FALSE(left.isVisible()) << "the left pane takes no room";
  EXPECT_EQ(view.divider()->geometry().x(), 0);
  EXPECT_EQ(right.width(), 1000);
  const QImage handle = view.divider()->grab().toImage();
  EXPECT_NE(handle, line) << "the drag handle instead of the line";

  view.dragBy(3000);
  EXPECT_DOUBLE_EQ(view.model().ratio(), 1);
  EXPECT_FALSE(right.isVisible());
  EXPECT_EQ(left.width(), 995);
  EXPECT_EQ(view.divider()->grab().toImage(), handle);
  view.dragBy(-470);
  EXPECT_NEAR(view.model().ratio(), 0.53, 1e-9);
  EXPECT_TRUE(left.isVisible() && right.isVisible());
  EXPECT_EQ(view.divider()->grab().toImage(), line);
}

class ToolControls : public ::testing::Test {
 protected:
  ToolControls() {
    window.resize(700, 500);
    window.move(40, 40);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    seams.setClipboard(std::make_unique<RecordingClipboard>());
  }
  ~ToolControls() override { l10n::setActiveLanguage("en"); }
  Seams seams;  // the menus' clipboard; outlives the window
  QWidget window;
};

TEST_F(ToolControls, PopUpMenusOpenBesideThePressAndStayInsideTheWindow) {
  EXPECT_EQ(utils::contextMenuOrigin(QPoint(200, 300), QSize(120, 80), QSize(700, 500)), QPoint(200, 300));
  EXPECT_EQ(utils::contextMenuOrigin(QPoint(650, 20), QSize(120, 80), QSize(700, 500)), QPoint(580, 20));
  EXPECT_EQ(utils::contextMenuOrigin(QPoint(100, 495), QSize(120, 80), QSize(700, 500)), QPoint(100, 420));
  // With the pressed row: just below it at the pointer's x, or above it when it is too low.
  EXPECT_EQ(utils::contextMenuOrigin(QPoint(200, 310), QSize(120, 80), QSize(700, 500), QRect(0, 300, 600, 30)),
            QPoint(200, 330));
  EXPECT_EQ(utils::contextMenuOrigin(QPoint(200, 460), QSize(120, 80), QSize(700, 500), QRect(0, 450, 600, 30)),
            QPoint(200, 370));

  std::optional<std::optional<QVariant>> chosen;
  QMenu* menu = utils::showContextMenu(&window, QPoint(200, 300), {{"Edit", 1}, {"Delete", 2}, {"Off", 3, false}},
                                       [&chosen](std::optional<QVariant> value) { chosen = value; });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  EXPECT_EQ(window.mapFromGlobal(menu->pos()), QPoint(200, 300));
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_FALSE(menu->actions()[2]->isEnabled());
  menu->actions()[1]->trigger();
  menu->hide();
  ASSERT_TRUE(ui_test::waitUntil([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, QVariant(2));

  chosen.reset();
  QMenu* dismissed = utils::showContextMenu(&window, QPoint(10, 10), {{"Edit", 1}},
                                            [&chosen](std::optional<QVariant> value) { chosen = value; });
  dismissed->close();
  ASSERT_TRUE(ui_test::waitUntil([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, std::nullopt);
}

TEST_F(ToolControls, CopyValueCopiesTheWholeTextInEitherLanguage) {
  auto* view = new QPlainTextEdit(&window);
  view->setReadOnly(true);
  view->setPlainText(QStringLiteral("alpha\nbeta gamma"));
  view->show();
  struct Case {
    const char* language;
    QString copyValue, toast;
  };
  const Case cases[] = {{"en", "Copy Value", "Copied to clipboard"}, {"zh", "复制值", "已复制到剪贴板"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    l10n::setActiveLanguage(c.language);
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(6);
    cursor.setPosition(10, QTextCursor::KeepAnchor);  // "beta"
    view->setTextCursor(cursor);
    QMenu* menu = utils::contextMenu(view, seams.clipboard());
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[1]->text(), c.copyValue);
    EXPECT_TRUE(menu->actions()[0]->isEnabled()) << "a selection to copy";
    EXPECT_NE(menu->actions()[0]->text(), c.copyValue);
    menu->actions()[1]->trigger();
    EXPECT_EQ(seams.clipboard().text(), QStringLiteral("alpha\nbeta gamma")) << "not the selection";
    ASSERT_NE(Toast::shownOn(&window), nullptr);
    EXPECT_EQ(Toast::shownOn(&window)->text(), c.toast);
    EXPECT_FALSE(view->textCursor().hasSelection());
    EXPECT_EQ(view->textCursor().position(), 0);

    view->setTextCursor(cursor);
    QMenu* again = utils::contextMenu(view, seams.clipboard());
    again->actions()[0]->trigger();  // Copy
    EXPECT_EQ(seams.clipboard().text(), QStringLiteral("beta"));
    EXPECT_FALSE(view->textCursor().hasSelection());
    again->actions()[2]->trigger();  // Select all
    EXPECT_EQ(view->textCursor().selectedText().size(), view->toPlainText().size());
    delete menu;
    delete again;
  }
  view->setTextCursor(QTextCursor(view->document()));
  EXPECT_FALSE(utils::contextMenu(view, seams.clipboard())->actions()[0]->isEnabled())
      << "nothing selected, nothing to copy";
}

TEST_F(ToolControls, TheDecoratedFieldsOutlineFollowsItsState) {
  auto* field = new QLineEdit;
  auto* other = new QLineEdit(&window);
  other->show();
  auto* decorated = text_field::decoration(field, QStringLiteral("hint"), QStringLiteral("Label"));
  decorated->setParent(&window);
  decorated->show();
  EXPECT_EQ(field->placeholderText(), QStringLiteral("hint"));
  EXPECT_EQ(field->font().pixelSize(), 15);
  EXPECT_DOUBLE_EQ(decorated->borderWidth(), 1.3);
  window.activateWindow();
  field->setFocus();
  ASSERT_TRUE(ui_test::waitUntil([&] { return field->hasFocus(); }));
  EXPECT_DOUBLE_EQ(decorated->borderWidth(), 2);
  other->setFocus();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !field->hasFocus(); }));
  field->setEnabled(false);
  EXPECT_DOUBLE_EQ(decorated->borderWidth(), 0.8);
}

// ---- the keyboard ----

class Keyboard : public ToolControls {
 protected:
  MemoryWindowHub hub;
  std::shared_ptr<MemoryWindowBus> bus = hub.connect(4);
  GlobalKeyboard keyboard;
};

TEST_F(Keyboard, CtrlWClosesTheWindowOnceAndIsConsumed) {
  auto* field = new QLineEdit(&window);
  field->show();
  const std::size_t before = keyboard.handlerCount();
  auto close = keys::closeWindowOnCtrlW(keyboard, WindowController(4, bus.get()));
  EXPECT_EQ(keyboard.handlerCount(), before + 1);
  QTest::keyClicks(field, QStringLiteral("w"));
  QTest::keyClick(field, Qt::Key_W, Qt::MetaModifier);
  QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
  ui_test::settle();
  EXPECT_EQ(field->text(), QStringLiteral("w")) << "the field never saw Meta+W";
  EXPECT_EQ(hub.controls(4), (std::vector<Json>{Json{{"op", "close"}}})) << "the handler went with the first";
  EXPECT_EQ(keyboard.handlerCount(), before);
}

TEST_F(Keyboard, AnObservingShortcutLeavesThePressAndAHeldOneFiresOnce) {
  auto* field = new QLineEdit(&window);
  auto* editor = new QPlainTextEdit(&window);
  field->show();
  editor->show();
  int pastes = 0, sends = 0;
  auto observe = keyboard.addShortcut(keys::ctrlOrMeta(Qt::Key_V), [&pastes] {
    ++pastes;
    return false;  // the field pastes as ever
  });
  auto send = keyboard.addShortcut(keys::ctrlMetaOrAltEnter(), [&sends] {
    ++sends;
    return true;
  });
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(field->text(), QStringLiteral("pasted"));

  // Held down: one press, then repeats, then the release.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
  QCoreApplication::sendEvent(editor, &press);
  for (int i = 0; i < 3; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, QString(), true);
    QCoreApplication::sendEvent(editor, &repeat);
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::ControlModifier);
  QCoreApplication::sendEvent(editor, &release);
  EXPECT_EQ(sends, 1);
  EXPECT_TRUE(editor->toPlainText().isEmpty()) << "neither the press nor its repeats reached the editor";
  QTest::keyClick(editor, Qt::Key_Enter, Qt::AltModifier);
  EXPECT_EQ(sends, 2);
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_EQ(sends, 2) << "a plain Enter is the editor's";

  // A press that a control ignores goes on to its parents; the handlers see it once.
  auto* plain = new QWidget(&window);
  plain->setFocusPolicy(Qt::StrongFocus);
  plain->show();
  int seen = 0;
  auto count = keyboard.addHandler([&seen](const QKeyEvent& e) {
    seen += e.key() == Qt::Key_F5;
    return false;
  });
  QTest::keyClick(plain, Qt::Key_F5);
  QTest::keyClick(plain, Qt::Key_F5);
  EXPECT_EQ(seen, 2);
  count.reset();
  QTest::keyClick(plain, Qt::Key_F5);
  EXPECT_EQ(seen, 2) << "removed";
}

// A keyboard sees presses only while it lives; a registration that outlives it ends quietly.
TEST_F(Keyboard, AGoneKeyboardSeesNoPressAndItsRegistrationsEndQuietly) {
  auto* field = new QLineEdit(&window);
  field->show();
  int presses = 0;
  KeyHandlerRegistration kept;
  {
    GlobalKeyboard own;
    kept = own.addShortcut(keys::ctrlOrMeta(Qt::Key_W), [&presses] {
      ++presses;
      return true;
    });
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(keyboard.handlerCount(), 0u) << "another keyboard's handler";
  }
  QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(presses, 1) << "the keyboard is gone";
  kept.reset();
  EXPECT_FALSE(kept.active());
}

TEST_F(Keyboard, EscAndCtrlWCloseAnOpenDialogFirst) {
  window.setObjectName(QStringLiteral("root"));
  auto* field = new QLineEdit(&window);
  field->show();
  auto esc = keys::escClosesDialog(keyboard, &window);
  auto close = keys::closeWindowOnCtrlW(keyboard, WindowController(4, bus.get()),
                                        [this] { return keys::closeOpenDialog(&window); });
  showConfirmDialog(&window);
  ASSERT_EQ(ModalDialog::openOn(&window).size(), 1);
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(ModalDialog::openOn(&window).isEmpty());

  showConfirmDialog(&window);
  QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(ModalDialog::openOn(&window).isEmpty()) << "the first Ctrl+W closes the dialog";
  ui_test::settle();
  EXPECT_TRUE(hub.controls(4).empty());
  QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
  ui_test::settle();
  EXPECT_EQ(hub.controls(4).size(), 1u) << "the second the window";
}

}  // namespace
