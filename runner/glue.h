// The runner's plain C++ pieces: text conversion of the arguments, the start-up rectangle of the
// main window and the frame's brightness. Windows code builds on them; the tests run them anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumiqo::runner {

// UTF-16 to UTF-8. "" for an empty text and for one that is not valid UTF-16 (an unpaired
// surrogate), so that such an argument reaches the app as "" in its place.
std::string WideToUtf8(std::u16string_view text);

// The arguments after the program name; one that is not valid UTF-8 becomes "" in its place.
std::vector<std::string> argumentsUtf8(int argc, const char* const* argv);

struct LogicalPoint {
  int x = 0;
  int y = 0;
};
struct LogicalSize {
  int width = 0;
  int height = 0;
};
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The logical origin and size times dpi / 96, each truncated toward zero.
PixelRect scaleToDpi(LogicalPoint origin, LogicalSize size, unsigned dpi);

// The frame's dark mode for the user's AppsUseLightTheme value: nothing (leave the frame as it
// is) when the value could not be read, dark for 0, light for any other value.
std::optional<bool> darkFrameFor(std::optional<std::uint32_t> appsUseLightTheme);

}  // namespace lumiqo::runner
