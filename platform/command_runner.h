// The one way the engine runs system commands: a program and its argument list, never a shell.
// The process-wide runner can be replaced, so tests can record the exact argument lists and answer
// with captured outputs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/process.h"

namespace lumiqo::platform {

struct Command {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Command&) const = default;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs the command to its end without holding up the caller's loop. Fails with
  // std::system_error when the program cannot be started.
  virtual asio::awaitable<ProcessResult> run(Command command) = 0;
};

// Runs real processes (runProcess on a worker thread), with optional extra environment variables.
class ProcessCommandRunner final : public CommandRunner {
 public:
  explicit ProcessCommandRunner(ProcessOptions options = {}) : options_(std::move(options)) {}
  asio::awaitable<ProcessResult> run(Command command) override;

 private:
  ProcessOptions options_;
};

// What a program printed, for a message: its standard output and error, each trimmed, joined by
// a line end (either alone when the other is empty).
std::string printedText(const ProcessResult& result);

// The process-wide runner (a ProcessCommandRunner unless replaced).
std::shared_ptr<CommandRunner> commandRunner();
// Replaces it; nullptr restores the default.
void setCommandRunner(std::shared_ptr<CommandRunner> runner);

}  // namespace lumiqo::platform
