// The rules and script windows as screens (offscreen): their keys, and what the rule dialog's
// Close and Save leave in the window's store.
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QToolButton>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/toast.h"
#include "ui/tools/editor_widgets.h"
#include "ui/tools/request_rewrite_widget.h"
#include "ui/tools/rewrite_rule_edit.h"
#include "ui/tools/script_edit.h"
#include "ui/tools/script_widget.h"
#include "ui/editors_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::widgets;
namespace fs = std::filesystem;

namespace {

class EditorScreens : public editors_test::EditorWindow {
 protected:
  void SetUp() override {
    EditorWindow::SetUp();
    l10n::setActiveLanguage("en");
    tool->setControlHandler([this](const Json& operation) { controls.push_back(operation.value("op", "")); });
  }
  void TearDown() override {
    delete view.data();
    rules.reset();
    scripts.reset();
    EditorWindow::TearDown();
  }
  std::shared_ptr<EngineHandle> sharedEngine() {
    return std::shared_ptr<EngineHandle>(std::shared_ptr<EngineHandle>(), engine.get());
  }

  void openRules(const Json& ruleFile) {
    files::writeAtomic(settings() / "request_rewrite.json", ruleFile.dump());
    startEngine();
    rules = std::make_unique<RequestRewriteWidget>(3, sharedEngine(), tools.context());
    view = rules->build(nullptr);
    view->resize(900, 600);
    view->show();
    ASSERT_TRUE(ui_test::waitUntil([this] { return rules->model().isLoaded(); }));
    ui_test::settle();
  }
  void openScripts(const Json& scriptFile) {
    files::writeAtomic(support() / "script.json", scriptFile.dump());
    startEngine();
    scripts = std::make_unique<ScriptWidget>(3, sharedEngine(), tools.context(), clock);
    view = scripts->build(nullptr);
    view->resize(900, 600);
    view->show();
    ASSERT_TRUE(ui_test::waitUntil([this] { return scripts->model().isLoaded(); }));
    ui_test::settle();
  }
  QList<ModalDialog*> dialogs() { return ModalDialog::openOn(view); }
  template <typename Card>
  Card* openCard() {
    Card* card = nullptr;
    EXPECT_TRUE(ui_test::waitUntil([&] {
      for (ModalDialog* dialog : dialogs()) {
        if (auto* c = qobject_cast<Card*>(dialog->card())) card = c;
      }
      return card != nullptr;
    }));
    return card;
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view.data(), key, modifiers);
    ui_test::settle();
  }
  std::vector<Json> changes() { return calls("refreshRequestRewrite"); }

  ManualScheduler clock;
  std::unique_ptr<RequestRewriteWidget> rules;
  std::unique_ptr<ScriptWidget> scripts;
  QPointer<QWidget> view;
  std::vector<std::string> controls;
};

Json oneRule(const std::string& type, bool enabled) {
  Json rule = Json::object();
  rule["name"] = "only";
  rule["enabled"] = enabled;
  rule["url"] = "https://only.test/*";
  rule["type"] = type;
  rule["rewritePath"] = nullptr;
  return Json{{"enabled", true}, {"rules", Json::array({rule})}};
}

