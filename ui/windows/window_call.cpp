#include "ui/windows/window_call.h"

#include <exception>
#include <optional>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "base/async_signal.h"
#include "base/logger.h"
#include "network/services/device_utils.h"

namespace lumiqo::ui::windows {

namespace {
// The outcome of one call, awaited on the caller's loop.
struct PendingCall {
  AsyncSignal signal;
  bool done = false;
  std::exception_ptr failure;
  Json answer;
};
}  // namespace

asio::awaitable<Json> callWindow(std::shared_ptr<WindowLink> link, int target, std::string method, Json argument,
                                 std::chrono::seconds limit) {
  auto pending = std::make_shared<PendingCall>();
  asio::any_io_executor loop = co_await asio::this_coro::executor;
  auto finish = [pending, loop](std::exception_ptr failure, Json answer) {
    asio::post(loop, [pending, failure, answer = std::move(answer)]() mutable {
      pending->done = true;
      pending->failure = failure;
      pending->answer = std::move(answer);
      pending->signal.notify();
    });
  };
  bool posted = false;
  if (QObject* context = link ? link->context.data() : nullptr) {
    posted = QMetaObject::invokeMethod(
        context,
        [link, target, method, argument, finish] {
          if (!link->bus) {
            finish(std::make_exception_ptr(WindowCallError("the window messages are closed")), Json());
            return;
          }
          link->bus->invokeMethod(target, method, argument, finish);
        },
        Qt::QueuedConnection);
  }
  if (!posted) throw WindowCallError("the window messages are closed");
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pending->done) {
    if (std::chrono::steady_clock::now() >= deadline) throw WindowCallError("the window did not answer");
    co_await pending->signal.wait(limit);
  }
  if (pending->failure) std::rethrow_exception(pending->failure);
  co_return std::move(pending->answer);
}

namespace {
asio::awaitable<std::optional<std::string>> deviceIdFrom(std::shared_ptr<WindowLink> link) {
  std::optional<std::string> id;
  try {
    Json answer = co_await callWindow(link, 0, "deviceId", nullptr);
    if (answer.is_string()) id = answer.get<std::string>();
  } catch (const std::exception& e) {
    logDebug("no device id from the main window: {}", e.what());
  }
  co_return id;
}
}  // namespace

void askMainWindowForDeviceId(std::shared_ptr<WindowLink> link) {
  if (!link) {
    DeviceUtils::setDeviceIdSource({});
    return;
  }
  DeviceUtils::setDeviceIdSource([link]() { return deviceIdFrom(link); });
}

}  // namespace lumiqo::ui::windows
