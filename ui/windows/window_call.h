// Window calls from the engine's loops: the bus lives on the UI thread, so a call made from an
// engine coroutine hops there, and its answer comes back to the coroutine's loop.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

#include <asio/awaitable.hpp>

#include "ui/windows/window_bus.h"

namespace lumiqo::ui::windows {

// The way from an engine loop to a bus: `context` lives on the UI thread, `bus` is read there
// only, and cleared when the bus goes.
struct WindowLink {
  QPointer<QObject> context;
  WindowBus* bus = nullptr;
};

// Calls `method` in window `target` and gives its answer; fails with the call's failure, when the
// link is closed, or when no answer came within `limit`.
asio::awaitable<Json> callWindow(std::shared_ptr<WindowLink> link, int target, std::string method, Json argument,
                                 std::chrono::seconds limit = std::chrono::seconds(30));

// Makes DeviceUtils::deviceId() of this process ask window 0 "deviceId" over `link`: a text
// answer is the id; a failure or any other answer gives nothing. An empty link restores the
// process's own lookup.
void askMainWindowForDeviceId(std::shared_ptr<WindowLink> link);

}  // namespace lumiqo::ui::windows