TEST_F(EditorScreens, RulesWindowCtrlWClosesTheDialogFirstThenTheWindow) {
  openRules(oneRule("responseReplace", true));
  rules->view()->showEdit();
  ASSERT_NE(openCard<RewriteRuleEdit>(), nullptr);
  press(Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(dialogs().isEmpty());
  EXPECT_TRUE(controls.empty());
  press(Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(ui_test::waitUntil([this] { return !controls.empty(); }));
  EXPECT_EQ(controls, std::vector<std::string>{"close"});

  // Esc closes an open dialog only.
  rules->view()->showEdit();
  ASSERT_NE(openCard<RewriteRuleEdit>(), nullptr);
  press(Qt::Key_Escape);
  EXPECT_TRUE(dialogs().isEmpty());
  EXPECT_TRUE(changes().empty()) << "closing saves nothing";
}

TEST_F(EditorScreens, TheScriptEditorsFieldsAndCodeEditorFitTheDialog) {
  openScripts(Json{{"enabled", true}, {"list", Json::array()}});
  for (QSize size : {QSize(700, 600), QSize(900, 600), QSize(1100, 750)}) {
    SCOPED_TRACE(size.width());
    view->resize(size);
    scripts->view()->showEdit();
    auto* card = openCard<ScriptEdit>();
    ASSERT_NE(card, nullptr);
    ui_test::settle();
    auto* scroll = card->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Everything the user types into lies inside the visible part of the content, clear of the
    // vertical scroll bar, and nothing needs scrolling sideways.
    const QRect visible = scroll->viewport()->rect();
    for (QWidget* field : {static_cast<QWidget*>(card->nameField()), static_cast<QWidget*>(card->urlField()),
                           card->findChild<QWidget*>(QStringLiteral("codeEditor"))}) {
      if (!field) continue;
      const QRect inViewport(field->mapTo(scroll->viewport(), QPoint(0, 0)), field->size());
      EXPECT_LE(inViewport.right(), visible.right()) << field->objectName().toStdString();
      EXPECT_GE(inViewport.left(), 0);
      const QRect inCard(field->mapTo(card, QPoint(0, 0)), field->size());
      EXPECT_LE(inCard.right(), card->rect().right()) << field->objectName().toStdString();
      const QRect inWindow(field->mapTo(view, QPoint(0, 0)), field->size());
      EXPECT_LE(inWindow.right(), view->rect().right()) << field->objectName().toStdString();
    }
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    if (size.width() >= 1100) {
      EXPECT_GE(card->findChild<QWidget*>(QStringLiteral("codeEditor"))->width(), ScriptEdit::kEditorWidth)
          << "full width where there is room";
    }
    press(Qt::Key_Escape);
    ASSERT_TRUE(ui_test::waitUntil([this] { return dialogs().isEmpty(); }));
  }
}

TEST_F(EditorScreens, ScriptWindowCtrlWClosesAtOnceAndStillSaves) {
  openScripts(Json{{"enabled", true}, {"list", Json::array()}});
  scripts->view()->showEdit();
  ASSERT_NE(openCard<ScriptEdit>(), nullptr);
  press(Qt::Key_Escape);
  EXPECT_TRUE(dialogs().isEmpty()) << "Esc closes the dialog";
  press(Qt::Key_Escape);
  EXPECT_TRUE(controls.empty()) << "and nothing else";

  scripts->model().setEnabled(false);
  ASSERT_TRUE(ui_test::waitUntil([this] { return scripts->model().savePending(); }));
  scripts->view()->showEdit();
  ASSERT_NE(openCard<ScriptEdit>(), nullptr);
  press(Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(controls, std::vector<std::string>{"close"}) << "at once, the dialog open";
  EXPECT_EQ(readJson(support() / "script.json")["enabled"], false) << "the pending save ran";
  EXPECT_TRUE(waitCalls("refreshScript", 1));
  EXPECT_FALSE(scripts->model().savePending());
}

TEST_F(EditorScreens, AScriptFileThatDoesNotLoadShowsItsErrorInPlaceOfTheTable) {
  files::writeAtomic(support() / "script.json", "{\"list\":[{\"url\":\"*\"}]}");
  startEngine();
  scripts = std::make_unique<ScriptWidget>(3, sharedEngine(), tools.context(), clock);
  view = scripts->build(nullptr);
  view->show();
  QLabel* failure = nullptr;
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return (failure = view->findChild<QLabel*>(QStringLiteral("failure"))) != nullptr; }));
  EXPECT_NE(failure->text().indexOf(QStringLiteral("enabled")), -1) << failure->text().toStdString();
  EXPECT_EQ(view->findChild<SelectionTable*>(), nullptr);
}

