// The rewrite-rule changes a tool window sends to the main window ("refreshRequestRewrite"): the
// kind of change, what it carries, and its argument as it travels.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "network/components/manager/request_rewrite_rule.h"
#include "ui/windows/window_bus.h"

namespace lumiqo::ui::windows {

// The kind of a rewrite-rule change; its name is what travels.
enum class Operation { add, update, delete_, enabled, refresh };
std::string_view operationName(Operation operation);
// Operation.of: the operation of exactly that name; std::invalid_argument for any other.
Operation operationOf(std::string_view name);

// What one rule change sends to window 0; unset values travel as null.
struct RewriteChange {
  std::optional<bool> enabled;
  std::optional<int> index;
  std::shared_ptr<const RequestRewriteRule> rule;
  std::optional<RewriteItems> items;
};

struct MultiWindow {
  // The "refreshRequestRewrite" argument: exactly "enabled", "operation", "index", "rule",
  // "items", in this order.
  static Json refreshRewritePayload(Operation operation, const RewriteChange& change);
  // Sends "refreshRequestRewrite" to window 0 over `bus` and calls `done` with the failure, if
  // any, once the answer came (at once without a bus). What each operation needs: add: rule and
  // items; update: index and rule, items only when they changed; delete: index; enabled: enabled.
  static void invokeRefreshRewrite(Operation operation, RewriteChange change,
                                   std::function<void(std::exception_ptr)> done, WindowBus* bus);
};

}  // namespace lumiqo::ui::windows
