// Small helpers shared by the hub (window_hub.cpp) and its client (hub_client.cpp): reading a
// message's fields (a missing one, or one of another type, reads as empty, nothing or 0), posting
// work to the event loop, and the error of a failed call.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include "ui/windows/window_bus.h"
#include "ui/windows/message_frames.h"

namespace lumiqo::ui::windows::hub_fields {

inline std::string textOf(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline std::optional<long long> integerOf(const Json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

inline std::uint64_t unsignedOf(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

inline std::uint64_t callOf(const Json& message) { return unsignedOf(message, "call"); }

inline void queued(QObject* context, std::function<void()> work) {
  QMetaObject::invokeMethod(context ? context : QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

inline std::exception_ptr callError(const std::string& text) { return std::make_exception_ptr(WindowCallError(text)); }

}  // namespace lumiqo::ui::windows::hub_fields
