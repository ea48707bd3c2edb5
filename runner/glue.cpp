#include "runner/glue.h"

#include "base/bytes.h"

namespace lumiqo::runner {

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size()) return {};
      char32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return {};
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return {};
    }
    appendUtf8(out, unit);
  }
  return out;
}

std::vector<std::string> argumentsUtf8(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    arguments.emplace_back(isValidUtf8(argument) ? argument : std::string_view());
  }
  return arguments;
}

PixelRect scaleToDpi(LogicalPoint origin, LogicalSize size, unsigned dpi) {
  const double scale = dpi / 96.0;
  auto scaled = [scale](int value) { return static_cast<int>(value * scale); };
  return {scaled(origin.x), scaled(origin.y), scaled(size.width), scaled(size.height)};
}

std::optional<bool> darkFrameFor(std::optional<std::uint32_t> appsUseLightTheme) {
  if (!appsUseLightTheme) return std::nullopt;
  return *appsUseLightTheme == 0;
}

}  // namespace lumiqo::runner