TEST_F(EditorScreens, ARuleFileThatIsNoJsonNamesItselfInPlaceOfTheTable) {
  files::writeAtomic(settings() / "request_rewrite.json", "{\"enabled\":true,\"rules\":[");
  startEngine();
  rules = std::make_unique<RequestRewriteWidget>(3, sharedEngine(), tools.context());
  view = rules->build(nullptr);
  view->show();
  QLabel* failure = nullptr;
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return (failure = view->findChild<QLabel*>(QStringLiteral("failure"))) != nullptr; }));
  const std::string shown = failure->text().toStdString();
  EXPECT_NE(shown.find((settings() / "request_rewrite.json").string()), std::string::npos) << shown;
  EXPECT_NE(shown.find("is not JSON"), std::string::npos) << shown;
  EXPECT_EQ(view->findChild<SelectionTable*>(), nullptr);
}

TEST_F(EditorScreens, TheRuleDialogsCloseLeavesTheRuleAsItWas) {
  openRules(oneRule("responseReplace", true));
  rules->view()->showEdit(0);
  auto* card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->nameField()->text(), "only");
  card->findChild<SwitchWidget*>(QStringLiteral("ruleEnabled"))->button()->click();
  EXPECT_FALSE(card->state().enabled);
  card->findChild<QPushButton*>(QStringLiteral("close"))->click();
  ui_test::settle();
  EXPECT_TRUE(dialogs().isEmpty());
  EXPECT_TRUE(rules->model().rules()[0].rule.enabled) << "the flag is restored";
  EXPECT_TRUE(onEngine([this] { return engine->engine().rewrites().rules[0]->enabled; }));
  EXPECT_TRUE(changes().empty());
}

TEST_F(EditorScreens, TheRuleDialogChecksItsFormAndSaveClosesIt) {
  openRules(oneRule("redirect", true));
  rules->view()->showEdit(0);
  auto* card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->replaceEditor(), nullptr);
  // A blank redirect target: the editor's check fails the form.
  card->findChild<QPushButton*>(QStringLiteral("save"))->click();
  ASSERT_NE(Toast::shownOn(view.data()), nullptr);
  EXPECT_EQ(Toast::shownOn(view.data())->text(), "Cannot be empty");
  auto* error = card->findChild<QLabel*>(QStringLiteral("redirectError"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "Redirect URL Cannot be empty");
  card->replaceEditor()->state().setRedirectUrl(QStringLiteral("https://elsewhere.test/"));
  card->findChild<QPushButton*>(QStringLiteral("save"))->click();
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 1));
  ASSERT_TRUE(ui_test::waitUntil([this] { return dialogs().isEmpty(); }));
  Json sent = changes()[0];
  EXPECT_EQ(sent["operation"], "update");
  EXPECT_EQ(sent["index"], 0);
  EXPECT_EQ(sent["items"], Json::array({Json{{"enabled", true},
                                             {"type", "redirect"},
                                             {"values", Json{{"redirectUrl", "https://elsewhere.test/"}}}}}));

  // A new rule without URL: nothing is sent.
  rules->view()->showEdit();
  card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  card->findChild<QPushButton*>(QStringLiteral("save"))->click();
  ui_test::settle();
  EXPECT_EQ(Toast::shownOn(view.data())->text(), "Cannot be empty");
  EXPECT_EQ(changes().size(), 1u);
  EXPECT_EQ(dialogs().size(), 1);
}

// The add dialog of an update rule, once it is open.
QWidget* addCard(const QList<ModalDialog*>& open) {
  for (ModalDialog* dialog : open) {
    if (dialog->card() && dialog->card()->objectName() == QStringLiteral("rewriteUpdateAddDialog"))
      return dialog->card();
  }
  return nullptr;
}

