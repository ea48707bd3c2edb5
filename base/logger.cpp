#include "base/logger.h"

#include <cstdio>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace lumiqo {

namespace {

// Console sink: plain lines for info and debug, a framed block for warnings and errors.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view text(msg.payload.data(), msg.payload.size());
    FILE* out = msg.level >= spdlog::level::warn ? stderr : stdout;
    if (msg.level < spdlog::level::warn) {
      std::fprintf(out, "%.*s\n", static_cast<int>(text.size()), text.data());
      std::fflush(out);
      return;
    }
    const char* label = msg.level >= spdlog::level::err ? "ERROR" : "WARN";
    std::fprintf(out, "┌─────────────────────────────────────────────\n");
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      std::fprintf(out, "│ %s%.*s\n", start == 0 ? (std::string(label) + " ").c_str() : "",
                   static_cast<int>(line.size()), line.data());
      start = end + 1;
    }
    if (msg.source.filename != nullptr) {
      std::fprintf(out, "│   at %s:%d\n", msg.source.filename, msg.source.line);
    }
    std::fprintf(out, "└─────────────────────────────────────────────\n");
    std::fflush(out);
  }
  void flush_() override { std::fflush(stdout); }
};

std::shared_ptr<spdlog::logger> makeLogger() {
  auto l = std::make_shared<spdlog::logger>("lumiqo", std::make_shared<ConsoleSink>());
#ifdef LUMIQO_DEVELOPMENT
  l->set_level(spdlog::level::debug);
#else
  l->set_level(spdlog::level::off);
#endif
  l->flush_on(spdlog::level::warn);
  return l;
}

}  // namespace

spdlog::logger& logger() {
  static std::shared_ptr<spdlog::logger> instance = makeLogger();
  return *instance;
}

void consoleLine(std::string_view line) {
  std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stdout);
}

namespace log_detail {

bool enabled(spdlog::level::level_enum level) { return logger().should_log(level); }

void emit(spdlog::level::level_enum level, const SourceLocation& where, std::string&& text) {
  logger().log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()}, level,
               text);
}

}  // namespace log_detail

}  // namespace lumiqo
