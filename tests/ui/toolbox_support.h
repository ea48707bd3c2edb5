// What the toolbox pages' tests share: a host window for a page, a clipboard that records, the
// journal's lines and the last toast.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "l10n/app_localizations.h"
#include "support/temp_dir.h"
#include "ui/widgets/toast.h"
#include "ui/toolbox/toolbox_page.h"
#include "ui/tool_support.h"
#include "ui/ui_support.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/core/seams.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"

namespace toolbox_test {

using Json = nlohmann::ordered_json;

class RecordingClipboard final : public lumiqo::ui::Clipboard {
 public:
  explicit RecordingClipboard(std::shared_ptr<QString> slot) : slot_(std::move(slot)) {}
  QString text() override { return *slot_; }
  void setText(const QString& text) override { *slot_ = text; }

 private:
  std::shared_ptr<QString> slot_;
};

// A dialog that must not open: the tests answer each one with answerNext.
class NoFileDialogs final : public lumiqo::ui::widgets::FileDialogs {
 public:
  std::optional<std::filesystem::path> openFile(QWidget*, const QStringList&) override {
    ADD_FAILURE() << "an open dialog was shown";
    return std::nullopt;
  }
  std::optional<std::filesystem::path> saveFile(QWidget*, const QString&) override {
    ADD_FAILURE() << "a save dialog was shown";
    return std::nullopt;
  }
};

// A page built in a window of its own, the journal in a file of the test, a recording clipboard.
class PageTest : public ::testing::Test {
 protected:
  PageTest() {
    lumiqo::l10n::setActiveLanguage("en");
    lumiqo::ui::testing::journal::redirectForTests((dir / "journal").string());
    tools.seams.setClipboard(std::make_unique<RecordingClipboard>(clipboard));
    window.resize(900, 700);
    new QVBoxLayout(&window);
    window.layout()->setContentsMargins(0, 0, 0, 0);
  }
  ~PageTest() override {
    window.hide();
    ui_test::settle();
    lumiqo::ui::testing::journal::redirectForTests("");
    lumiqo::l10n::setActiveLanguage("en");
  }

  // Builds the page into the window and shows it.
  QWidget* show(lumiqo::ui::toolbox::ToolboxPage& page) {
    QWidget* content = page.build(&window);
    window.layout()->addWidget(content);
    window.show();
    ui_test::settle();
    return content;
  }

  // Runs one scripted action in the page's window the way LUMIQO_TEST_ACTIONS does; fails the
  // test when the action fails.
  void act(lumiqo::ui::toolbox::ToolboxPage&, const Json& action) {
    const std::filesystem::path file = dir / "actions.jsonl";
    {
      std::ofstream out(file, std::ios::trunc);
      out << action.dump() << "\n";
    }
    lumiqo::ui::testing::test_actions::Runner runner(QString::fromStdString(file.string()), &window, &tools.bus);
    runner.start();
    for (int i = 0; i < 500 && runner.finished() == 0; ++i) QTest::qWait(10);
    ASSERT_EQ(runner.finished(), 1) << action.dump();
    std::vector<Json> done = journal("action");
    ASSERT_FALSE(done.empty());
    ASSERT_TRUE(done.back().value("ok", false)) << done.back().dump();
    ui_test::settle();
  }

  std::vector<Json> journal(const std::string& kind) const {
    std::vector<Json> lines;
    std::string text = ui_test::readFile(dir / "journal");
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      Json line = Json::parse(text.substr(at, end - at));
      if (line["kind"] == kind) lines.push_back(line);
      at = end + 1;
    }
    return lines;
  }
  std::vector<std::string> outputs() const {
    std::vector<std::string> texts;
    for (const Json& line : journal("output")) texts.push_back(line["text"].get<std::string>());
    return texts;
  }
  QString toastText() {
    auto* toast = lumiqo::ui::widgets::Toast::shownOn(&window);
    return toast ? toast->text() : QString();
  }

  template <typename T>
  T* child(const char* name) const {
    return window.findChild<T*>(QString::fromLatin1(name));
  }

  TempDir dir;
  // The page's window objects; its file dialogs must not open.
  ui_test::ToolObjects tools{nullptr, std::make_unique<NoFileDialogs>()};
  QWidget window;
  std::shared_ptr<QString> clipboard = std::make_shared<QString>();
};

}  // namespace toolbox_test