TEST_F(EditorScreens, TheAddDialogRefusesAPatternOrHeaderTheEngineWouldFailOnAtItsField) {
  openRules(oneRule("responseUpdate", true));
  rules->view()->showEdit(0);
  auto* card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card->findChild<QToolButton*>(QStringLiteral("addItem")), Qt::LeftButton);
  QWidget* add = nullptr;
  ASSERT_TRUE(ui_test::waitUntil([&] { return (add = addCard(dialogs())) != nullptr; }));
  auto* key = add->findChild<QPlainTextEdit*>(QStringLiteral("key"));
  auto* value = add->findChild<QPlainTextEdit*>(QStringLiteral("value"));
  auto* keyError = add->findChild<QLabel*>(QStringLiteral("keyError"));
  auto* valueError = add->findChild<QLabel*>(QStringLiteral("valueError"));
  auto* confirm = add->findChild<QPushButton*>(QStringLiteral("confirm"));
  ASSERT_TRUE(key && value && keyError && valueError && confirm);
  auto box = [](QWidget* field) { return qobject_cast<OutlinedField*>(field->parentWidget()); };

  // The body pattern (the kind a new action starts with) does not compile.
  key->setFocus();
  QTest::keyClicks(key, "\"id\":(\\d+");
  QTest::mouseClick(confirm, Qt::LeftButton);
  ui_test::settle();
  ASSERT_NE(addCard(dialogs()), nullptr) << "the dialog stays";
  EXPECT_TRUE(keyError->isVisible());
  EXPECT_TRUE(keyError->text().startsWith("Invalid regular expression: /\"id\":(\\d+/: "))
      << keyError->text().toStdString();
  EXPECT_TRUE(box(key)->hasError());
  EXPECT_FALSE(valueError->isVisible());
  // Typing in the field takes the message away; a pattern that compiles is taken.
  QTest::keyClick(key, Qt::Key_ParenRight);
  ui_test::settle();
  EXPECT_FALSE(keyError->isVisible());
  EXPECT_FALSE(box(key)->hasError());
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return addCard(dialogs()) == nullptr; }));
  ASSERT_EQ(card->updateEditor()->state().items().size(), 1u);
  EXPECT_EQ(card->updateEditor()->state().items()[0]->key(), "\"id\":(\\d+)");

  // An added header whose value the user broke over two lines.
  QTest::mouseClick(card->findChild<QToolButton*>(QStringLiteral("addItem")), Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return (add = addCard(dialogs())) != nullptr; }));
  auto* kind = add->findChild<QComboBox*>(QStringLiteral("kind"));
  ASSERT_NE(kind, nullptr);
  kind->setFocus();
  const int addHeader = kind->findData(static_cast<int>(RewriteType::addHeader));
  while (kind->currentIndex() < addHeader) QTest::keyClick(kind, Qt::Key_Down);
  ui_test::settle();
  key = add->findChild<QPlainTextEdit*>(QStringLiteral("key"));
  value = add->findChild<QPlainTextEdit*>(QStringLiteral("value"));
  valueError = add->findChild<QLabel*>(QStringLiteral("valueError"));
  key->setFocus();
  QTest::keyClicks(key, "X-Trace");
  value->setFocus();
  QTest::keyClicks(value, "abc");
  QTest::keyClick(value, Qt::Key_Return);
  QTest::keyClicks(value, "Set-Cookie: x=1");
  QTest::mouseClick(add->findChild<QPushButton*>(QStringLiteral("confirm")), Qt::LeftButton);
  ui_test::settle();
  ASSERT_NE(addCard(dialogs()), nullptr);
  EXPECT_TRUE(valueError->isVisible());
  EXPECT_EQ(valueError->text(), "Invalid header value of X-Trace: a line feed at character 4");
  EXPECT_TRUE(box(value)->hasError());
  ASSERT_NE(Toast::shownOn(add), nullptr);
  EXPECT_EQ(Toast::shownOn(add)->text(), valueError->text());
  QTest::mouseClick(add->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
  ASSERT_TRUE(ui_test::waitUntil([&] { return addCard(dialogs()) == nullptr; }));
  EXPECT_EQ(card->updateEditor()->state().items().size(), 1u);
}

