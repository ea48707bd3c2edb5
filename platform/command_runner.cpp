#include "platform/command_runner.h"

#include "base/strings.h"
#include "platform/blocking.h"

namespace lumiqo::platform {

namespace {
std::shared_ptr<CommandRunner>& current() {
  static std::shared_ptr<CommandRunner> runner;
  return runner;
}
}  // namespace

asio::awaitable<ProcessResult> ProcessCommandRunner::run(Command command) {
  // Named locals: GCC 12 corrupts lambdas created as temporaries inside a co_await expression.
  auto work = [command = std::move(command), options = options_] {
    return runProcess(command.program, command.args, options);
  };
  auto pending = runBlocking(std::move(work));
  co_return co_await std::move(pending);
}

std::string printedText(const ProcessResult& result) {
  std::string out = trim(result.out);
  std::string err = trim(result.err);
  if (out.empty()) return err;
  if (err.empty()) return out;
  return out + "\n" + err;
}

std::shared_ptr<CommandRunner> commandRunner() {
  auto& r = current();
  if (!r) r = std::make_shared<ProcessCommandRunner>();
  return r;
}

void setCommandRunner(std::shared_ptr<CommandRunner> runner) { current() = std::move(runner); }

}  // namespace lumiqo::platform
