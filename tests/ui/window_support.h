// Helpers of the window-message tests: a call awaited on the UI loop, and a window-0 handler that
// records what reaches it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/core/seams.h"
#include "ui/windows/window_bus.h"
#include "ui/engine/engine_handle.h"
#include "ui/ui_support.h"

namespace ui_test {

// The process's folders with `settings` as the settings folder.
inline lumiqo::ui::Folders withSettings(const std::filesystem::path& settings) {
  lumiqo::ui::Folders folders = lumiqo::ui::Folders::platformDefaults();
  folders.settings = settings;
  return folders;
}

struct Outcome {
  bool ok = false;
  lumiqo::ui::Json answer;
  std::string error;
  bool done = false;
};

inline Outcome call(lumiqo::ui::windows::WindowBus& from, int target, const std::string& method,
                    lumiqo::ui::Json argument = nullptr) {
  auto outcome = std::make_shared<Outcome>();
  from.invokeMethod(target, method, std::move(argument),
                    [outcome](std::exception_ptr failure, lumiqo::ui::Json answer) {
                      outcome->ok = !failure;
                      outcome->answer = std::move(answer);
                      outcome->error = lumiqo::ui::describeFailure(failure);
                      outcome->done = true;
                    });
  EXPECT_TRUE(waitUntil([outcome] { return outcome->done; })) << method;
  return *outcome;
}

// Records every call it gets and answers with `answer` (or holds the replies, `holdReplies`).
struct RecordingHandler {
  struct Seen {
    std::string method;
    lumiqo::ui::Json argument;
    int caller;
  };
  std::vector<Seen> seen;
  lumiqo::ui::Json answer = "done";
  bool holdReplies = false;  // keep the replies instead of answering
  std::vector<lumiqo::ui::windows::WindowBus::Reply> held;

  lumiqo::ui::windows::WindowBus::MethodHandler handler() {
    return [this](const std::string& method, const lumiqo::ui::Json& argument, int caller,
                  lumiqo::ui::windows::WindowBus::Reply reply) {
      seen.push_back({method, argument, caller});
      if (holdReplies)
        held.push_back(reply);
      else
        reply.answer(answer);
    };
  }
};

}  // namespace ui_test

// The names the window-message tests use.
namespace window_test {
using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::windows;
using ui_test::call;
using ui_test::RecordingHandler;
using ui_test::withSettings;
namespace fs = std::filesystem;
}  // namespace window_test
