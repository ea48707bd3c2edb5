#include "ui/windows/window_rewrite_change.h"

#include <stdexcept>
#include <string>

namespace lumiqo::ui::windows {

std::string_view operationName(Operation operation) {
  switch (operation) {
    case Operation::add: return "add";
    case Operation::update: return "update";
    case Operation::delete_: return "delete";
    case Operation::enabled: return "enabled";
    case Operation::refresh: return "refresh";
  }
  return "refresh";
}

Operation operationOf(std::string_view name) {
  for (Operation op : {Operation::add, Operation::update, Operation::delete_, Operation::enabled, Operation::refresh}) {
    if (operationName(op) == name) return op;
  }
  throw std::invalid_argument("unknown operation \"" + std::string(name) + "\"");
}

Json MultiWindow::refreshRewritePayload(Operation operation, const RewriteChange& change) {
  Json payload = Json::object();
  payload["enabled"] = change.enabled ? Json(*change.enabled) : Json(nullptr);
  payload["operation"] = std::string(operationName(operation));
  payload["index"] = change.index ? Json(*change.index) : Json(nullptr);
  payload["rule"] = change.rule ? change.rule->toJson() : Json(nullptr);
  if (change.items) {
    Json items = Json::array();
    for (const RewriteItem& item : *change.items) items.push_back(item.toJson());
    payload["items"] = std::move(items);
  } else {
    payload["items"] = nullptr;
  }
  return payload;
}

void MultiWindow::invokeRefreshRewrite(Operation operation, RewriteChange change,
                                       std::function<void(std::exception_ptr)> done, WindowBus* bus) {
  WindowBus* target = bus;
  if (!target) {
    if (done) done(std::make_exception_ptr(WindowCallError("no window messages")));
    return;
  }
  target->invokeMethod(0, "refreshRequestRewrite", refreshRewritePayload(operation, change),
                       [done](std::exception_ptr failure, Json) {
                         if (done) done(failure);
                       });
}

}  // namespace lumiqo::ui::windows