TEST_F(EditorScreens, AReplaceRulesHeaderWithALineBreakIsShownAtItsRowAndNotSaved) {
  openRules(oneRule("requestReplace", true));
  rules->view()->showEdit(0);
  auto* card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->replaceEditor(), nullptr);
  QTabBar* bar = card->replaceEditor()->tabs()->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  ui_test::settle();
  QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("addHeader")), Qt::LeftButton);
  QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("addHeader")), Qt::LeftButton);
  ui_test::settle();
  auto names = card->findChildren<QPlainTextEdit*>(QStringLiteral("headerName"));
  auto values = card->findChildren<QPlainTextEdit*>(QStringLiteral("headerValue"));
  ASSERT_EQ(names.size(), 2);
  for (int i = 0; i < 2; ++i) {
    names[i]->setFocus();
    QTest::keyClicks(names[i], i == 0 ? "X-Ok" : "X-Split");
    values[i]->setFocus();
    QTest::keyClicks(values[i], "one");
  }
  QTest::keyClick(values[1], Qt::Key_Return);
  QTest::keyClicks(values[1], "two");

  auto* save = card->findChild<QPushButton*>(QStringLiteral("save"));
  QTest::mouseClick(save, Qt::LeftButton);
  ui_test::settle();
  const QString why = QStringLiteral("Invalid header value of X-Split: a line feed at character 4");
  ASSERT_NE(Toast::shownOn(view.data()), nullptr);
  EXPECT_EQ(Toast::shownOn(view.data())->text(), why);
  auto* error = card->findChild<QLabel*>(QStringLiteral("headersError"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), why);
  auto rows = card->findChildren<QWidget*>(QStringLiteral("headerRow"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_FALSE(rows[0]->property("problem").toBool());
  EXPECT_TRUE(rows[1]->property("problem").toBool());
  EXPECT_EQ(dialogs().size(), 1) << "the dialog stays";
  EXPECT_TRUE(changes().empty());

  // Mended in the same field (the row and its field stay while it is typed into), it saves.
  QPointer<QPlainTextEdit> field = values[1];
  QTest::keyClick(values[1], Qt::Key_Home);
  QTest::keyClick(values[1], Qt::Key_Backspace);
  ui_test::settle();
  EXPECT_FALSE(error->isVisible());
  ASSERT_TRUE(field) << "the field typed into is not made anew";
  EXPECT_FALSE(rows[1]->property("problem").toBool());
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 1));
  const Json headers = changes()[0]["items"][1]["values"]["headers"];
  EXPECT_EQ(headers, (Json{{"X-Ok", "one"}, {"X-Split", "onetwo"}}));
}

TEST_F(EditorScreens, AnUpdateRulesDeletedActionComesBackWhenTheDialogClosesUnsaved) {
  openRules(oneRule("requestUpdate", true));
  onEngine([this] {
    auto& store = engine->engine().rewrites();
    RewriteItems items;
    items.push_back(RewriteItem::fromJson(
        Json{{"enabled", true}, {"type", "addHeader"}, {"values", Json{{"key", "a"}, {"value", "1"}}}}));
    items.push_back(
        RewriteItem::fromJson(Json{{"enabled", true}, {"type", "removeHeader"}, {"values", Json{{"key", "b"}}}}));
    store.setRewriteItems(store.rules[0], items);
  });
  rules->view()->showEdit(0);
  auto* card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->updateEditor(), nullptr);
  auto& working = card->updateEditor()->state().items();
  ASSERT_EQ(working.size(), 2u);
  working.erase(working.begin());
  card->updateEditor()->list()->rebuild();
  card->findChild<QPushButton*>(QStringLiteral("close"))->click();
  ui_test::settle();
  auto stored = onEngine([this] {
    auto& store = engine->engine().rewrites();
    return store.getRewriteItems(store.rules[0])->size();
  });
  EXPECT_EQ(stored, 2u);
  EXPECT_TRUE(changes().empty());

  // Open again: both rows are there.
  rules->view()->showEdit(0);
  card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->updateEditor()->state().items().size(), 2u);
  EXPECT_EQ(card->updateEditor()->list()->table()->rowCount(), 2);
}

