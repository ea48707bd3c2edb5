// A command runner that records every command and answers with prepared outputs.
#pragma once

#include <functional>
#include <vector>

#include "platform/command_runner.h"

class RecordingRunner final : public lumiqo::platform::CommandRunner {
 public:
  using Answer = std::function<lumiqo::platform::ProcessResult(const lumiqo::platform::Command&)>;
  explicit RecordingRunner(Answer answer = nullptr) : answer_(std::move(answer)) {}

  asio::awaitable<lumiqo::platform::ProcessResult> run(lumiqo::platform::Command command) override {
    commands.push_back(command);
    if (answer_) co_return answer_(command);
    co_return lumiqo::platform::ProcessResult{0, "", "", false};
  }

  std::vector<lumiqo::platform::Command> commands;

 private:
  Answer answer_;
};
