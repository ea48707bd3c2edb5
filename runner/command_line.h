// The program's arguments on Windows, from the process's own command line.
#pragma once

#include <string>
#include <vector>

namespace lumiqo::runner {

// WideToUtf8 over the system's wide text; "" for no text.
std::string WideToUtf8(const wchar_t* text);

// `commandLine` split by the system's rules, the first argument (the program) dropped, each of the
// others converted by WideToUtf8; an empty list when the text cannot be split.
std::vector<std::string> argumentsUtf8FromCommandLine(const wchar_t* commandLine);

// The same for the command line of this process.
std::vector<std::string> CommandLineArgumentsUtf8();

}  // namespace lumiqo::runner
