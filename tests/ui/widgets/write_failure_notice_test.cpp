#include "ui/widgets/write_failure_notice.h"

#include <sstream>

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "l10n/app_localizations.h"
#include "network/bin/configuration.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/manager/script_manager.h"
#include "network/util/file_util.h"
#include "support/temp_dir.h"
#include "ui/core/configuration.h"
#include "ui/testing/test_journal.h"
#include "ui/ui_support.h"
#include "ui/widgets/toast.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::widgets;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;

namespace {

// The stores' writes, each into a folder that cannot be made while `blocked` is a plain file.
class WriteFailures : public ::testing::Test {
 protected:
  WriteFailures() {
    window.resize(700, 500);
    window.show();
    QApplication::setActiveWindow(&window);
    journal::redirectForTests((dir / "journal").string());
    block();
  }
  ~WriteFailures() override {
    journal::redirectForTests("");
    l10n::setActiveLanguage("en");
  }
  void block() {
    fs::remove_all(blocked);
    files::writeAtomic(blocked, "a file where a folder belongs");
  }
  void unblock() { fs::remove(blocked); }

  std::vector<journal::Json> notices() {
    std::vector<journal::Json> lines;
    std::istringstream in(ui_test::readFile(dir / "journal"));
    for (std::string line; std::getline(in, line);) {
      auto json = journal::Json::parse(line);
      if (json["kind"] == "writeFailure") lines.push_back(json);
    }
    return lines;
  }
  std::vector<std::string> causes() {
    std::vector<std::string> list;
    for (const auto& line : notices()) list.push_back(line["cause"]);
    return list;
  }

  TempDir dir;
  fs::path blocked = dir / "blocked";
  QWidget window;
  WriteFailureNotice notice;
};

}  // namespace

TEST_F(WriteFailures, EachStoreTellsItsCauseOnceUntilAWriteOfItSucceeds) {
  asio::io_context io;
  AppConfiguration settings(blocked / "UiConfig", dir.path());
  Configuration proxy(blocked / "localServerConfig");
  RequestRewriteManager rules(blocked);
  ScriptManager::Options options;
  options.homeDir = blocked / "support";
  ScriptManager scripts(io.get_executor(), options);

  struct Case {
    const char* cause;
    std::function<void()> save;
    fs::path file;
  } cases[] = {
      {"settings",
       [&] {
         settings.flushConfig();
         settings.finishWrites();
       },
       blocked / "UiConfig"},
      {"proxySettings", [&] { proxy.flushConfig(); }, blocked / "localServerConfig"},
      {"rules",
       [&] {
         try {
           rules.flushRequestRewriteConfig();
         } catch (const std::exception&) {
         }
       },
       rules.ruleFile()},
      {"scripts",
       [&] {
         try {
           scripts.flushConfig();
         } catch (const std::exception&) {
         }
       },
       scripts.configPath()},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // A burst of failing saves: one notice.
    for (int i = 0; i < 3; ++i) c.save();
    expected.push_back(c.cause);
    ASSERT_TRUE(ui_test::waitUntil([&] { return causes() == expected; })) << c.cause;
    ui_test::settle();
    EXPECT_EQ(causes(), expected) << c.cause;
    const journal::Json line = notices().back();
    EXPECT_EQ(line["path"], c.file.string()) << c.cause;
    EXPECT_EQ(line["reason"], "Not a directory") << c.cause;
    Toast* toast = Toast::shownOn(&window);
    ASSERT_TRUE(toast) << c.cause;
    EXPECT_TRUE(toast->text().contains(QString::fromStdString(c.file.string()))) << toast->text().toStdString();
    EXPECT_EQ(toast->durationMs(), WriteFailureNotice::kNoticeMs);
  }

  // A write of a cause that goes through again: its next failure is told again, the others'
  // are not.
  unblock();
  cases[2].save();
  ui_test::settle();
  block();
  for (const auto& c : cases) c.save();
  expected.push_back("rules");
  ASSERT_TRUE(ui_test::waitUntil([&] { return causes() == expected; }));
  ui_test::settle();
  EXPECT_EQ(causes(), expected);
}

TEST_F(WriteFailures, TheNoticeSpeaksTheActiveLanguage) {
  const write_failures::Failure failure{write_failures::Cause::proxySettings, "/home/u/.Lumiqo/localServerConfig",
                                        "No space left on device"};
  struct Case {
    const char* language;
    QString text;
  } cases[] = {
      {"en", QStringLiteral("The proxy settings (port and others) could not be saved and will not apply at the next "
                            "start: /home/u/.Lumiqo/localServerConfig (No space left on device)")},
      {"zh",
       QStringLiteral("代理设置（端口等）无法保存，下次启动时不再生效：/home/u/.Lumiqo/localServerConfig (No space "
                      "left on device)")},
  };
  for (const auto& c : cases) {
    l10n::setActiveLanguage(c.language);
    EXPECT_EQ(WriteFailureNotice::text(failure), c.text) << c.language;
  }
}
