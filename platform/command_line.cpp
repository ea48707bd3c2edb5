#include "platform/process.h"

namespace lumiqo::platform {

namespace {
void appendQuoted(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that it stays a quote.
  out.append(backslashes * 2, '\\');
  out += '"';
}
}  // namespace

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  appendQuoted(line, program);
  for (const auto& a : args) {
    line += ' ';
    appendQuoted(line, a);
  }
  return line;
}

}  // namespace lumiqo::platform
