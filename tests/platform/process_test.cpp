#include "platform/process.h"

#include <gtest/gtest.h>

#include "platform/command_runner.h"
#include "support/loop.h"

using namespace lumiqo::platform;

namespace {

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
  // No shell sees these: quoting, variables and separators stay literal.
  auto r = runProcess("printf", {"[%s]\\n", "a b", "$HOME", ";ls", "'q'", "*", ""});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "[a b]\n[$HOME]\n[;ls]\n['q']\n[*]\n[]\n");
}

TEST(RunProcess, InputOutputExitCodesAndEnvironment) {
  std::string big(3 * 1024 * 1024, 'x');
  big += "end";
  ProcessOptions feed;
  feed.input = big;
  auto cat = runProcess("cat", {}, feed);
  EXPECT_EQ(cat.out.size(), big.size());
  EXPECT_EQ(cat.out, big);

  auto failing = runProcess("ls", {"/nonexistent-lumiqo-path"});
  EXPECT_NE(failing.exitCode, 0);
  EXPECT_FALSE(failing.err.empty());
  EXPECT_EQ(runProcess("false", {}).exitCode, 1);

  ProcessOptions env;
  env.environment = {{"LUMIQO_TEST_VALUE", "one two"}, {"HOME", "/nowhere"}};
  auto printed = runProcess("env", {}, env);
  EXPECT_NE(printed.out.find("\nLUMIQO_TEST_VALUE=one two\n"), std::string::npos);
  EXPECT_NE(printed.out.find("HOME=/nowhere\n"), std::string::npos);
  EXPECT_EQ(printed.out.find("HOME=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "-") + "\n"),
            std::string::npos);
}

TEST(RunProcess, FailuresToStartAndTimeOuts) {
  EXPECT_THROW(runProcess("lumiqo-no-such-program", {}), std::system_error);
  ProcessOptions quick;
  quick.timeout = std::chrono::milliseconds(100);
  auto slow = runProcess("sleep", {"30"}, quick);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_NE(slow.exitCode, 0);
}

TEST(CommandRunner, RunsOffTheLoopAndReportsFailures) {
  ProcessCommandRunner runner;
  auto r = TestLoop().run(runner.run({"printf", {"%s", "ok"}}));
  EXPECT_EQ(r.out, "ok");
  EXPECT_THROW(TestLoop().run(runner.run({"lumiqo-no-such-program", {}})), std::system_error);
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v", "ProxyEnable"},
       R"(reg query "HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings" /v ProxyEnable)"},
      {{"192.168.0.*;<local>"}, R"(reg 192.168.0.*;<local>)"},
      {{""}, R"(reg "")"},
      {{"say \"hi\""}, R"(reg "say \"hi\"")"},
      {{"C:\\dir with space\\"}, R"(reg "C:\dir with space\\")"},
      {{"a\\\\\"b"}, R"(reg "a\\\\\"b")"},
      {{"back\\slash"}, R"(reg back\slash)"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsCommandLine("reg", c.args), c.line);
}

}  // namespace
