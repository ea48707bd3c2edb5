// The one logger of the process. Warnings and errors are printed framed in a box with the place
// they came from; info and debug entries are printed plain. Only development builds print: a
// release build lets no entry through. The console lines "server start;" and "stop" are not
// logger entries and are printed in every build (see consoleLine).
#pragma once

#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include <spdlog/spdlog.h>

namespace lumiqo {

spdlog::logger& logger();

// Prints one plain line to standard output in every build.
void consoleLine(std::string_view line);

namespace log_detail {
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// Compilers whose standard library lacks std::source_location (clang 14 with libstdc++ 12, used
// for the fuzz build) get the same few members from the compiler's builtins.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return SourceLocation{file, line, function};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr const char* function_name() const { return function_; }
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};
#endif

template <typename... Args>
struct Format {
  fmt::format_string<Args...> fmt;
  SourceLocation where;
  template <typename S>
  consteval Format(const S& s, SourceLocation w = SourceLocation::current()) : fmt(s), where(w) {}
};
void emit(spdlog::level::level_enum level, const SourceLocation& where, std::string&& text);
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