TEST_F(EditorScreens, AnUpdateRowsSwitchReachesTheStoreOnlyOnSave) {
  openRules(oneRule("requestUpdate", true));
  onEngine([this] {
    auto& store = engine->engine().rewrites();
    RewriteItems items;
    items.push_back(RewriteItem::fromJson(
        Json{{"enabled", true}, {"type", "addHeader"}, {"values", Json{{"key", "a"}, {"value", "1"}}}}));
    store.setRewriteItems(store.rules[0], items);
  });
  auto storedEnabled = [this] {
    return onEngine([this] {
      auto& store = engine->engine().rewrites();
      return store.getRewriteItems(store.rules[0])->at(0).enabled;
    });
  };
  auto flipFirstRow = [](RewriteRuleEdit* card) {
    QWidget* row = card->updateEditor()->list()->table()->rowWidget(0);
    ASSERT_NE(row, nullptr);
    auto* toggle = row->findChild<SwitchWidget*>();
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle->button(), Qt::LeftButton);
    ui_test::settle();
  };
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "closed");
    rules->view()->showEdit(0);
    auto* card = openCard<RewriteRuleEdit>();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->updateEditor(), nullptr);
    flipFirstRow(card);
    EXPECT_FALSE(card->updateEditor()->state().items()[0]->enabled);
    EXPECT_TRUE(storedEnabled()) << "not before Save";
    card->findChild<QPushButton*>(save ? QStringLiteral("save") : QStringLiteral("close"))->click();
    ASSERT_TRUE(ui_test::waitUntil([&] { return dialogs().isEmpty(); }));
    if (save) {
      ASSERT_TRUE(ui_test::waitUntil([&] { return !storedEnabled(); }));
      EXPECT_EQ(changes().size(), 1u);
    } else {
      EXPECT_TRUE(storedEnabled());
      EXPECT_TRUE(changes().empty());
    }
  }
}

}  // namespace

namespace {

// The rule and script tables' selection under a real pointer.
class TableSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = std::make_unique<SelectionTable>(&selection, true);
    table->resize(400, 300);
    table->setRows(4, [](int row, QWidget* rowWidget, QHBoxLayout* cells) {
      cells->addWidget(new QLabel(QStringLiteral("row %1").arg(row), rowWidget), 1);
    });
    table->show();
    ui_test::settle();
    QObject::connect(table.get(), &SelectionTable::rowMenuRequested,
                     [this](int row, QPoint) { rowMenus.push_back(row); });
    QObject::connect(table.get(), &SelectionTable::tableMenuRequested, [this](QPoint) { ++tableMenus; });
    QObject::connect(table.get(), &SelectionTable::rowDoubleClicked, [this](int row) { doubleClicked.push_back(row); });
  }
  QWidget* label(int row) { return table->rowWidget(row)->findChild<QLabel*>(); }
  QPoint middle(int row) { return label(row)->rect().center(); }

  TableSelection selection;
  std::unique_ptr<SelectionTable> table;
  std::vector<int> rowMenus;
  int tableMenus = 0;
  std::vector<int> doubleClicked;
};

TEST_F(TableSelectionTest, ClicksTogglesDragsAndMenus) {
  QTest::mouseClick(label(1), Qt::LeftButton, Qt::ControlModifier, middle(1));
  QTest::mouseClick(label(3), Qt::LeftButton, Qt::MetaModifier, middle(3));
  EXPECT_EQ(selection.rows(), (std::vector<int>{1, 3}));
  QTest::mouseClick(label(1), Qt::LeftButton, Qt::ControlModifier, middle(1));
  EXPECT_EQ(selection.rows(), std::vector<int>{3}) << "Ctrl-click on a selected row unselects it";
  QTest::mouseClick(label(2), Qt::LeftButton, Qt::NoModifier, middle(2));
  EXPECT_TRUE(selection.empty()) << "a plain click selects nothing";

  // A drag selects every row it passes over, the first included.
  QTest::mousePress(label(0), Qt::LeftButton, Qt::NoModifier, middle(0));
  for (int row : {1, 2}) {
    QTest::mouseMove(label(0), label(0)->mapFrom(table.get(), label(row)->mapTo(table.get(), middle(row))));
  }
  QTest::mouseRelease(label(0), Qt::LeftButton, Qt::NoModifier,
                      label(0)->mapFrom(table.get(), label(2)->mapTo(table.get(), middle(2))));
  EXPECT_EQ(selection.rows(), (std::vector<int>{0, 1, 2}));

  // Right clicks ask for a row's menu, below the rows for the table's.
  QTest::mousePress(label(3), Qt::RightButton, Qt::NoModifier, middle(3));
  EXPECT_EQ(rowMenus, std::vector<int>{3});
  QWidget* empty = table->findChild<QWidget*>(QStringLiteral("tableRows"));
  QTest::mousePress(empty, Qt::RightButton, Qt::NoModifier, QPoint(10, empty->height() - 5));
  EXPECT_EQ(tableMenus, 1);
  QTest::mouseDClick(label(2), Qt::LeftButton, Qt::NoModifier, middle(2));
  EXPECT_EQ(doubleClicked, std::vector<int>{2});
}

