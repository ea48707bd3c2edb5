// The one logger of the process. Warnings and errors are printed framed in a box with the place
// they came from; info and debug entries are printed plain. Only development builds print: a
// release build lets no entry through. The console lines "server start;" and "stop" are not
// logger entries and are printed in every build (see consoleLine).
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace lumiqo {

spdlog::logger& logger();

// Prints one plain line to standard output in every build.
void consoleLine(std::string_view line);

namespace log_detail {
template <typename... Args>
struct Format {
  fmt::format_string<Args...> fmt;
  std::source_location where;
  template <typename S>
  consteval Format(const S& s, std::source_location w = std::source_location::current())
      : fmt(s), where(w) {}
};
void emit(spdlog::level::level_enum level, const std::source_location& where, std::string&& text);
bool enabled(spdlog::level::level_enum level);
}  // namespace log_detail

template <typename... Args>
void logDebug(log_detail::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  if (log_detail::enabled(spdlog::level::debug))
    log_detail::emit(spdlog::level::debug, f.where, fmt::format(f.fmt, std::forward<Args>(args)...));
}
template <typename... Args>
void logInfo(log_detail::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  if (log_detail::enabled(spdlog::level::info))
    log_detail::emit(spdlog::level::info, f.where, fmt::format(f.fmt, std::forward<Args>(args)...));
}
template <typename... Args>
void logWarn(log_detail::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  if (log_detail::enabled(spdlog::level::warn))
    log_detail::emit(spdlog::level::warn, f.where, fmt::format(f.fmt, std::forward<Args>(args)...));
}
template <typename... Args>
void logError(log_detail::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  if (log_detail::enabled(spdlog::level::err))
    log_detail::emit(spdlog::level::err, f.where, fmt::format(f.fmt, std::forward<Args>(args)...));
}

}  // namespace lumiqo