TEST_F(EditorScreens, ARowsMenuHighlightsItsRowAndTwoSelectedRowsGetTheTablesMenu) {
  Json file = oneRule("responseReplace", true);
  file["rules"].push_back(file["rules"][0]);
  file["rules"].push_back(file["rules"][0]);
  openRules(file);
  StoreWindow* screen = rules->view();
  screen->showMenus(QPoint(20, 60), 1);
  ASSERT_NE(QApplication::activePopupWidget(), nullptr);
  {
    // The menu opens at the pointer's x and leaves its row in view.
    QWidget* popup = QApplication::activePopupWidget();
    const QRect rowOnScreen(screen->table()->mapToGlobal(screen->table()->rowRect(1).topLeft()),
                            screen->table()->rowRect(1).size());
    const QRect menuOnScreen(popup->pos(), popup->size());
    EXPECT_FALSE(menuOnScreen.intersects(rowOnScreen));
    EXPECT_EQ(menuOnScreen.left(), screen->table()->mapToGlobal(QPoint(20, 60)).x());
  }
  EXPECT_EQ(rules->model().selection().rows(), std::vector<int>{1}) << "shown as selected while its menu is open";
  EXPECT_EQ(QApplication::activePopupWidget()->findChildren<QAction*>().size() >= 4, true);
  closeOpenMenu();
  ASSERT_TRUE(ui_test::waitUntil([&] { return rules->model().selection().empty(); }));

  // One other row selected: still the row's menu; two: the table's.
  rules->model().selection().add(0);
  screen->showMenus(QPoint(20, 60), 2);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions()[0]->text(), "Edit");
  closeOpenMenu();
  ASSERT_TRUE(ui_test::waitUntil([&] { return rules->model().selection().rows() == std::vector<int>{0}; }));
  rules->model().selection().add(1);
  screen->showMenus(QPoint(20, 60), 2);
  menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions()[0]->text(), "New");
  // Ctrl+W closes the menu first, as it does a dialog.
  press(Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_TRUE(controls.empty());
}

}  // namespace

namespace {

TEST_F(EditorScreens, AViewersRewriteActionOpensTheMatchingRuleOrANewOne) {
  openRules(oneRule("responseReplace", true));
  auto matching = std::make_shared<HttpRequest>(HttpMethod::get, "https://only.test/x?q=1");
  RewriteRuleEdit::showForRequest(view, *engine, matching, RuleType::responseReplace, {}, tools.context());
  auto* card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->nameField()->text(), "only");
  card->findChild<QPushButton*>(QStringLiteral("save"))->click();
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 1));
  EXPECT_EQ(changes()[0]["operation"], "update");
  EXPECT_EQ(changes()[0]["index"], 0);
  ASSERT_TRUE(ui_test::waitUntil([this] { return dialogs().isEmpty(); }));

  auto other = std::make_shared<HttpRequest>(HttpMethod::get, "http://else.test:8080/p?q=1");
  RewriteRuleEdit::showForRequest(view, *engine, other, RuleType::requestReplace, {}, tools.context());
  card = openCard<RewriteRuleEdit>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->urlField()->text(), "http://else.test:8080/p");
  ASSERT_NE(card->replaceEditor(), nullptr);
  EXPECT_EQ(card->replaceEditor()->state().items()[0]->path(), "/p") << "prefilled from the request";
  card->findChild<QPushButton*>(QStringLiteral("save"))->click();
  ASSERT_TRUE(waitCalls("refreshRequestRewrite", 2));
  EXPECT_EQ(changes()[1]["operation"], "add");
  EXPECT_EQ(onEngine([this] { return engine->engine().rewrites().rules.size(); }), 1u) << "not this window's list";
}

}  // namespace
